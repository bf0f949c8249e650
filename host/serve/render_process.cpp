/*
 * Starts one render worker process and talks to it over a message channel. start spawns the
 * executable with "serve-worker" and the parent's pid, in a process group of its own, with the
 * worker's end of the channel as fd 3. exchange sends one numbered request and waits for the
 * answer while polling a stop check; when the check fires it asks the worker to cancel with
 * SIGUSR1 and allows a grace period. A closed channel, an out-of-step answer or a stuck worker
 * goes to crashed(), which reaps the process, drops the channel and throws RenderCrash, so the
 * next exchange starts a fresh process. pid_ and channel_ are set under lock_, which stop() also
 * takes, so another thread can kill the process while a render waits.
 */
#include "serve/render_process.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace texhost {

namespace {

// A normal exit 3 gives "exit status 3"; a signal gives its number and, when strsignal knows it,
// the signal's name.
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

const char *kind_text(MessageKind k)
{
    switch (k) {
    case MessageKind::describe: return "describe";
    case MessageKind::render: return "render";
    case MessageKind::description: return "description";
    case MessageKind::image: return "image";
    case MessageKind::error: return "error";
    case MessageKind::cancelled: return "cancelled";
    }
    return "?";
}

} // namespace

pid_t RenderProcess::pid()
{
    std::lock_guard<std::mutex> hold(lock_);
    return pid_;
}

void RenderProcess::start()
{
    auto ends = channel_pair();
    // The worker's end becomes its fd 3 (dup2 onto itself would keep close-on-exec).
    int child = ends.second->fd();
    // The copy goes to the lowest free fd from 4 up and is closed again once the spawn is done.
    if (child == 3) {
        child = fcntl(3, F_DUPFD_CLOEXEC, 4);
        if (child < 0)
            throw HostError(std::string("cannot start the render process: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 2, 1); // what a plug-in prints goes to the log
    posix_spawn_file_actions_adddup2(&files, child, 3);
    posix_spawn_file_actions_addclosefrom_np(&files, 4); // no client socket outlives the server
    // A process group of its own: a Ctrl-C in the terminal is the server's to
    // handle, and ending the group ends everything the worker started. A
    // cancel (SIGUSR1) is held back until the worker has its handler.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigemptyset(&defaults);
    // SIGPIPE is reset to its default action in the child, whatever the server itself does with
    // it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child's pid its group id, which is what lets stop and crashed reach the
    // whole group with -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // argv needs non-const char pointers, hence the local copies.
    std::string exe = executable_, parent = std::to_string(getpid());
    char arg1[] = "serve-worker";
    char *argv[] = {exe.data(), arg1, parent.data(), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, exe.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // Only the extra copy made for the fd-3 case is closed here; ends.second itself is not closed
    // here.
    if (child != ends.second->fd())
        close(child);
    if (err != 0)
        throw HostError("cannot start the render process \"" + executable_ + "\": " + std::strerror(err));
    // pid_ and channel_ change together under lock_, so stop() on another thread never sees a new
    // pid without its channel.
    std::lock_guard<std::mutex> hold(lock_);
    pid_ = pid;
    channel_ = std::move(ends.first);
}

RenderProcess::~RenderProcess()
{
    // stop kills the group and waitpid then reaps it; after a crash pid_ is -1 and nothing is
    // waited for.
    stop();
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

void RenderProcess::stop()
{
    std::lock_guard<std::mutex> hold(lock_);
    // The negative pid sends the signal to the whole process group, including anything the worker
    // started; with pid_ at -1 nothing is sent.
    if (pid_ > 0)
        kill(-pid_, SIGKILL);
}

// The process is gone or no longer to be trusted: end it, collect how it
// ended and fail the request it served.
void RenderProcess::crashed(const std::string &how)
{
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pid = pid_;
    }
    int status = 0;
    bool reaped = false;
    // Up to 50 polls 10 ms apart, about half a second, for the process to exit on its own so that
    // its real exit status can be reported.
    for (int i = 0; i < 50 && !reaped && pid > 0; i++) { // a moment to finish dying
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still alive after that, it is killed and reaped, and the reason becomes "it stopped
    // answering" unless the caller gave one.
    if (pid > 0 && !reaped) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        pid_ = -1;
        channel_.reset();
    }
    // crashed never returns, so the switch cases in exchange that call it need no break.
    throw RenderCrash(how.empty() ? (reaped ? exit_text(status) : "it stopped answering") : how);
}

Message RenderProcess::exchange(Message request, const std::function<bool()> &should_stop)
{
    if (!channel_)
        start();
    // The mask keeps job numbers non-negative as an int, the form they take in the SIGUSR1 value;
    // an answer that carries another number is out of step.
    request.job = next_job_++ & 0x7fffffff;
    // Read once before waiting, so give_up signals the same process this request was sent to.
    const pid_t pid = this->pid();
    if (!channel_->send(request))
        crashed("");
    bool asked = false;
    auto asked_at = std::chrono::steady_clock::now();
    // On the first true from should_stop it queues SIGUSR1 carrying the job number, then reports
    // stopped once grace has passed since that signal; with a grace of 2 s, for example, a worker
    // that ignores the cancel is given up 2 s later.
    auto give_up = [&] {
        if (!asked && should_stop && should_stop()) {
            asked = true;
            asked_at = std::chrono::steady_clock::now();
            union sigval value;
            value.sival_int = (int)request.job;
            sigqueue(pid, SIGUSR1, value);
        }
        return asked && std::chrono::steady_clock::now() - asked_at > grace;
    };
    Message answer;
    switch (channel_->receive(answer, give_up)) {
    case ReadStatus::message:
        break;
    case ReadStatus::stopped:
        // Stuck past the grace: the process goes, the request is cancelled.
        stop();
        try {
            crashed("stuck");
        } catch (const RenderCrash &) {
        }
        throw RenderCancelled();
    case ReadStatus::closed:
        crashed("");
    // After a malformed message the channel's position is unknown, so the process is ended rather
    // than read further.
    case ReadStatus::malformed:
        stop();
        crashed("it answered out of step (a malformed message)");
    }
    if (answer.job != request.job) {
        stop();
        crashed("it answered job " + std::to_string(answer.job) + " to job " + std::to_string(request.job));
    }
    // A cancelled, error or resource answer keeps the process: it answered in step and can serve
    // the next request.
    if (answer.kind == MessageKind::cancelled)
        throw RenderCancelled();
    if (answer.kind == MessageKind::error && answer.meta == resource_failure)
        throw RenderResources(one_line(std::string(answer.data.begin(), answer.data.end())));
    if (answer.kind == MessageKind::error)
        throw HostError(one_line(std::string(answer.data.begin(), answer.data.end())));
    // A describe request must get a description and a render request an image; any other kind
    // counts as out of step.
    const MessageKind expected = request.kind == MessageKind::describe ? MessageKind::description : MessageKind::image;
    if (answer.kind != expected) {
        stop();
        crashed(std::string("it answered ") + kind_text(answer.kind) + " to " + kind_text(request.kind));
    }
    return answer;
}

PluginDescription RenderProcess::describe(const std::string &path, const std::function<bool()> &stop)
{
    Message m;
    m.kind = MessageKind::describe;
    m.data.assign(path.begin(), path.end());
    Message answer = exchange(std::move(m), stop);
    try {
        // A description that fails to decode is handled as a crash, which ends the process and
        // throws.
        return decode_description(answer.data);
    } catch (const HostError &e) {
        crashed(e.what());
    }
}

RenderAnswer RenderProcess::render(const RenderJob &job, const std::function<bool()> &stop)
{
    Message m;
    m.kind = MessageKind::render;
    m.data = encode_job(job);
    Message answer = exchange(std::move(m), stop);
    RenderAnswer a;
    try {
        // The figures come as JSON in meta; a missing or mistyped field counts as a crash, not as
        // a plain error.
        nlohmann::json figures = nlohmann::json::parse(answer.meta);
        a.samples = figures.at("samples").get<long>();
        a.seconds = figures.at("seconds").get<double>();
        a.threads = figures.at("threads").get<int>();
    } catch (const nlohmann::json::exception &e) {
        crashed(std::string("it answered malformed figures: ") + e.what());
    }
    a.png = std::move(answer.data);
    return a;
}

} // namespace texhost
