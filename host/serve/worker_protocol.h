// The channel between the preview server and a render process. It is a
// socket of its own (never stdout, which a plug-in may print to), carrying
// framed messages: a fixed header (a mark, the kind, the job id and the
// lengths) and then the bytes. Every answer names the job it answers; the
// server checks kind and id, and anything out of step ends that process.
#pragma once

#include "core/loader.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace texhost {

enum class MessageKind : uint32_t {
    describe = 1,    // server -> worker: describe the plug-in at `data` (a path)
    render = 2,      // server -> worker: a RenderJob (encode_job)
    description = 3, // worker -> server: a PluginDescription (encode_description)
    image = 4,       // worker -> server: PNG bytes in `data`, figures in `meta`
    error = 5,       // worker -> server: a one-line reason in `data`
    cancelled = 6,   // worker -> server: the job was stopped
};

struct Message {
    MessageKind kind = MessageKind::error;
    uint64_t job = 0;
    std::string meta;          // a short JSON text (figures), may be empty
    std::vector<uint8_t> data; // the body: a job, a description, PNG bytes, a reason
};

// A PNG of the largest in-memory image, and then some.
constexpr uint64_t max_message_data = 2ull << 30;
constexpr uint32_t max_message_meta = 64 * 1024;

enum class ReadStatus {
    message,   // a whole, well-formed message
    closed,    // the other end closed the channel (or it failed)
    stopped,   // `stop` said to give up before a message came
    malformed, // a header that is not ours, or lengths past the limits
};

// One end of the channel. Owns the file descriptor.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    int fd() const { return fd_; }
    // Sends one message whole; false when the other end is gone.
    bool send(const Message &m);
    // Waits for one message. `stop`, when given, is asked every `slice` while
    // waiting (the server's render deadlines and cancels); without it the
    // call waits as long as the channel stays open.
    ReadStatus receive(Message &m, const std::function<bool()> &stop = nullptr,
                       std::chrono::milliseconds slice = std::chrono::milliseconds(50));

private:
    bool read_exactly(void *data, size_t size, const std::function<bool()> &stop,
                      std::chrono::milliseconds slice, ReadStatus &why);
    int fd_;
};

// A connected pair of channel ends (a Unix socket pair, close-on-exec).
std::pair<std::unique_ptr<Channel>, std::unique_ptr<Channel>> channel_pair();

// What the render process is asked to render.
struct RenderJob {
    std::string plugin_path;      // the library the recipe's plug-in is
    std::string recipe;           // a composed recipe with one output (file_recipe)
    bool quick_png = false;       // a preview: the same pixels, encoded faster
};

// A description as bytes and back, every text and number exact (labels are
// bytes, not necessarily UTF-8). decode_* throw HostError on bad bytes.
std::vector<uint8_t> encode_description(const PluginDescription &d);
PluginDescription decode_description(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> encode_job(const RenderJob &job);
RenderJob decode_job(const std::vector<uint8_t> &bytes);

} // namespace texhost
