// The channel between the server and its render processes, without HTTP:
// framed messages over a socket pair, descriptions and jobs as bytes, and a
// render process that answers out of step (a stand-in worker script) being
// ended while the next job gets a new one.
#include "host_test_util.h"
#include "serve/render_process.h"

#include <sys/socket.h>
#include <cmath>
#include <thread>

using namespace texhost;
using namespace hosttest;

namespace {

Message message(MessageKind kind, uint64_t job, const std::string &meta, size_t data_size)
{
    Message m;
    m.kind = kind;
    m.job = job;
    m.meta = meta;
    m.data.resize(data_size);
    for (size_t i = 0; i < data_size; i++)
        m.data[i] = (uint8_t)(i * 131 + 7);
    return m;
}

} // namespace

TEST(WorkerProtocol, MessagesArriveWholeAndInOrder)
{
    auto [a, b] = channel_pair();
    // Larger than a socket's buffers: the writer and the reader take turns.
    std::vector<Message> sent = {message(MessageKind::render, 1, "", 10),
                                 message(MessageKind::image, 1, "{\"samples\":4}", 3 << 20),
                                 message(MessageKind::error, 0x7fffffff, "", 0),
                                 message(MessageKind::cancelled, 9, std::string(1000, 'm'), 1)};
    std::thread writer([&, &a = a] {
        for (const Message &m : sent)
            EXPECT_TRUE(a->send(m));
    });
    for (const Message &m : sent) {
        Message got;
        ASSERT_EQ(b->receive(got), ReadStatus::message);
        EXPECT_EQ(got.kind, m.kind);
        EXPECT_EQ(got.job, m.job);
        EXPECT_EQ(got.meta, m.meta);
        EXPECT_TRUE(got.data == m.data);
    }
    writer.join();
    a.reset();
    Message got;
    EXPECT_EQ(b->receive(got), ReadStatus::closed);
}

// What a plug-in prints is no message: text where a header belongs, and
// headers whose lengths pass the limits, are refused, never read as data.
TEST(WorkerProtocol, RefusesWhatIsNotAFrame)
{
    struct Case {
        const char *what;
        std::string bytes;
    };
    uint32_t header[8] = {0x54585731, 4, 1, 0, 0, 0, 0, 0};
    auto frame = [&](uint32_t kind, uint32_t meta, uint64_t data) {
        header[1] = kind;
        header[4] = meta;
        std::memcpy(&header[6], &data, 8);
        return std::string(reinterpret_cast<const char *>(header), sizeof header);
    };
    const std::vector<Case> cases = {
        {"a debug line", std::string("ok 1 0x1p+0 1 4\nPNG!and more text here....")},
        {"an unknown kind", frame(77, 0, 0)},
        {"meta past the limit", frame(4, max_message_meta + 1, 0)},
        {"data past the limit", frame(4, 0, max_message_data + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto [a, b] = channel_pair();
        ASSERT_EQ(write(a->fd(), c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        Message got;
        EXPECT_EQ(b->receive(got), ReadStatus::malformed);
    }
}

TEST(WorkerProtocol, WaitingEndsWhenAskedOrWhenTheOtherEndCloses)
{
    auto [a, b] = channel_pair();
    int asked = 0;
    Message got;
    EXPECT_EQ(b->receive(got, [&] { return ++asked == 3; }, std::chrono::milliseconds(5)), ReadStatus::stopped);
    EXPECT_EQ(asked, 3);
    // Half a header, then the end: closed, not a message.
    ASSERT_EQ(write(a->fd(), "TXW", 3), 3);
    a.reset();
    EXPECT_EQ(b->receive(got, [] { return false; }), ReadStatus::closed);
}

TEST(WorkerProtocol, DescriptionsAndJobsKeepEveryByteAndBit)
{
    PluginDescription d;
    d.path = "/plug-ins/odd\n name.so";
    d.id = "odd";
    d.name = std::string("Caf\xe9\0X", 6); // Latin-1, and a NUL
    d.version = 3;
    d.subtypes = {"Ramp", "", "\xff\xfe"};
    d.reentrant = true;
    for (int i = 0; i < 3; i++) {
        Widget w;
        w.index = i;
        w.type = 0x0A80 + i;
        w.kind = (WidgetKind)i;
        w.label = i == 1 ? "" : "L\xe4" + std::to_string(i);
        w.key = "k" + std::to_string(i);
        w.def = i == 2 ? -0.0f : 0.1f * i;
        w.min = std::nextafter(0.0f, 1.0f);
        w.max = 3.4e38f;
        w.tip = std::string(79, 't');
        d.widgets.push_back(w);
    }
    PluginDescription e = decode_description(encode_description(d));
    EXPECT_EQ(e.path, d.path);
    EXPECT_EQ(e.id, d.id);
    EXPECT_EQ(e.name, d.name);
    EXPECT_EQ(e.version, 3);
    EXPECT_EQ(e.subtypes, d.subtypes);
    EXPECT_TRUE(e.reentrant);
    ASSERT_EQ(e.widgets.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e.widgets[i].label, d.widgets[i].label);
        EXPECT_EQ(e.widgets[i].kind, d.widgets[i].kind);
        EXPECT_EQ(e.widgets[i].type, d.widgets[i].type);
        EXPECT_EQ(e.widgets[i].tip, d.widgets[i].tip);
        EXPECT_EQ(bits_of(e.widgets[i].def), bits_of(d.widgets[i].def));
        EXPECT_EQ(bits_of(e.widgets[i].min), bits_of(d.widgets[i].min));
        EXPECT_EQ(bits_of(e.widgets[i].max), bits_of(d.widgets[i].max));
    }
    RenderJob job{"/p/g.so", std::string("{\"plugin\":\"g\"}\n\xc3", 17), true};
    RenderJob back = decode_job(encode_job(job));
    EXPECT_EQ(back.plugin_path, job.plugin_path);
    EXPECT_EQ(back.recipe, job.recipe);
    EXPECT_TRUE(back.quick_png);

    std::vector<uint8_t> junk = {0x01, 0x02, 0xff};
    EXPECT_THROW(decode_description(junk), HostError);
    EXPECT_THROW(decode_job(encode_description(d)), HostError);
}

namespace {

// A stand-in render process: answers every request with an image of 4
// bytes, for the job id the request named plus `skew`, in a frame.
std::string out_of_step_worker(const TempDir &dir, int skew)
{
    const std::string path = dir.file("worker" + std::to_string(skew) + ".py");
    write_text(path, std::string(stand_in_worker_head) +
                     "while True:\n"
                     "    mark, kind, job, meta, _, data = struct.unpack('=IIQIIQ', exactly(32))\n"
                     "    exactly(meta + data)\n"
                     "    figures = b'{\"samples\":1,\"seconds\":0.5,\"threads\":1}'\n"
                     "    os.write(3, struct.pack('=IIQIIQ', mark, 4, job + " +
                         std::to_string(skew) + ", len(figures), 0, 4) + figures + b'PNG!')\n");
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

// An answer to another job than the one asked is never taken: that request
// fails, the process is ended, and the next request gets a new one.
TEST(WorkerProtocol, AnAnswerOutOfStepEndsTheProcessAndFailsThatJobOnly)
{
    TempDir dir;
    RenderProcess good(out_of_step_worker(dir, 0)), skewed(out_of_step_worker(dir, 1));
    RenderJob job{"/x.so", "{}", false};
    for (int i = 0; i < 3; i++) {
        RenderAnswer a = good.render(job, nullptr);
        EXPECT_EQ(std::string(a.png.begin(), a.png.end()), "PNG!");
        EXPECT_EQ(a.seconds, 0.5);
    }
    for (int i = 0; i < 2; i++) {
        try {
            skewed.render(job, nullptr);
            ADD_FAILURE() << "an answer to another job was taken";
        } catch (const RenderCrash &e) {
            EXPECT_NE(std::string(e.what()).find("answered job"), std::string::npos) << e.what();
        }
        EXPECT_EQ(skewed.pid(), -1) << "the process out of step is ended";
    }
}

// A process that does not stop when asked is killed once the grace is over.
TEST(WorkerProtocol, AStuckProcessIsKilledAfterTheGrace)
{
    TempDir dir;
    const std::string path = dir.file("stuck.sh");
    write_text(path, "#!/bin/sh\nexec sleep 60\n");
    chmod(path.c_str(), 0755);
    RenderProcess stuck(path);
    bool asked = false;
    EXPECT_THROW(stuck.render(RenderJob{"/x.so", "{}", false}, [&] { return asked = true; }), RenderCancelled);
    EXPECT_TRUE(asked);
    EXPECT_EQ(stuck.pid(), -1);
}
