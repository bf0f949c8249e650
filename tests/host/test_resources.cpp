// Running out of threads, memory or file size is one line of error and a
// non-zero exit with nothing left behind; every way a bake is stopped
// removes its temporaries; a parameter file is replaced whole or not at all.
#include "host_test_util.h"

#include "core/parallel.h"

#include <atomic>
#include <csignal>

using namespace hosttest;

namespace {

// texhost with its address space limited to `bytes`: threads (8 MiB of
// stack each) cannot all start.
RunResult run_limited(const std::vector<std::string> &args, long bytes)
{
    TempDir io;
    return finish_texhost(start_texhost(args, io.path(), {}, -1, bytes), io.path());
}

} // namespace

TEST(Resources, ThreadsThatCannotStartAreOneLineAndLeaveNothing)
{
    REQUIRE_PLUGIN("harvoske");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    TempDir tmp;
    RunResult r = run_limited({"render", "harvoske", "--size", "256", "--threads", "1024", "-o", tmp.file("a.png"),
                               "--quiet", "--plugin-dir", PLUGIN_DIR},
                              512L << 20);
    expect_one_line_error(r, "cannot start");
    EXPECT_NE(r.err.find(" threads: "), std::string::npos) << r.err;
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{});
}

// When not every thread can start, none of them works: the ones that did
// start leave at once (a thread that first needs memory while there is none
// is aborted, not told), and the caller hears why.
TEST(Resources, NoThreadWorksWhenNotAllCanStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
            _exit(10);
        std::fclose(statm);
        rlim_t bytes = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (64L << 20); // a few 8 MiB stacks
        struct rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_AS, &lim);
        std::atomic<int> worked{0};
        std::atomic<bool> stop{false};
        try {
            texhost::run_on_threads(1024, [&] { worked++; }, &stop);
            _exit(11); // every thread started: the limit did not bite
        } catch (const texhost::ResourceError &e) {
            bool named = std::strstr(e.what(), "cannot start 1024 threads: ") != nullptr;
            _exit(worked == 0 && stop && named ? 0 : 12);
        } catch (...) {
            _exit(13);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no statm, 11: all started, 12: a thread worked or no reason, 13: other error";
}

// Past the file size limit, --save-params leaves the saved settings as they
// were, and no temporary beside them.
TEST(Resources, SavedParametersAreReplacedWholeOrNotAtAll)
{
    TempDir tmp, io;
    const std::string saved = "# my settings\nScale = 2\n";
    write_text(tmp.file("p.txt"), saved);
    pid_t pid = start_texhost({"render", fake_file("gradient"), "--set", "Scale=3", "--save-params", tmp.file("p.txt")},
                              io.path(), {}, 90); // the error line fits, the 101 bytes of the file do not
    RunResult r = finish_texhost(pid, io.path());
    expect_one_line_error(r, "File too large");
    EXPECT_EQ(read_text(tmp.file("p.txt")), saved);
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"p.txt"});
}

// A closed terminal, Ctrl-\ and kill stop a bake as Ctrl-C does: the
// temporaries go, the file under the name stays as it was.
TEST(Resources, EveryStopSignalRemovesTheTemporaries)
{
    REQUIRE_PLUGIN("harvoske");
    for (int sig : {SIGHUP, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp, io;
        write_text(tmp.file("big.png"), "the previous bake");
        pid_t pid = start_texhost({"render", "harvoske", "-o", tmp.file("big.png"), "--size", "8192"}, io.path());
        for (int i = 0; i < 3000 && files_in(tmp.path()).size() < 2; i++)
            usleep(10000);
        ASSERT_EQ(files_in(tmp.path()).size(), 2u) << "the bake did not start";
        kill(pid, sig);
        RunResult r = finish_texhost(pid, io.path());
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(r.err, "texhost: interrupted; nothing was written\n");
        EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"big.png"});
        EXPECT_EQ(read_text(tmp.file("big.png")), "the previous bake");
    }
}
