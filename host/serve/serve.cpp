#include "serve/serve.h"

#include "serve/catalog.h"
#include "serve/connections.h"
#include "serve/http_api.h"
#include "serve/render_pool.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace texhost {

namespace {

// Connections served at once: slow clients each hold one until their time
// is up, and the rest still have threads.
constexpr size_t connection_threads = 96;
// Renders that may wait in each lane before the server says it is busy.
constexpr size_t max_waiting_renders = 64;

bool is_loopback(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

void open_browser(const std::string &url)
{
    std::string u = url;
    char prog[] = "xdg-open";
    char *argv[] = {prog, u.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "texhost serve: cannot start a browser (xdg-open); open %s yourself\n",
                     url.c_str());
}

// A request other than a POST has no body; one that comes with one is
// refused before its body is read, and its connection ends.
httplib::Server::HandlerResponse before_routing(const httplib::Request &req, httplib::Response &res,
                                                 Connections &connections)
{
    connections.busy(req);
    const bool body = req.has_header("Transfer-Encoding") ||
                      std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > 0;
    if (req.method == "POST" || !body)
        return httplib::Server::HandlerResponse::Unhandled;
    connections.close_after_answer(req);
    res.status = 400;
    res.set_content("a " + one_line(req.method) + " request has no body\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
}

void configure(httplib::Server &svr, const ServeOptions &o)
{
    svr.new_task_queue = [] { return new httplib::ThreadPool(connection_threads); };
    svr.set_payload_max_length(max_body);
    // An idle client is let go; a slow reader has this long for each piece.
    svr.set_write_timeout(10, 0);
    const time_t idle = std::max<time_t>(1, std::min<time_t>(5, o.header_time.count() / 1000));
    svr.set_read_timeout(idle, 0);
    svr.set_keep_alive_timeout(idle);
    // Address reuse for a quick restart, but no port sharing: a second
    // server on a port in use must fail, not take half the requests.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int bind_port(httplib::Server &svr, const ServeOptions &o)
{
    int port = o.port;
    if (port == 0)
        port = svr.bind_to_any_port(o.host);
    else if (!svr.bind_to_port(o.host, port))
        port = -1;
    if (port <= 0)
        throw HostError("cannot listen on " + o.host + " port " + std::to_string(o.port) +
                        " (in use, or not an address of this machine)");
    return port;
}

std::string announce(const ServeOptions &o, int port)
{
    std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    if (!is_loopback(o.host))
        std::fprintf(stderr,
                     "texhost serve: WARNING: listening on %s, not on this machine alone: "
                     "anyone who can reach this address can use the server and make it render, "
                     "without any password\n",
                     o.host.c_str());
    std::printf("texhost serve: %s (Ctrl-C stops it)\n", url.c_str());
    std::fflush(stdout);
    return url;
}

// Ctrl-C or SIGTERM: every render stops, every render process is killed,
// the server stops listening and every connection is shut.
void stop_everything(httplib::Server &svr, RenderPool &pool, Connections &connections,
                     const std::atomic<bool> &listening_over)
{
    pool.shutdown();
    // A stop before the server has begun to listen would be lost and leave
    // it listening: wait for it to begin (or to have ended).
    while (!svr.is_running() && !listening_over)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr.stop();
    // Connections still open (idle, slow, reading an answer) end now, so
    // that their threads are free at once.
    for (int i = 0; !listening_over; i++) {
        connections.close_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 30) { // 1.5 s: whatever still holds on, the server ends
            std::fflush(nullptr);
            _exit(0);
        }
    }
}

} // namespace

int serve(const ServeOptions &o)
{
    // Ctrl-C and SIGTERM are taken by one thread that stops the server (every
    // thread started from here on has them blocked); a client or render
    // process that went away must not end the server by SIGPIPE.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    RenderPool pool(o.executable, 2, o.render_processes, max_waiting_renders);
    // A plug-in that has not described itself by then is taken to hang.
    Catalog catalog(o.plugin_dir, pool, std::chrono::milliseconds((long long)(std::min(10.0, o.render_timeout) * 1000)));
    for (const std::string &p : catalog.problems())
        std::fprintf(stderr, "texhost serve: %s\n", one_line(p).c_str());

    httplib::Server svr;
    configure(svr, o);
    const int port = bind_port(svr, o);
    Connections connections(port, o.header_time);
    HttpApi api(o, catalog, pool, connections);
    api.route(svr);
    svr.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        return before_routing(req, res, connections);
    });
    svr.set_logger([&](const httplib::Request &req, const httplib::Response &) { connections.idle(req); });

    const std::string url = announce(o, port);
    if (o.open_browser)
        open_browser(url);

    std::atomic<bool> stopping{false}, listening_over{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        stopping = true;
        stop_everything(svr, pool, connections, listening_over);
    });
    bool ok = svr.listen_after_bind();
    listening_over = true;
    if (!stopping) // the server ended by itself: wake the stopper
        pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
}

} // namespace texhost
