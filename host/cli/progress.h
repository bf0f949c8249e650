// What a command shows while it works, and how it stops when asked to: a
// progress bar on a terminal, rates in words, and the signals that cancel a
// render within a row so that its temporary files are removed.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace texhost {

// Set by Ctrl-C, SIGTERM, SIGHUP or SIGQUIT once catch_interrupts() ran; a
// second such signal ends the process at once.
extern std::atomic<bool> interrupted;
// The signal that set `interrupted` (0 while none did).
int interrupt_signal();
void catch_interrupts();

// A bar on stderr, only for a terminal and only once a render takes a moment.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    void update(int done, int total);
    void finish();

private:
    double seconds() const;
    bool enabled_;
    bool shown_ = false;
    double last_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// 1234567 -> "1.2M", 4321 -> "4.3k".
std::string rate_text(double per_second);

} // namespace texhost
