/*
 * Runs render tickets on worker threads, each thread driving one render process, split into a
 * small lane and a large lane. submit appends a ticket to its lane's queue under the single lock_
 * and wakes the workers. Each worker takes the oldest uncancelled ticket of its own lane, renders
 * it, and hands the result or the exception back to the ticket. shutdown sets stopping_, empties
 * both queues, cancels waiting and running tickets and kills the processes; the destructor calls
 * it and then joins the threads. describe works outside the lanes, with a process of its own.
 */
#include "serve/render_pool.h"

#include <algorithm>
#include <cstdio>

namespace texhost {

RenderPool::RenderPool(std::string executable, int small, int large, size_t max_waiting)
    : executable_(std::move(executable)), max_waiting_(max_waiting)
{
    // A count of zero or below still gives its lane one slot, so neither lane is ever left without
    // a worker.
    for (auto [queue, count] : {std::pair<Queue *, int>{&small_, small}, {&large_, large}})
        for (int i = 0; i < std::max(1, count); i++)
            queue->slots.push_back(std::make_unique<Slot>(executable_));
    // Each process is started by its slot's thread, which lives as long as
    // the pool: the process is tied to it (it ends when its parent does).
    for (Queue *queue : {&small_, &large_})
        for (auto &slot : queue->slots) {
            Slot *s = slot.get();
            s->thread = std::thread([this, queue, s] { work(*queue, *s); });
        }
}

RenderPool::~RenderPool()
{
    // shutdown sets stopping_ and wakes every worker, so a worker waiting in next() returns null
    // and its loop ends before the join.
    shutdown();
    for (Queue *queue : {&small_, &large_})
        for (auto &slot : queue->slots)
            if (slot->thread.joinable())
                slot->thread.join();
}

void RenderPool::submit(Lane lane, const std::shared_ptr<RenderTicket> &ticket)
{
    Queue &queue = lane == Lane::small ? small_ : large_;
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_)
        throw RenderStopped(StopReason::shutdown);
    // Tickets cancelled while they waited are no longer counted.
    auto &w = queue.waiting;
    // For example, with a limit of 8 and 8 tickets waiting, 3 of them cancelled, 5 remain and the
    // new ticket is accepted.
    w.erase(std::remove_if(w.begin(), w.end(), [](const auto &t) { return t->cancelled(); }), w.end());
    if (w.size() >= max_waiting_)
        throw ServerBusy("the server is busy: " + std::to_string(w.size()) +
                         " renders are waiting; try again shortly");
    w.push_back(ticket);
    // notify_all rather than notify_one, because both lanes share wake_; a single notify could
    // wake a worker of the other lane, which would go back to sleep.
    wake_.notify_all();
}

std::shared_ptr<RenderTicket> RenderPool::next(Queue &queue)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (stopping_)
            return nullptr;
        while (!queue.waiting.empty()) {
            std::shared_ptr<RenderTicket> t = queue.waiting.front();
            queue.waiting.pop_front();
            // A cancelled ticket is dropped without a render, and the loop moves on to the next
            // one.
            if (!t->cancelled())
                return t;
        }
        // After each wake the loop rechecks stopping_ as well as the queue, which also covers
        // spurious wakeups.
        wake_.wait(hold);
    }
}

void RenderPool::work(Queue &queue, Slot &slot)
{
    while (std::shared_ptr<RenderTicket> t = next(queue)) {
        RenderTicket &ticket = *t;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Recorded under lock_ so that shutdown can find and cancel the ticket this slot is
            // running.
            slot.running = t;
        }
        try {
            ticket.finish(slot.process.render(ticket.job(), [&] {
                // The process polls this check; it turns true on a cancel or once the deadline
                // passes, so an expired ticket is stopped even if nothing cancels it.
                return ticket.cancelled() || Clock::now() >= ticket.deadline();
            }));
        } catch (...) {
            // Every exception, a crash included, is handed to the ticket so the waiting request
            // receives it, and the worker goes on to its next ticket.
            ticket.fail(std::current_exception());
        }
        std::lock_guard<std::mutex> hold(lock_);
        slot.running.reset();
    }
}

void RenderPool::shutdown()
{
    std::deque<std::shared_ptr<RenderTicket>> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        for (Queue *queue : {&small_, &large_}) {
            dropped.insert(dropped.end(), queue->waiting.begin(), queue->waiting.end());
            queue->waiting.clear();
            for (auto &slot : queue->slots) {
                if (slot->running)
                    slot->running->cancel(StopReason::shutdown);
                // stop sends SIGKILL to the slot's whole process group.
                slot->process.stop();
            }
        }
        wake_.notify_all();
    }
    for (auto &t : dropped)
        t->cancel(StopReason::shutdown);
}

PluginDescription RenderPool::describe(const std::string &path, std::chrono::milliseconds timeout)
{
    // A process of its own, ended afterwards: describing loads every
    // plug-in, rendering needs only the ones asked for.
    RenderProcess process(executable_);
    const Clock::time_point deadline = Clock::now() + timeout;
    try {
        return process.describe(path, [&] { return Clock::now() >= deadline; });
    } catch (const RenderCancelled &) {
        char within[32];
        // %g prints the timeout in seconds briefly: 5000 ms gives "5" and 2500 ms gives "2.5".
        std::snprintf(within, sizeof within, "%g", timeout.count() / 1000.0);
        throw HostError(std::string("it did not describe itself within ") + within + " s");
    }
}

} // namespace texhost
