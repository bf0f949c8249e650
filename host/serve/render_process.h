// The server's end of one render process: `texhost serve-worker`, started
// on demand, in a process group of its own, talking over its own channel
// (serve/worker_protocol.h). Plug-in code runs there and nowhere else, so a
// plug-in that prints, hangs or crashes costs that process and the request
// it was serving, never the server or another request.
#pragma once

#include "core/render.h"
#include "serve/worker_protocol.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace texhost {

struct RenderAnswer {
    std::vector<uint8_t> png;
    long samples = 0;
    double seconds = 0;
    int threads = 1;
};

// The render process died, went silent or answered out of step: the request
// it served fails with this; the next one gets a new process.
class RenderCrash : public HostError {
public:
    using HostError::HostError;
};

// The render process ran out of memory or threads for the job: the server
// is short of resources, the request was not at fault.
class RenderResources : public HostError {
public:
    using HostError::HostError;
};

// The meta of an error answer that is a shortage of resources.
constexpr const char *resource_failure = "{\"resource\":true}";

class RenderProcess {
public:
    explicit RenderProcess(std::string executable) : executable_(std::move(executable)) {}
    ~RenderProcess();
    RenderProcess(const RenderProcess &) = delete;
    RenderProcess &operator=(const RenderProcess &) = delete;

    // One call at a time (the caller serialises); `stop` is asked while the
    // process works. When it says so, the job is asked to stop, and the
    // process is killed if it has not `grace` later (a plug-in stuck in one
    // sample never sees the request).
    // The description of the plug-in at `path`. Throws HostError when the
    // process refuses it, RenderCrash when the process died on it.
    PluginDescription describe(const std::string &path, const std::function<bool()> &stop);
    // Throws RenderCancelled, HostError for a job refused, RenderCrash.
    RenderAnswer render(const RenderJob &job, const std::function<bool()> &stop);
    // From any thread: ends the process at once (the server is stopping).
    void stop();
    pid_t pid();

    static constexpr std::chrono::milliseconds grace{500};

private:
    void start();
    // Sends `request` and waits for the answer to it; a message of another
    // job or of no known kind ends the process (RenderCrash).
    Message exchange(Message request, const std::function<bool()> &stop);
    [[noreturn]] void crashed(const std::string &how);

    std::string executable_;
    std::mutex lock_; // guards pid_ and channel_ against stop() from another thread
    pid_t pid_ = -1;
    std::unique_ptr<Channel> channel_;
    uint64_t next_job_ = 1;
};

// The worker's end, as `texhost serve-worker PARENT-PID`: messages on fd 3.
int serve_worker(const std::vector<std::string> &args);

} // namespace texhost
