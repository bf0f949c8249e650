// The render processes of the server, in two lanes: small previews have
// processes of their own, so that they are answered whatever large renders
// and downloads are in flight; each lane has a bounded queue. A process
// works through tickets (serve/render_tickets.h) one at a time and drops
// any that was cancelled.
#pragma once

#include "serve/render_tickets.h"

#include <deque>
#include <thread>
#include <vector>

namespace texhost {

enum class Lane { small, large };

// The queue of a lane is full: the server is busy (503).
class ServerBusy : public HostError {
public:
    using HostError::HostError;
};

class RenderPool {
public:
    // `large` processes for the large lane, `small` for small previews; at
    // most `max_waiting` tickets wait in a lane.
    RenderPool(std::string executable, int small, int large, size_t max_waiting);
    ~RenderPool();
    RenderPool(const RenderPool &) = delete;
    RenderPool &operator=(const RenderPool &) = delete;

    // Queues the ticket in its lane; throws ServerBusy when the lane is full.
    void submit(Lane lane, const std::shared_ptr<RenderTicket> &ticket);
    // Cancels every ticket and kills every process, at once; any thread.
    void shutdown();

    // Asks a render process for the plug-in's description, within `timeout`
    // (a plug-in that hangs in plugin_getinfo or plugin_init is dropped);
    // throws HostError or RenderCrash with the reason.
    PluginDescription describe(const std::string &path, std::chrono::milliseconds timeout);

private:
    struct Slot {
        explicit Slot(const std::string &exe) : process(exe) {}
        RenderProcess process;
        std::thread thread;
        std::shared_ptr<RenderTicket> running; // under the pool's lock
    };
    struct Queue {
        std::deque<std::shared_ptr<RenderTicket>> waiting;
        std::vector<std::unique_ptr<Slot>> slots;
    };
    void work(Queue &queue, Slot &slot);
    std::shared_ptr<RenderTicket> next(Queue &queue);

    std::string executable_;
    size_t max_waiting_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Queue small_, large_;
};

} // namespace texhost
