// Every render the server runs has an owner and a deadline: a ticket. The
// request's thread holds it and waits; the ticket is cancelled when its
// client has gone, when a newer request of the same page supersedes it, when
// its deadline passes or when the server stops, and the render process then
// drops it (or is killed, serve/render_process.h).
#pragma once

#include "serve/render_process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace texhost {

using Clock = std::chrono::steady_clock;

// Why a render did not finish; each is its own answer to the client.
enum class StopReason { none, superseded, client_gone, deadline, shutdown };

class RenderTicket {
public:
    RenderTicket(RenderJob job, Clock::time_point deadline) : job_(std::move(job)), deadline_(deadline) {}

    const RenderJob &job() const { return job_; }
    Clock::time_point deadline() const { return deadline_; }

    // From any thread; the first reason given stays.
    void cancel(StopReason why);
    bool cancelled() const { return reason_.load() != StopReason::none; }
    StopReason reason() const { return reason_.load(); }

    // The render process's side: the outcome, once.
    void finish(RenderAnswer answer);
    void fail(std::exception_ptr error);

    // The request's side: waits for the outcome, asking `client_gone` and
    // checking the deadline every `slice`. Returns the answer, rethrows the
    // render's error, or throws RenderStopped when the ticket was cancelled.
    RenderAnswer wait(const std::function<bool()> &client_gone,
                      std::chrono::milliseconds slice = std::chrono::milliseconds(50));

private:
    RenderJob job_;
    Clock::time_point deadline_;
    std::atomic<StopReason> reason_{StopReason::none};
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    RenderAnswer answer_;
    std::exception_ptr error_;
};

// A render that did not finish, and why.
class RenderStopped : public HostError {
public:
    explicit RenderStopped(StopReason why);
    StopReason reason;
};

// The newest render of each page (its session id and lane): a newer one
// cancels the one before.
class Sessions {
public:
    void supersede(const std::string &key, const std::shared_ptr<RenderTicket> &ticket);
    void forget(const std::string &key, const std::shared_ptr<RenderTicket> &ticket);

private:
    std::mutex lock_;
    std::map<std::string, std::weak_ptr<RenderTicket>> latest_;
};

} // namespace texhost
