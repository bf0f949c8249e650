// Tickets, sessions and the render pool without HTTP: every render ends in
// its answer, its error or the one reason it was stopped; a page's newer
// render supersedes its older one only; a full lane refuses, a stop drops
// everything that waits.
#include "host_test_util.h"
#include "serve/render_pool.h"

#include <future>
#include <thread>

using namespace texhost;
using namespace hosttest;

namespace {

std::shared_ptr<RenderTicket> ticket(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                     const std::string &recipe = "{}")
{
    return std::make_shared<RenderTicket>(RenderJob{"/x.so", recipe, true}, Clock::now() + deadline);
}

// A job the stand-in render process below takes 3 s over.
std::shared_ptr<RenderTicket> slow_ticket() { return ticket(std::chrono::seconds(30), "slow"); }

StopReason stopped_because(RenderTicket &t, const std::function<bool()> &client_gone = nullptr)
{
    try {
        t.wait(client_gone, std::chrono::milliseconds(5));
    } catch (const RenderStopped &e) {
        return e.reason;
    }
    return StopReason::none;
}

RenderAnswer answer_of(const char *bytes)
{
    RenderAnswer a;
    a.png.assign(bytes, bytes + std::strlen(bytes));
    return a;
}

} // namespace

TEST(RenderTickets, EachEndsInItsAnswerItsErrorOrOneReason)
{
    auto done = ticket();
    std::thread finisher([&] { done->finish(answer_of("PNG")); });
    EXPECT_EQ(done->wait(nullptr).png.size(), 3u);
    finisher.join();

    // Finished, then cancelled: the answer still stands.
    auto late = ticket();
    late->finish(answer_of("PNG"));
    late->cancel(StopReason::superseded);
    EXPECT_EQ(late->wait(nullptr).png.size(), 3u);

    auto failed = ticket();
    failed->fail(std::make_exception_ptr(HostError("refused")));
    EXPECT_THROW(failed->wait(nullptr), HostError);
    // A process killed for a cancel fails its job: the cancel is the reason.
    auto killed = ticket();
    killed->cancel(StopReason::superseded);
    killed->fail(std::make_exception_ptr(RenderCrash("killed by signal 9")));
    EXPECT_EQ(stopped_because(*killed), StopReason::superseded);

    EXPECT_EQ(stopped_because(*ticket(std::chrono::milliseconds(30))), StopReason::deadline);
    // Even when the render process gave up at the deadline first.
    auto expired = ticket(std::chrono::milliseconds(0));
    expired->fail(std::make_exception_ptr(RenderCancelled()));
    EXPECT_EQ(stopped_because(*expired), StopReason::deadline);

    int asked = 0;
    auto abandoned = ticket();
    EXPECT_EQ(stopped_because(*abandoned, [&] { return ++asked == 3; }), StopReason::client_gone);
    EXPECT_TRUE(abandoned->cancelled());
    // The first reason stays.
    abandoned->cancel(StopReason::shutdown);
    EXPECT_EQ(abandoned->reason(), StopReason::client_gone);
}

TEST(RenderTickets, ANewerRenderOfAPageSupersedesItsOlderOneOnly)
{
    Sessions pages;
    auto a1 = ticket(), a2 = ticket(), b1 = ticket(), anonymous = ticket();
    pages.supersede("a/preview", a1);
    pages.supersede("b/preview", b1);
    pages.supersede("", anonymous);
    pages.supersede("a/preview", a2);
    EXPECT_EQ(a1->reason(), StopReason::superseded);
    EXPECT_FALSE(a2->cancelled());
    EXPECT_FALSE(b1->cancelled());
    EXPECT_FALSE(anonymous->cancelled());
    // A page's finished render is forgotten; a later one supersedes nothing.
    pages.forget("b/preview", b1);
    auto b2 = ticket();
    pages.supersede("b/preview", b2);
    EXPECT_FALSE(b1->cancelled());
}

namespace {

// A stand-in render process that answers every job with "PNG!", after 3 s
// for a job whose recipe is "slow".
std::string slow_worker(const TempDir &dir)
{
    const std::string path = dir.file("slow.py");
    write_text(path, std::string(stand_in_worker_head) +
                     "while True:\n"
                     "    mark, kind, job, meta, _, data = struct.unpack('=IIQIIQ', exactly(32))\n"
                     "    body = exactly(meta + data)\n"
                     "    time.sleep(3 if b'slow' in body else 0)\n"
                     "    figures = b'{\"samples\":1,\"seconds\":0.5,\"threads\":1}'\n"
                     "    os.write(3, struct.pack('=IIQIIQ', mark, 4, job, len(figures), 0, 4) + figures + b'PNG!')\n");
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(RenderPool, AFullLaneRefusesAndAStopDropsWhatWaits)
{
    TempDir dir;
    RenderPool pool(slow_worker(dir), 1, 1, 2);
    auto small = ticket();
    pool.submit(Lane::small, small);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(small->wait(nullptr).png.data()), 4), "PNG!");

    // One runs, two wait, the next is refused; the small lane is apart.
    std::vector<std::shared_ptr<RenderTicket>> large = {slow_ticket(), slow_ticket(), slow_ticket()};
    pool.submit(Lane::large, large[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // taken by the process
    pool.submit(Lane::large, large[1]);
    pool.submit(Lane::large, large[2]);
    EXPECT_THROW(pool.submit(Lane::large, slow_ticket()), ServerBusy);
    auto beside = ticket();
    pool.submit(Lane::small, beside);
    EXPECT_NO_THROW(beside->wait(nullptr));
    // A waiting ticket cancelled by its page leaves room.
    large[2]->cancel(StopReason::superseded);
    EXPECT_NO_THROW(pool.submit(Lane::large, slow_ticket()));

    pool.shutdown();
    for (auto &t : {large[0], large[1]})
        EXPECT_EQ(stopped_because(*t), StopReason::shutdown);
    EXPECT_THROW(pool.submit(Lane::small, ticket()), RenderStopped);
}
