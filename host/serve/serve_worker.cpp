#include "serve/serve_worker.h"

#include "output/bake.h"
#include "core/loader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace texhost {

namespace {

// Doubles travel as hexadecimal floats, so that the worker sees the same bits.
std::string hex_double(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

double read_double(const std::string &token)
{
    char *end = nullptr;
    double v = std::strtod(token.c_str(), &end);
    if (token.empty() || *end)
        throw HostError("malformed render job: \"" + token + "\" is not a number");
    return v;
}

long read_long(const std::string &token)
{
    char *end = nullptr;
    long v = std::strtol(token.c_str(), &end, 0);
    if (token.empty() || *end)
        throw HostError("malformed render job: \"" + token + "\" is not a whole number");
    return v;
}

// --- the worker ---

// Which job the parent wants stopped: set from the SIGUSR1 handler, whose
// value names the job, so that a late signal never stops the next one.
std::atomic<int> current_job{-1}, cancelled_job{-1};
std::atomic<bool> cancel_flag{false};

void on_cancel(int, siginfo_t *info, void *)
{
    int id = info->si_value.sival_int;
    cancelled_job.store(id);
    if (current_job.load() == id)
        cancel_flag.store(true);
}

void begin_job(int id)
{
    cancel_flag.store(false);
    current_job.store(id);
    if (cancelled_job.load() == id)
        cancel_flag.store(true);
}

// Renders the job's recipe into the bytes of its one PNG output, band by
// band (output/bake.h), so that a large export needs the memory of one band
// and its PNG bytes only.
std::vector<uint8_t> render_png(const RenderJob &job, PluginFolder &plugins, RenderAnswer &answer)
{
    RenderLimits limits;
    limits.max_side = max_image_side;
    limits.max_pixels = max_image_pixels;
    limits.files = false;
    limits.outputs_need_paths = false;
    Composed c = compose(recipe_from_text(job.recipe, "render job"), plugins, limits);
    if (c.plugin->path != job.plugin_path)
        throw HostError("malformed render job: the recipe names another plug-in");
    c.options.cancel = &cancel_flag;
    BakeResult r;
    std::vector<uint8_t> png = encode_output(plugins, c, 0,
                                             job.quick_png ? PngEffort::quick : PngEffort::file, &r);
    answer.samples = r.samples;
    answer.seconds = r.seconds;
    answer.threads = r.threads;
    return png;
}

// --- the parent ---

// Moves `size` bytes through read() or write(), again after a signal, until
// all are through; false when the pipe closed or failed.
template <typename Op, typename Bytes> bool move_all(Op op, int fd, Bytes *p, size_t size)
{
    while (size > 0) {
        ssize_t n = op(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool write_all(int fd, const void *data, size_t size)
{
    return move_all(::write, fd, static_cast<const char *>(data), size);
}

bool read_all(int fd, void *data, size_t size)
{
    return move_all(::read, fd, static_cast<char *>(data), size);
}

// The status line is short; reading it a byte at a time leaves the image
// bytes behind it in the pipe.
bool read_line(int fd, std::string &line)
{
    line.clear();
    char c;
    while (line.size() < 4096) {
        if (!read_all(fd, &c, 1))
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

std::string exit_text(int status)
{
    if (WIFSIGNALED(status)) {
        const char *name = strsignal(WTERMSIG(status));
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) +
               (name ? std::string(", ") + name : "");
    }
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

} // namespace

std::string format_job(const RenderJob &job)
{
    if (job.recipe.find('\n') != std::string::npos || job.plugin_path.find('\n') != std::string::npos)
        throw HostError("internal: a render job is one line");
    return "job " + std::to_string(job.id) + (job.quick_png ? " quick " : " file ") +
           std::to_string(job.recipe.size()) + " " + job.recipe + " " + job.plugin_path + "\n";
}

RenderJob parse_job(const std::string &line)
{
    std::istringstream in(line);
    std::string word, effort, length;
    in >> word;
    if (word != "job")
        throw HostError("malformed render job");
    RenderJob job;
    in >> word >> effort >> length;
    job.id = read_long(word);
    job.quick_png = effort == "quick";
    long n = read_long(length);
    std::string rest;
    std::getline(in, rest);
    if (n < 0 || rest.size() < (size_t)n + 3 || rest[0] != ' ' || rest[n + 1] != ' ')
        throw HostError("malformed render job: no recipe");
    job.recipe = rest.substr(1, (size_t)n);
    job.plugin_path = rest.substr((size_t)n + 2);
    return job;
}

int serve_worker()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_cancel;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    // The server starts this process with cancels held back (see start()):
    // one sent before the handler was in place is delivered to it now.
    sigset_t cancels;
    sigemptyset(&cancels);
    sigaddset(&cancels, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &cancels, nullptr);

    // The plug-ins stay loaded from one job to the next.
    std::map<std::string, std::unique_ptr<PluginFolder>> folders;
    std::string line;
    while (std::getline(std::cin, line)) {
        RenderAnswer answer;
        std::string head;
        try {
            RenderJob job = parse_job(line);
            begin_job((int)job.id);
            std::unique_ptr<PluginFolder> &plugins = folders[folder_of(job.plugin_path)];
            if (!plugins)
                plugins.reset(new PluginFolder(folder_of(job.plugin_path), /*allow_paths=*/false));
            answer.png = render_png(job, *plugins, answer);
            head = "ok " + std::to_string(answer.samples) + " " + hex_double(answer.seconds) + " " +
                   std::to_string(answer.threads) + " " + std::to_string(answer.png.size());
        } catch (const RenderCancelled &) {
            head = "cancelled";
        } catch (const std::exception &e) {
            std::string m = e.what();
            for (char &c : m)
                if (c == '\n' || c == '\r')
                    c = ' ';
            head = "error " + m;
        }
        current_job.store(-1);
        head += "\n";
        if (!write_all(1, head.data(), head.size()) ||
            !write_all(1, answer.png.data(), answer.png.size()))
            return 1;
    }
    return 0;
}

RenderProcess::~RenderProcess() { stop(); }

void RenderProcess::start()
{
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0)
        throw HostError(std::string("cannot start the render process: ") + std::strerror(errno));
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        throw HostError(std::string("cannot start the render process: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, to[0], 0);
    posix_spawn_file_actions_adddup2(&files, from[1], 1);
    // Ctrl-C in the terminal is the server's to handle: the worker ends when
    // its input closes, not in the middle of a job. A cancel (SIGUSR1) is held
    // back until the worker has its handler, instead of ending it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGUSR1);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string exe = executable_;
    char arg1[] = "serve-worker";
    char *argv[] = {exe.data(), arg1, nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, exe.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(to[0]);
    close(from[1]);
    if (err != 0) {
        close(to[1]);
        close(from[0]);
        throw HostError("cannot start the render process \"" + executable_ +
                        "\": " + std::strerror(err));
    }
    std::lock_guard<std::mutex> hold(pid_lock_);
    pid_ = pid;
    to_ = to[1];
    from_ = from[0];
}

void RenderProcess::stop()
{
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(pid_lock_);
        pid = pid_;
        pid_ = -1;
    }
    if (to_ >= 0)
        close(to_);
    if (from_ >= 0)
        close(from_);
    to_ = from_ = -1;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void RenderProcess::cancel(long id)
{
    std::lock_guard<std::mutex> hold(pid_lock_);
    cancelled_id_ = id;
    cancelled_at_ = std::chrono::steady_clock::now();
    if (pid_ > 0) {
        union sigval value;
        value.sival_int = (int)id;
        sigqueue(pid_, SIGUSR1, value);
    }
}

bool RenderProcess::await_answer(long id)
{
    for (;;) {
        struct pollfd p = {from_, POLLIN, 0};
        if (poll(&p, 1, 100) != 0)
            return true; // an answer, or the end of the pipe: read_line tells
        std::lock_guard<std::mutex> hold(pid_lock_);
        if (cancelled_id_ == id && std::chrono::steady_clock::now() - cancelled_at_ > grace)
            break;
    }
    stop();
    return false;
}

RenderAnswer RenderProcess::run(const RenderJob &job)
{
    if (pid_ < 0)
        start();
    std::string line = format_job(job), head;
    bool sent = write_all(to_, line.data(), line.size());
    if (sent && !await_answer(job.id))
        throw RenderCancelled();
    if (!sent || !read_line(from_, head)) {
        // The worker is gone: collect how it ended (give it a moment to
        // finish dying), then start afresh with the next job.
        int status = 0;
        pid_t pid = pid_;
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; i++) {
            reaped = waitpid(pid, &status, WNOHANG) == pid;
            if (!reaped)
                usleep(10000);
        }
        {
            std::lock_guard<std::mutex> hold(pid_lock_);
            if (reaped)
                pid_ = -1;
        }
        stop();
        throw RenderCrash(reaped ? exit_text(status) : "it stopped answering");
    }
    if (head == "cancelled")
        throw RenderCancelled();
    if (head.compare(0, 6, "error ") == 0)
        throw HostError(head.substr(6));
    std::istringstream in(head);
    std::string ok, samples, seconds, threads, size;
    in >> ok >> samples >> seconds >> threads >> size;
    RenderAnswer a;
    a.samples = read_long(samples);
    a.seconds = read_double(seconds);
    a.threads = (int)read_long(threads);
    long n = read_long(size);
    if (ok != "ok" || n < 0)
        throw HostError("the render process answered \"" + head + "\"");
    a.png.resize((size_t)n);
    if (!read_all(from_, a.png.data(), a.png.size())) {
        stop();
        throw RenderCrash("it stopped in the middle of its answer");
    }
    return a;
}

} // namespace texhost
