#include "core/parallel.h"

#include "core/loader.h"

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
    auto guarded = [&]() {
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
