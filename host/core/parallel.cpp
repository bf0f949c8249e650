#include "core/parallel.h"

#include "core/loader.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace texhost {

int thread_count(int requested)
{
    if (requested > 0)
        return requested;
    int cores = (int)std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

void run_on_threads(int threads, const std::function<void()> &work, std::atomic<bool> *stop)
{
    std::exception_ptr failure;
    std::mutex failure_lock;
    // No thread works before all have started: when one cannot start, the
    // others leave without touching anything, since a thread that first
    // needs memory (a library's thread-local data) while the process is out
    // of it is aborted by the C library rather than told.
    std::mutex gate_lock;
    std::condition_variable gate;
    enum { waiting, go, cancelled } state = waiting;
    auto guarded = [&]() {
        {
            std::unique_lock<std::mutex> hold(gate_lock);
            gate.wait(hold, [&] { return state != waiting; });
            if (state == cancelled)
                return;
        }
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::string cannot;
    for (int t = 1; t < threads; t++) {
        try {
            pool.emplace_back(guarded);
        } catch (const std::system_error &e) {
            cannot = e.code().message();
            if (stop)
                *stop = true;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(gate_lock);
        state = cannot.empty() ? go : cancelled;
    }
    gate.notify_all();
    if (cannot.empty())
        guarded();
    for (std::thread &t : pool)
        t.join();
    if (!cannot.empty())
        throw ResourceError("cannot start " + std::to_string(threads) + " threads: " + cannot);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace texhost
