// The host's one way of spreading work over threads.
#pragma once

#include "core/loader.h"

#include <atomic>
#include <functional>

namespace texhost {

// The system ran out of something (threads): not the input's fault.
class ResourceError : public HostError {
public:
    using HostError::HostError;
};

// The number of threads `requested` stands for: 0 is every core.
int thread_count(int requested);

// Runs `work` on `threads` threads at once (the calling thread is one of
// them) and waits for all. Each thread takes its own share of the work from
// whatever the closure hands out. When the system cannot start a thread,
// the ones started are waited for and ResourceError "cannot start N threads:
// reason" is thrown, never std::terminate (with `stop` set first, so that
// work that watches it ends early); an exception thrown by `work` on any
// thread is rethrown here once all are done.
void run_on_threads(int threads, const std::function<void()> &work,
                    std::atomic<bool> *stop = nullptr);

} // namespace texhost
