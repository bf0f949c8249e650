#include "cli/progress.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace texhost {

std::atomic<bool> interrupted{false};

namespace {

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void on_interrupt(int sig)
{
    caught_signal = sig;
    interrupted.store(true);
}

} // namespace

int interrupt_signal() { return caught_signal; }

void catch_interrupts()
{
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) stop a bake as Ctrl-C
    // does: its temporary files must go, however it is stopped.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    // Past the file size limit a write should fail and be reported, with
    // the partial files removed, rather than kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled && isatty(2))
{
    start_ = std::chrono::steady_clock::now();
}

void ProgressBar::update(int done, int total)
{
    if (!enabled_)
        return;
    double t = seconds();
    if (t < 0.3 || (t - last_ < 0.1 && done < total))
        return;
    last_ = t;
    const int cells = 40;
    int full = (int)((long)done * cells / total);
    std::string bar(full, '#');
    bar.resize(cells, '.');
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(), (int)((long)done * 100 / total));
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::finish()
{
    if (shown_)
        std::fprintf(stderr, "\r%60s\r", "");
    shown_ = false;
}

double ProgressBar::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string rate_text(double per_second)
{
    char buf[64];
    if (per_second >= 1e6)
        std::snprintf(buf, sizeof buf, "%.1fM", per_second / 1e6);
    else if (per_second >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1fk", per_second / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f", per_second);
    return buf;
}

} // namespace texhost
