/*
 * Frames messages over a socket between the preview server and a render process, and turns plug-in
 * descriptions and render jobs into CBOR bytes and back. Channel::send writes a 32-byte header,
 * the meta text and the data in one gather write, resuming after partial writes. Channel::receive
 * reads the header and checks its mark, kind, reserved word and lengths before sizing any buffer,
 * then reads meta and data. read_exactly polls in slices when a stop callback is given, so a
 * cancel or deadline can end a wait. Texts travel as CBOR byte strings and floats as raw bits, so
 * both decode exactly as they were sent.
 */
#include "serve/worker_protocol.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace texhost {

namespace {

using json = nlohmann::json;

constexpr uint32_t frame_mark = 0x54585731; // "TXW1"

// The header, in this machine's byte order: both ends are the same program.
struct FrameHeader {
    uint32_t mark;
    uint32_t kind;
    uint64_t job;
    uint32_t meta_size;
    uint32_t reserved;
    uint64_t data_size;
};
// Fields sit at offsets 0, 4, 8, 16, 20 and 24; `reserved` fills the gap that alignment would
// otherwise leave before data_size, and receive requires it to be zero.
static_assert(sizeof(FrameHeader) == 32, "the frame header has no padding");

// Accepts exactly the six MessageKind values; any other kind makes receive report malformed.
bool known_kind(uint32_t k) { return k >= 1 && k <= 6; }

// Texts travel as byte strings, so that any bytes come back as they went.
json bytes_of(const std::string &s) { return json::binary(std::vector<uint8_t>(s.begin(), s.end())); }

// get_binary throws a json exception when the value is not a byte string, and the decoders turn
// that into HostError.
std::string text_of(const json &j)
{
    const auto &b = j.get_binary();
    return std::string(b.begin(), b.end());
}

// Sending the bit pattern keeps -0, NaN payloads and every rounding exactly as they were.
uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

json parse_cbor(const std::vector<uint8_t> &bytes, const char *what)
{
    try {
        return json::from_cbor(bytes);
    } catch (const json::exception &e) {
        throw HostError(std::string("malformed ") + what + ": " + e.what());
    }
}

} // namespace

Channel::~Channel()
{
    if (fd_ >= 0)
        close(fd_);
}

// The sizes are checked before the narrowing casts, so meta_size fits its 32 bits. MSG_NOSIGNAL
// makes a vanished peer an error return (false) instead of a SIGPIPE.
bool Channel::send(const Message &m)
{
    if (m.meta.size() > max_message_meta || m.data.size() > max_message_data)
        return false;
    FrameHeader h{frame_mark, (uint32_t)m.kind, m.job, (uint32_t)m.meta.size(), 0, m.data.size()};
    struct iovec parts[3] = {{&h, sizeof h},
                             {const_cast<char *>(m.meta.data()), m.meta.size()},
                             {const_cast<uint8_t *>(m.data.data()), m.data.size()}};
    struct iovec *iov = parts;
    int count = 3;
    while (count > 0) {
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Drops the parts sendmsg finished and trims the part it stopped in. Example: parts of 32,
        // 10 and 1000 bytes with n = 500 skip the header (468 left) and the meta (458 left),
        // leaving the data at offset 458 with 542 bytes to go. An empty part is skipped without
        // using any of n.
        while (count > 0 && (size_t)n >= iov->iov_len) {
            n -= (ssize_t)iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + n;
            iov->iov_len -= (size_t)n;
        }
    }
    return true;
}

// With `stop`, each poll waits at most `slice`; a timeout or EINTR asks stop, and the wait goes on
// while it returns false. A hang-up wakes poll, and read then returns 0, which reports closed.
bool Channel::read_exactly(void *data, size_t size, const std::function<bool()> &stop,
                           std::chrono::milliseconds slice, ReadStatus &why)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        if (stop) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            int r = poll(&pfd, 1, (int)slice.count());
            if (r < 0 && errno != EINTR) {
                why = ReadStatus::closed;
                return false;
            }
            if (r <= 0) {
                if (stop()) {
                    why = ReadStatus::stopped;
                    return false;
                }
                continue;
            }
        }
        ssize_t n = read(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = ReadStatus::closed;
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

ReadStatus Channel::receive(Message &m, const std::function<bool()> &stop, std::chrono::milliseconds slice)
{
    FrameHeader h;
    ReadStatus why = ReadStatus::message;
    if (!read_exactly(&h, sizeof h, stop, slice, why))
        return why;
    // Checking before the resizes keeps a bad header from allocating past the limits.
    if (h.mark != frame_mark || !known_kind(h.kind) || h.meta_size > max_message_meta ||
        h.data_size > max_message_data || h.reserved != 0)
        return ReadStatus::malformed;
    m.kind = (MessageKind)h.kind;
    m.job = h.job;
    m.meta.resize(h.meta_size);
    m.data.resize(h.data_size);
    if (!read_exactly(m.meta.data(), m.meta.size(), stop, slice, why) ||
        !read_exactly(m.data.data(), m.data.size(), stop, slice, why))
        return why;
    return ReadStatus::message;
}

std::pair<std::unique_ptr<Channel>, std::unique_ptr<Channel>> channel_pair()
{
    int fds[2];
    // Both descriptors are close-on-exec; a failure throws HostError with the system's reason.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw HostError(std::string("cannot make a channel to the render process: ") + std::strerror(errno));
    return {std::make_unique<Channel>(fds[0]), std::make_unique<Channel>(fds[1])};
}

std::vector<uint8_t> encode_description(const PluginDescription &d)
{
    json widgets = json::array();
    for (const Widget &w : d.widgets)
        widgets.push_back({w.index, w.type, (int)w.kind, bytes_of(w.label), bytes_of(w.key),
                           float_bits(w.def), float_bits(w.min), float_bits(w.max), bytes_of(w.tip)});
    json subtypes = json::array();
    for (const std::string &s : d.subtypes)
        subtypes.push_back(bytes_of(s));
    json j = {{"path", bytes_of(d.path)},    {"id", bytes_of(d.id)},
              {"name", bytes_of(d.name)},    {"version", d.version},
              {"subtypes", subtypes},        {"widgets", widgets},
              {"reentrant", d.reentrant}};
    return json::to_cbor(j);
}

PluginDescription decode_description(const std::vector<uint8_t> &bytes)
{
    json j = parse_cbor(bytes, "plug-in description");
    PluginDescription d;
    try {
        d.path = text_of(j.at("path"));
        d.id = text_of(j.at("id"));
        d.name = text_of(j.at("name"));
        d.version = j.at("version").get<int>();
        d.reentrant = j.at("reentrant").get<bool>();
        for (const json &s : j.at("subtypes"))
            d.subtypes.push_back(text_of(s));
        for (const json &w : j.at("widgets")) {
            Widget x;
            x.index = w.at(0).get<int>();
            x.type = w.at(1).get<int>();
            int kind = w.at(2).get<int>();
            // The index must equal the widget's position, so widgets come back in order: the
            // second must carry index 1.
            if (kind < 0 || kind > (int)WidgetKind::other || x.index != (int)d.widgets.size())
                throw HostError("malformed plug-in description: widget " + std::to_string(x.index));
            x.kind = (WidgetKind)kind;
            x.label = text_of(w.at(3));
            x.key = text_of(w.at(4));
            x.def = bits_float(w.at(5).get<uint32_t>());
            x.min = bits_float(w.at(6).get<uint32_t>());
            x.max = bits_float(w.at(7).get<uint32_t>());
            x.tip = text_of(w.at(8));
            d.widgets.push_back(std::move(x));
        }
    } catch (const json::exception &e) {
        throw HostError(std::string("malformed plug-in description: ") + e.what());
    }
    return d;
}

std::vector<uint8_t> encode_job(const RenderJob &job)
{
    // The body carries no job id; the frame header's job field names the job.
    return json::to_cbor(json{{"plugin", bytes_of(job.plugin_path)},
                              {"recipe", bytes_of(job.recipe)},
                              {"quick", job.quick_png}});
}

RenderJob decode_job(const std::vector<uint8_t> &bytes)
{
    json j = parse_cbor(bytes, "render job");
    RenderJob job;
    try {
        job.plugin_path = text_of(j.at("plugin"));
        job.recipe = text_of(j.at("recipe"));
        job.quick_png = j.at("quick").get<bool>();
    } catch (const json::exception &e) {
        throw HostError(std::string("malformed render job: ") + e.what());
    }
    return job;
}

} // namespace texhost
