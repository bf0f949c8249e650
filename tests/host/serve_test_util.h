// Starting and stopping texhost serve in the server tests.
#pragma once

#include "host_test_util.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace hosttest {

struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string first_line;
};

// Starts texhost serve with `args` and reads the line with its URL; stderr
// goes to `err`.
inline Server start_server(const std::vector<std::string> &args, const std::string &err)
{
    Server s;
    int out[2];
    if (pipe(out) != 0)
        return s;
    std::vector<std::string> argv_s = {texhost_path(), "serve"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        dup2(out[1], 1);
        if (!std::freopen(err.c_str(), "w", stderr))
            _exit(127);
        close(out[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // The line with the URL (a server that loads plug-ins itself prints
    // what they print before it).
    char c;
    for (int line = 0; line < 50 && s.first_line.find("http://") == std::string::npos; line++) {
        s.first_line.clear();
        while (read(out[0], &c, 1) == 1 && c != '\n')
            s.first_line += c;
    }
    close(out[0]);
    size_t colon = s.first_line.rfind(':');
    if (s.first_line.find("http://") != std::string::npos && colon != std::string::npos)
        s.port = std::atoi(s.first_line.c_str() + colon + 1);
    return s;
}

// Stops the server as Ctrl-C does; its exit status.
inline int stop_server(const Server &s)
{
    int status = 0;
    kill(s.pid, SIGINT);
    waitpid(s.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw connection to the server on loopback (-1 when it fails); a
// `receive_buffer` above 0 keeps the client's window small.
inline int connect_loopback(int port, int receive_buffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_text(int fd, const std::string &text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

// Everything the server sends until it closes the connection or `seconds`
// pass; `closed` tells which.
inline std::string read_until_closed(int fd, double seconds, bool *closed = nullptr)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long)(seconds * 1000));
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0)
            break;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return got;
        }
        got.append(buf, (size_t)n);
    }
    if (closed)
        *closed = false;
    return got;
}

// The processes whose parent is `pid` (a server's render processes).
inline std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (const dirent *e = d ? readdir(d) : nullptr) {
        pid_t child = std::atoi(e->d_name);
        if (child <= 0)
            continue;
        std::string stat = read_text("/proc/" + std::to_string(child) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z')
            found.push_back(child);
    }
    if (d)
        closedir(d);
    return found;
}

// True while `pid` is a live process (not gone, not a zombie).
inline bool alive(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The peak resident memory of `pid` in KiB (VmHWM).
inline long peak_rss_kib(pid_t pid)
{
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Waits up to `seconds` for the child `pid` to exit; its exit status, -1
// for a crash, or -2 when it was still running (it is then killed).
inline int wait_exit(pid_t pid, double seconds)
{
    int status = 0;
    for (long waited = 0; waited < (long)(seconds * 100); waited++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

} // namespace hosttest
