/*
 * Tracks the server's client sockets from outside the HTTP library by scanning the process's
 * descriptors and matching each socket by its local port and its peer's port. Request handlers
 * mark a connection busy or idle by client port in a shared map under one mutex; a watcher thread,
 * started by the constructor and joined by the destructor, wakes every half second and shuts down
 * connections idle for longer than the header time. Shutting a socket down ends the library's
 * blocked read on it, which is also how close_after_answer and close_all end connections.
 */
#include "serve/connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace texhost {

namespace {

int port_of(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    // -1 for any family other than IPv4 and IPv6.
    return -1;
}

// The client's port when `fd` is a connection to the server's `port`, else -1.
int client_port(int fd, int port)
{
    struct stat st;
    // Descriptors that are not sockets, or whose local port is not the server's, are not
    // connections to it.
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0 || port_of(a) != port)
        return -1;
    n = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return -1; // the listening socket
    return port_of(a);
}

} // namespace

Connections::Connections(int port, std::chrono::milliseconds header_time)
    : port_(port), header_time_(header_time)
{
    watcher_ = std::thread([this] { watch(); });
}

Connections::~Connections()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    watcher_.join();
}

// Calls f(fd, client port) for each client connection of the server.
template <class F> void Connections::for_each_client(F f) const
{
    // Linux lists the process's open descriptors here; if it cannot be opened, f is never called.
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        // Skips "." and "..", and below, the descriptor of the listing itself.
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        int fd = std::atoi(e->d_name);
        if (fd == dirfd(d))
            continue;
        int client = client_port(fd, port_);
        if (client >= 0)
            f(fd, client);
    }
    closedir(d);
}

int Connections::socket_of(const httplib::Request &req) const
{
    int found = -1;
    for_each_client([&](int fd, int client) {
        // Matched by client port alone, since every connection counted has the server's port;
        // should several match, the last wins.
        if (client == req.remote_port)
            found = fd;
    });
    return found;
}

bool Connections::client_gone(int fd)
{
    if (fd < 0)
        return false;
    struct pollfd p = {fd, POLLRDHUP, 0};
    // A zero timeout makes this a check without waiting; POLLRDHUP reports that the peer closed
    // its writing end.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void Connections::busy(const httplib::Request &req)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A new request also clears any pending close mark.
    states_[req.remote_port] = State{true, false, std::chrono::steady_clock::now()};
}

void Connections::idle(const httplib::Request &req)
{
    bool closing;
    {
        std::lock_guard<std::mutex> hold(lock_);
        State &s = states_[req.remote_port];
        // Read and reset under the lock; the shutdown runs outside it, since socket_of scans the
        // descriptor list.
        closing = s.closing;
        s = State{false, false, std::chrono::steady_clock::now()};
    }
    // The answer is written; the next read of this connection ends it.
    if (closing)
        shutdown(socket_of(req), SHUT_RDWR);
}

void Connections::close_after_answer(const httplib::Request &req)
{
    std::lock_guard<std::mutex> hold(lock_);
    // operator[] creates the state if the connection has none yet.
    states_[req.remote_port].closing = true;
}

void Connections::close_all()
{
    for_each_client([](int fd, int) { shutdown(fd, SHUT_RDWR); });
}

// Twice a second: a connection that has been waiting for its request's
// headers longer than the header time is shut down, which ends its thread's
// read at once.
void Connections::watch()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        wake_.wait_for(hold, std::chrono::milliseconds(500));
        if (stopping_)
            break;
        const auto now = std::chrono::steady_clock::now();
        std::set<int> seen;
        // The scan works on a copy with the lock released, so busy() and idle() are never held up
        // by it.
        std::map<int, State> states = states_;
        hold.unlock();
        for_each_client([&](int fd, int client) {
            seen.insert(client);
            auto it = states.find(client);
            if (it == states.end()) {
                // A connection not yet known starts its idle time at this scan.
                states[client] = State{false, false, now};
                return;
            }
            // Its time runs from its last idle() or its first sighting; with 5000 ms, a connection
            // idle from time t is cut off between t+5 s and about t+5.5 s. The port is checked
            // again just before the shutdown so that a descriptor now held by another connection
            // is left alone.
            if (!it->second.busy && now - it->second.since > header_time_ && client_port(fd, port_) == client) {
                shutdown(fd, SHUT_RDWR);
                cut_off_++;
            }
        });
        hold.lock();
        // New connections start their time now; closed ones are forgotten.
        for (auto it = states_.begin(); it != states_.end();)
            it = seen.count(it->first) ? std::next(it) : states_.erase(it);
        for (int client : seen)
            if (!states_.count(client))
                states_[client] = states[client];
    }
}

} // namespace texhost
