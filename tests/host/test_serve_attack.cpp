// texhost serve under attack, on loopback: plug-ins that print, crash or
// hang in every entry, clients that trickle, abandon, send endless chunked
// bodies or read slowly, and stops with all of that in flight. Each case is
// bounded in time by the clients' timeouts, never by asserting a speed.
#include "serve_test_util.h"
#include "core/text.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>

using namespace hosttest;
using json = nlohmann::json;

namespace {

// A folder of well-behaved and hostile plug-ins, and a server over it with
// short times: renders stop after 3 s, clients have 2 s for their headers.
struct HostileServer {
    TempDir dir;
    Server server;

    // `broken`: with the plug-ins that crash or hang describing themselves.
    explicit HostileServer(std::vector<std::string> extra = {}, bool broken = false)
    {
        std::filesystem::create_symlink(plugin_file("harvoske"), dir.file("harvoske.so"));
        for (const char *f : {"gradient", "crashing/crash", "hostile/prints"})
            std::filesystem::create_symlink(fake_file(f), dir.file(texhost::library_stem(f) + ".so"));
        for (const char *f : {"hostile/crash_getinfo", "hostile/crash_init", "hostile/hang_init"})
            if (broken)
                std::filesystem::create_symlink(fake_file(f), dir.file(texhost::library_stem(f) + ".so"));
        std::vector<std::string> args = {"--port", "0", "--plugin-dir", dir.path(), "--render-timeout", "3",
                                         "--client-timeout", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = start_server(args, dir.file("stderr.txt"));
    }
    ~HostileServer()
    {
        if (server.pid > 0) // a test that failed left it running
            wait_exit(server.pid, 0);
    }
    // Stops it as Ctrl-C does; its exit status.
    int stop()
    {
        int status = stop_server(server);
        server.pid = -1;
        return status;
    }
    std::string log() const { return read_text(dir.file("stderr.txt")); }

    httplib::Client client(int seconds = 10) const
    {
        httplib::Client c("127.0.0.1", server.port);
        c.set_connection_timeout(seconds, 0);
        c.set_read_timeout(seconds, 0);
        c.set_write_timeout(seconds, 0);
        return c;
    }
    httplib::Result get(const httplib::Params &q, int seconds = 10) const
    {
        return client(seconds).Get("/api/render", q, httplib::Headers{});
    }
    // Sends a request and leaves without reading the answer.
    void abandon(const std::string &query) const
    {
        int fd = connect_loopback(server.port);
        send_text(fd, "GET /api/render?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
        close(fd);
    }
};

std::string body_of_png(const httplib::Result &r, const TempDir &dir, Png &png)
{
    if (!r || r->status != 200)
        return r ? std::to_string(r->status) + " " + r->body : "no answer";
    write_text(dir.file("got.png"), r->body);
    png = read_png(dir.file("got.png"));
    return "";
}

} // namespace

// Plug-ins that crash or hang while describing themselves are skipped; one
// that prints never puts its text into an answer: every image is the one
// asked for; a callback that crashes or hangs costs its own request.
TEST(ServeAttack, HostilePluginsCostTheirOwnRequestsOnly)
{
    HostileServer s({}, true);
    ASSERT_GT(s.server.port, 0) << s.server.first_line << "\n" << s.log();
    auto list = s.client().Get("/api/plugins");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    std::set<std::string> ids;
    const json doc = json::parse(list->body);
    for (const json &p : doc["plugins"])
        ids.insert(p["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"crash", "gradient", "harvoske", "prints"}));
    for (const char *skipped : {"crash_getinfo.so", "crash_init.so", "hang_init.so"})
        EXPECT_NE(s.log().find(skipped), std::string::npos) << skipped << "\n" << s.log();

    // Each answer is its own request's image, whatever was printed before.
    for (int i = 0; i < 6; i++) {
        const std::string size = std::to_string(8 + i);
        Png png;
        auto r = s.get({{"plugin", i % 2 ? "gradient" : "prints"}, {"size", size}, {"p.Scale", "0.5"}});
        ASSERT_EQ(body_of_png(r, s.dir, png), "") << i;
        EXPECT_EQ(png.width, 8 + i);
        EXPECT_EQ(r->get_header_value("X-Image-Size"), size + "x" + size);
    }
    EXPECT_NE(s.log().find("PNG!tex_doit"), std::string::npos) << "what the plug-in printed is in the log";

    // A callback that crashes: that request fails, the server goes on.
    auto crashed = s.get({{"plugin", "crash"}, {"size", "8"}, {"p.Scale", "2"}});
    ASSERT_TRUE(crashed) << "the server died with its plug-in's callback";
    EXPECT_EQ(crashed->status, 500) << crashed->body;
    // A callback that hangs, without a session: stopped at its deadline,
    // while another preview is answered meanwhile.
    auto hung = std::async(std::launch::async, [&] { return s.get({{"plugin", "crash"}, {"size", "8"}, {"p.BumpMap", "0"}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Png png;
    EXPECT_EQ(body_of_png(s.get({{"plugin", "gradient"}, {"size", "16"}}), s.dir, png), "");
    auto h = hung.get();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 504) << h->body;
    EXPECT_EQ(body_of_png(s.get({{"plugin", "gradient"}, {"size", "16"}}), s.dir, png), "");
    EXPECT_EQ(s.stop(), 0);
}

// Renders whose clients have gone are stopped, trickling and idle clients
// hold no thread for long, and a small preview, a large render and the
// plug-in list are answered meanwhile.
TEST(ServeAttack, AbandonedRendersAndSlowClientsLeaveRoom)
{
    HostileServer s;
    ASSERT_GT(s.server.port, 0) << s.log();
    // Large renders that never end, abandoned: more than there are processes.
    for (int i = 0; i < 6; i++)
        s.abandon("plugin=crash&size=600&p.Steps=6");
    // Twelve clients that say nothing, and one that trickles its headers.
    std::vector<int> idle;
    for (int i = 0; i < 12; i++)
        idle.push_back(connect_loopback(s.server.port));
    int trickler = connect_loopback(s.server.port);
    send_text(trickler, "GET / HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Png png;
    EXPECT_EQ(body_of_png(s.get({{"plugin", "gradient"}, {"size", "64"}}, 5), s.dir, png), "");
    auto plugins = s.client(5).Get("/api/plugins");
    ASSERT_TRUE(plugins);
    EXPECT_EQ(plugins->status, 200);
    // The large lane is free again: the abandoned renders were stopped.
    EXPECT_EQ(body_of_png(s.get({{"plugin", "gradient"}, {"size", "600"}}, 8), s.dir, png), "");

    // The trickler is cut off once its header time is over.
    bool closed = false;
    for (int i = 0; i < 40 && !closed; i++) {
        if (!send_text(trickler, "X"))
            closed = true;
        read_until_closed(trickler, 0.15, &closed);
    }
    EXPECT_TRUE(closed) << "a client trickling its headers was never let go";
    close(trickler);
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(s.stop(), 0);
}

// A chunked body is held to the same limit as any other: the server stops
// reading it and its memory stays flat. A GET with a body is refused.
TEST(ServeAttack, BodiesAreLimitedOnEveryTransferEncoding)
{
    HostileServer s;
    ASSERT_GT(s.server.port, 0) << s.log();
    const long before = peak_rss_kib(s.server.pid);
    int fd = connect_loopback(s.server.port);
    send_text(fd, "POST /api/params?plugin=gradient HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, '#') + "\r\n";
    long sent = 0;
    while (sent < (64L << 20) && send_text(fd, chunk)) // 64 MiB, or until the server ends it
        sent += 0x10000;
    std::string answer = read_until_closed(fd, 5);
    close(fd);
    EXPECT_LT(sent, 64L << 20) << "the whole body was taken";
    if (!answer.empty()) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    }
    EXPECT_LT(peak_rss_kib(s.server.pid) - before, 16 * 1024) << "the server's memory grew with the body";

    fd = connect_loopback(s.server.port);
    send_text(fd, "GET /api/plugins HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    answer = read_until_closed(fd, 5);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 200);

    auto ok = s.client().Post("/api/params?plugin=gradient", "Scale = 2\n", "text/plain");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    EXPECT_EQ(s.stop(), 0);
}

// A client that reads slowly (32 KiB/s for twenty seconds: the server's
// socket buffer drains too slowly to be writable again within one write
// timeout) and then fast gets the whole answer, larger than every buffer on
// the way. The server before this cut it at about 4 MB.
TEST(ServeAttack, SlowReaderGetsTheWholeAnswer)
{
    HostileServer s({"--render-timeout", "60"});
    ASSERT_GT(s.server.port, 0) << s.log();
    int fd = connect_loopback(s.server.port);
    send_text(fd, "GET /api/render?plugin=harvoske&size=2048&bits=16&download=h.png HTTP/1.1\r\nHost: x\r\n"
                  "Connection: close\r\n\r\n");
    std::string answer;
    bool closed = false;
    for (int i = 0; i < 80 && !closed; i++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        closed = n <= 0;
        if (n > 0)
            answer.append(buf, (size_t)n);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    answer += read_until_closed(fd, 60);
    close(fd);
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer.substr(0, 200);
    size_t length_at = answer.find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos) << answer.substr(0, end);
    const size_t length = std::strtoul(answer.c_str() + length_at + 16, nullptr, 10);
    EXPECT_GT(length, 4u << 20);
    EXPECT_EQ(answer.size() - end - 4, length) << "the answer was cut";
    EXPECT_EQ(s.stop(), 0);
}

// Ctrl-C or SIGTERM with renders and slow clients in flight: the server ends
// at once and takes its render processes along; so does a killed server.
TEST(ServeAttack, StopsWithEverythingInFlight)
{
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        HostileServer s({"--render-timeout", "60"});
        ASSERT_GT(s.server.port, 0) << s.log();
        std::vector<std::future<httplib::Result>> renders;
        for (int i = 0; i < 4; i++)
            renders.push_back(std::async(std::launch::async, [&, i] {
                return s.get({{"plugin", i % 2 ? "crash" : "harvoske"}, {"size", i < 2 ? "600" : "4096"},
                              {"p.Steps", "6"}},
                             20);
            }));
        std::vector<int> idle;
        for (int i = 0; i < 4; i++)
            idle.push_back(connect_loopback(s.server.port));
        std::vector<pid_t> workers;
        for (int i = 0; i < 100 && workers.size() < 2; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            workers = children_of(s.server.pid);
        }
        ASSERT_GE(workers.size(), 2u);
        kill(s.server.pid, sig);
        const int status = wait_exit(s.server.pid, 10);
        EXPECT_EQ(status, sig == SIGKILL ? -1 : 0) << "-2: still running 10 s after the signal";
        for (int i = 0; i < 200; i++) {
            bool any = false;
            for (pid_t w : workers)
                any = any || alive(w);
            if (!any)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (pid_t w : workers) {
            EXPECT_FALSE(alive(w)) << "render process " << w << " outlived the server";
            if (alive(w))
                kill(w, SIGKILL);
        }
        for (auto &r : renders)
            r.wait();
        for (int fd : idle)
            close(fd);
        s.server.pid = -1;
    }
}
