// The server's client connections, as seen beside the HTTP library: the
// socket a request came on (to tell whether its client is still there), a
// deadline for the headers of every request (a client that trickles them is
// cut off), and an end to every connection when the server stops. A socket
// is known by its two ports: the server's and the client's.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace texhost {

class Connections {
public:
    // `port`: the server's; a connection between requests has `header_time`
    // to send the next request's headers.
    Connections(int port, std::chrono::milliseconds header_time);
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    // The request's socket, or -1.
    int socket_of(const httplib::Request &req) const;
    // True when the client has closed its end of `fd` (or it failed).
    static bool client_gone(int fd);

    // A request has its headers (busy) or its answer was sent (idle again).
    void busy(const httplib::Request &req);
    void idle(const httplib::Request &req);
    // The request's connection ends once its answer is sent: the rest of
    // what the client sends is never read.
    void close_after_answer(const httplib::Request &req);
    // Shuts down every client connection, now (the server is stopping).
    void close_all();

    // The connections cut off for trickling their headers, so far.
    long cut_off() const { return cut_off_.load(); }

private:
    struct State {
        bool busy = false;
        bool closing = false;
        std::chrono::steady_clock::time_point since;
    };
    template <class F> void for_each_client(F f) const;
    void watch();

    int port_;
    std::chrono::milliseconds header_time_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<int, State> states_; // by the client's port
    std::atomic<long> cut_off_{0};
    std::thread watcher_;
};

} // namespace texhost
