/*
 * A ticket's outcome is set by finish or fail under its mutex, while cancel records the first stop
 * reason atomically and wakes the waiter. wait loops over the deadline, the outcome, the cancel
 * and the client, sleeping on the condition variable for at most one slice. Sessions keeps a weak
 * pointer to the newest ticket per key: supersede cancels the one it replaces, and forget drops
 * the entry only if it still names that ticket or has expired.
 */
#include "serve/render_tickets.h"

namespace texhost {

namespace {

const char *stop_text(StopReason why)
{
    switch (why) {
    case StopReason::superseded: return "superseded by a newer request";
    case StopReason::client_gone: return "the client has gone";
    case StopReason::deadline: return "the render passed its deadline and was stopped";
    case StopReason::shutdown: return "the server is stopping";
    case StopReason::none: break;
    }
    // StopReason::none, or a value outside the enum, gets this generic text.
    return "stopped";
}

} // namespace

RenderStopped::RenderStopped(StopReason why) : HostError(stop_text(why)), reason(why) {}

void RenderTicket::cancel(StopReason why)
{
    StopReason none = StopReason::none;
    // Only none is replaced, so the first reason stays: superseded followed by deadline keeps
    // superseded.
    reason_.compare_exchange_strong(none, why);
    // Notifying under the lock means a waiter between its checks and wait_for cannot miss the
    // wake-up.
    std::lock_guard<std::mutex> hold(lock_);
    done_cv_.notify_all();
}

void RenderTicket::finish(RenderAnswer answer)
{
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::move(answer);
    done_ = true;
    done_cv_.notify_all();
}

void RenderTicket::fail(std::exception_ptr error)
{
    std::lock_guard<std::mutex> hold(lock_);
    error_ = std::move(error);
    done_ = true;
    done_cv_.notify_all();
}

RenderAnswer RenderTicket::wait(const std::function<bool()> &client_gone, std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // Past the deadline the render process drops the job too: whichever
        // notices first, the reason is the deadline.
        if (Clock::now() >= deadline_) {
            StopReason none = StopReason::none;
            reason_.compare_exchange_strong(none, StopReason::deadline);
        }
        // A finished render is answered even if a cancel came after it; one
        // that failed after its cancel failed of the cancel (a stuck process
        // is killed).
        if (done_) {
            if (error_ && cancelled())
                throw RenderStopped(reason());
            if (error_)
                std::rethrow_exception(error_);
            return std::move(answer_);
        }
        if (cancelled())
            throw RenderStopped(reason());
        if (client_gone) {
            // The lock is released because client_gone may be slow and cancel takes lock_ itself.
            hold.unlock();
            bool gone = client_gone();
            if (gone)
                cancel(StopReason::client_gone);
            hold.lock();
            if (gone)
                continue;
        }
        // Bounded by the time left: with a 50 ms slice and 20 ms to the deadline it waits 20 ms.
        done_cv_.wait_for(hold, std::min<Clock::duration>(slice, deadline_ - Clock::now()));
    }
}

void Sessions::supersede(const std::string &key, const std::shared_ptr<RenderTicket> &ticket)
{
    if (key.empty())
        return;
    std::shared_ptr<RenderTicket> old;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // For a new key, operator[] inserts an empty weak pointer, so old is null and nothing is
        // cancelled.
        old = latest_[key].lock();
        latest_[key] = ticket;
    }
    // Cancelled outside lock_, so the map's mutex is never held while the ticket's is taken.
    if (old)
        old->cancel(StopReason::superseded);
}

void Sessions::forget(const std::string &key, const std::shared_ptr<RenderTicket> &ticket)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = latest_.find(key);
    // A newer ticket under the key stays, so an older render ending never removes its successor.
    if (it != latest_.end() && (it->second.expired() || it->second.lock() == ticket))
        latest_.erase(it);
}

} // namespace texhost
