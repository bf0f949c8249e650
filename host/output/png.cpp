/*
 * Implements PngWriter on top of libpng. A heap-allocated State holds libpng's structures, the
 * sink (a FILE or a byte vector), a reusable row buffer and the last error text. libpng's error
 * callback copies its message into State and longjmps to a setjmp that each writer method sets for
 * itself; that method then throws HostError. Calls must go in order: the constructor writes the
 * header and the optional recipe chunk, write_rows is called until all height rows are in, then
 * finish. encode_png and write_png drive one writer per whole image, and read_png_recipe reads
 * only the header chunks.
 */
#include "output/png.h"

#include "core/loader.h"
#include "output/atomic_file.h"
#include "output/png_reader.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace texhost {

const char png_recipe_keyword[] = "texhost-recipe";

// Shared by the writer and every libpng callback, which find it through the error and I/O
// pointers.
struct PngWriter::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE *file = nullptr;
    std::vector<uint8_t> *memory = nullptr;
    // Kept here so that converting 16-bit rows reuses one allocation instead of making one per
    // row.
    std::vector<uint8_t> row;    // one row of 16-bit samples as bytes
    char message[256] = "";
    // Set once a libpng call after construction has failed. From then on put_rows and finish
    // refuse to go on.
    bool failed = false;
};

namespace {

void on_png_error(png_structp png, png_const_charp msg)
{
    auto *s = static_cast<PngWriter::State *>(png_get_error_ptr(png));
    // snprintf truncates to 255 characters and always terminates. The text stays in State until
    // the setjmp site reads it.
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    // Does not return: control resumes at the most recent setjmp on this png_jmpbuf.
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Sinks for libpng's output. They report failure through png_error, which
// jumps back into the PngWriter call; nothing here needs destroying then.
void write_to_file(png_structp png, png_bytep data, size_t n)
{
    auto *s = static_cast<PngWriter::State *>(png_get_io_ptr(png));
    // A short write may leave errno at 0, so EIO is reported instead of a blank reason.
    if (std::fwrite(data, 1, n, s->file) != n)
        png_error(png, std::strerror(errno ? errno : EIO));
}

void flush_file(png_structp png)
{
    auto *s = static_cast<PngWriter::State *>(png_get_io_ptr(png));
    if (std::fflush(s->file) != 0)
        png_error(png, std::strerror(errno));
}

void write_to_memory(png_structp png, png_bytep data, size_t n)
{
    auto *s = static_cast<PngWriter::State *>(png_get_io_ptr(png));
    bool ok = true;
    // A C++ exception must not unwind through libpng's C frames. bad_alloc is caught here, and
    // png_error is called only after the handler has ended, so its jump never leaves a catch
    // block.
    try {
        s->memory->insert(s->memory->end(), data, data + n);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok)
        png_error(png, "out of memory");
}

// A vector needs no flushing.
void flush_memory(png_structp) {}

// After a longjmp the libpng state cannot continue, so the writer is marked failed before the
// exception goes to the caller.
[[noreturn]] void png_failed(PngWriter::State *s)
{
    s->failed = true;
    throw HostError(s->message[0] ? s->message : "libpng failed");
}

} // namespace

// File writers always use the full effort. When start throws it frees state_ itself, because the
// destructor of a half-built object never runs.
PngWriter::PngWriter(FILE *file, int width, int height, int bit_depth, int channels,
                     const std::string &recipe)
    : state_(new State)
{
    state_->file = file;
    start(width, height, bit_depth, channels, PngEffort::file, recipe);
}

PngWriter::PngWriter(std::vector<uint8_t> *memory, int width, int height, int bit_depth,
                     int channels, PngEffort effort, const std::string &recipe)
    : state_(new State)
{
    state_->memory = memory;
    start(width, height, bit_depth, channels, effort, recipe);
}

PngWriter::~PngWriter()
{
    png_destroy_write_struct(&state_->png, &state_->info);
    delete state_;
}

void PngWriter::start(int width, int height, int bit_depth, int channels, PngEffort effort,
                      const std::string &recipe)
{
    // Indexed by the channel count from 1 to 4; slot 0 is never used because start rejects 0
    // channels.
    static const int color_types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    State *s = state_;
    // Checked before any libpng call. s is deleted here because no destructor will run after a
    // throwing constructor.
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 ||
        (bit_depth != 8 && bit_depth != 16)) {
        delete s;
        throw HostError("internal: no PNG of this shape");
    }
    // For example, 100 pixels of RGB at 16 bits give 100 * 3 * 2 = 600 bytes per row.
    row_bytes_ = width * channels * (bit_depth / 8);
    rows_left_ = height;
    bit_depth_ = bit_depth;
    // s is registered as the error pointer so that on_png_error can find the message buffer.
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, on_png_error, on_png_warning);
    if (s->png)
        s->info = png_create_info_struct(s->png);
    // If png_create_write_struct failed, info was never created and stays null, so this single
    // check covers both failures.
    if (!s->info) {
        png_destroy_write_struct(&s->png, nullptr);
        delete s;
        throw HostError("out of memory");
    }
    // setjmp returns 0 now and nonzero when a later libpng call in start fails. The message is
    // copied out before State is freed.
    if (setjmp(png_jmpbuf(s->png))) {
        std::string message = s->message;
        png_destroy_write_struct(&s->png, &s->info);
        delete s;
        throw HostError(message);
    }
    // State is also registered as the I/O pointer, so the sink callbacks can reach the FILE or the
    // vector.
    if (s->file)
        png_set_write_fn(s->png, s, write_to_file, flush_file);
    else
        png_set_write_fn(s->png, s, write_to_memory, flush_memory);
    // Only quick changes libpng's defaults. At file effort both sinks therefore produce identical
    // bytes.
    if (effort == PngEffort::quick) {
        png_set_compression_level(s->png, 1);
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    }
    // No interlacing, so rows can be handed over top to bottom, one at a time.
    png_set_IHDR(s->png, s->info, (png_uint_32)width, (png_uint_32)height, bit_depth,
                 color_types[channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!recipe.empty()) {
        // Uncompressed, so that the file's one added chunk is readable as it
        // stands; libpng copies the text.
        png_text text = {};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char *>(png_recipe_keyword);
        text.text = const_cast<char *>(recipe.c_str());
        text.itxt_length = recipe.size();
        text.lang = const_cast<char *>("");
        text.lang_key = const_cast<char *>("");
        png_set_text(s->png, s->info, &text, 1);
    }
    // Emits the signature, IHDR and the text chunk before any image row.
    png_write_info(s->png, s->info);
}

void PngWriter::put_rows(const uint8_t *bytes, int rows)
{
    State *s = state_;
    // Refusing rows beyond rows_left_ keeps libpng from being given more rows than the header
    // declares.
    if (s->failed || rows > rows_left_)
        throw HostError("internal: PNG rows after a failure or beyond the image");
    // Each method sets its own jump target, because the one set in start belongs to a frame that
    // has already returned.
    if (setjmp(png_jmpbuf(s->png)))
        png_failed(s);
    // The rows passed in are contiguous, row_bytes_ apart.
    for (int y = 0; y < rows; y++)
        png_write_row(s->png, bytes + (size_t)y * row_bytes_);
    // Reached only when every row was written, so a failure leaves the count unchanged.
    rows_left_ -= rows;
}

void PngWriter::write_rows(const uint8_t *samples, int rows)
{
    if (bit_depth_ != 8)
        throw HostError("internal: 8-bit rows for a 16-bit PNG");
    put_rows(samples, rows);
}

void PngWriter::write_rows(const uint16_t *samples, int rows)
{
    if (bit_depth_ != 16)
        throw HostError("internal: 16-bit rows for an 8-bit PNG");
    // PNG stores 16-bit samples most significant byte first.
    std::vector<uint8_t> &row = state_->row;
    row.resize((size_t)row_bytes_);
    // Two bytes per sample: a 4-pixel grayscale row has 8 bytes and 4 samples.
    const size_t per_row = (size_t)row_bytes_ / 2;
    for (int y = 0; y < rows; y++) {
        const uint16_t *in = samples + (size_t)y * per_row;
        for (size_t i = 0; i < per_row; i++) {
            // 0x1234 becomes 0x12 followed by 0x34.
            row[2 * i] = (uint8_t)(in[i] >> 8);
            row[2 * i + 1] = (uint8_t)(in[i] & 0xff);
        }
        // Converted rows go through the shared buffer one at a time, so put_rows counts them one
        // by one.
        put_rows(row.data(), 1);
    }
}

void PngWriter::finish()
{
    State *s = state_;
    // finish accepts exactly height rows, and none after a failure.
    if (s->failed || rows_left_ != 0)
        throw HostError("internal: PNG finished before its last row");
    if (setjmp(png_jmpbuf(s->png)))
        png_failed(s);
    // A null info pointer adds no chunks after the image data.
    png_write_end(s->png, nullptr);
}

namespace {

void check_size(int width, int height, size_t have, size_t per_pixel)
{
    // The product is taken in size_t, and per_pixel is the channel count: a 10 x 10 RGB image
    // needs 300 samples.
    if (width <= 0 || height <= 0 || have != (size_t)width * (size_t)height * per_pixel)
        throw HostError("internal: image buffer does not match its size");
}

template <typename T>
std::vector<uint8_t> encode_png(int width, int height, int channels, const std::vector<T> &px,
                                PngEffort effort = PngEffort::file)
{
    check_size(width, height, px.size(), (size_t)channels);
    std::vector<uint8_t> bytes;
    try {
        // The bit depth follows the sample type: 8 for uint8_t, 16 for uint16_t. Images in memory
        // carry no recipe.
        PngWriter w(&bytes, width, height, 8 * (int)sizeof(T), channels, effort);
        w.write_rows(px.data(), height);
        w.finish();
    } catch (const HostError &e) {
        // The writer's reason gets a prefix that says what was being done.
        throw HostError(std::string("cannot encode a PNG image: ") + e.what());
    }
    return bytes;
}

template <typename T>
void write_png(const std::string &path, int width, int height, int channels,
               const std::vector<T> &px, const std::string &recipe)
{
    check_size(width, height, px.size(), (size_t)channels);
    // The writer sits inside the try, so its libpng structures are released before the outcome is
    // handed to the AtomicFile through fail or commit.
    AtomicFile f(path);
    try {
        PngWriter w(f.stream(), width, height, 8 * (int)sizeof(T), channels, recipe);
        w.write_rows(px.data(), height);
        w.finish();
    } catch (const HostError &e) {
        f.fail(e.what());
    }
    f.commit();
}

} // namespace

std::vector<uint8_t> encode_png_gray8(int width, int height, const std::vector<uint8_t> &pixels,
                                      PngEffort effort)
{
    return encode_png(width, height, 1, pixels, effort);
}

std::vector<uint8_t> encode_png_gray16(int width, int height, const std::vector<uint16_t> &pixels,
                                       PngEffort effort)
{
    return encode_png(width, height, 1, pixels, effort);
}

std::vector<uint8_t> encode_png_rgb8(int width, int height, const std::vector<uint8_t> &rgb,
                                     PngEffort effort)
{
    return encode_png(width, height, 3, rgb, effort);
}

// The RGBA encoders always use the full effort.
std::vector<uint8_t> encode_png_rgba8(int width, int height, const std::vector<uint8_t> &rgba)
{
    return encode_png(width, height, 4, rgba);
}

std::vector<uint8_t> encode_png_rgba16(int width, int height, const std::vector<uint16_t> &rgba)
{
    return encode_png(width, height, 4, rgba);
}

void write_png_gray8(const std::string &path, int width, int height,
                     const std::vector<uint8_t> &pixels, const std::string &recipe)
{
    write_png(path, width, height, 1, pixels, recipe);
}

void write_png_gray16(const std::string &path, int width, int height,
                      const std::vector<uint16_t> &pixels, const std::string &recipe)
{
    write_png(path, width, height, 1, pixels, recipe);
}

void write_png_rgb8(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
                    const std::string &recipe)
{
    write_png(path, width, height, 3, rgb, recipe);
}

std::string read_png_recipe(const std::string &path)
{
    PngReader r;
    // PngReader's destructor closes the file and frees libpng's structures on every way out, the
    // throws below included.
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file)
        throw HostError("cannot read \"" + path + "\": " + std::strerror(errno));
    unsigned char signature[8];
    // The 8-byte signature is checked before the file is handed to libpng, so a file that is not a
    // PNG gets a plain message.
    if (std::fread(signature, 1, 8, r.file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw HostError("\"" + path + "\" is not a PNG image");
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_read_error, on_png_warning);
    if (r.png)
        r.info = png_create_info_struct(r.png);
    // As in the writer, a failed png_create_read_struct leaves info null, so this single check
    // covers both.
    if (!r.info)
        throw HostError("out of memory");
    // Any libpng failure in png_read_info jumps back here with its message.
    if (setjmp(png_jmpbuf(r.png)))
        throw HostError("cannot read \"" + path + "\": " + r.message);
    png_init_io(r.png, r.file);
    // Tells libpng that the signature has already been read from the stream.
    png_set_sig_bytes(r.png, 8);
    // The recipe comes before the image data: the header chunks suffice.
    png_read_info(r.png, r.info);
    png_textp texts = nullptr;
    int count = png_get_text(r.png, r.info, &texts, nullptr);
    for (int i = 0; i < count; i++)
        if (std::strcmp(texts[i].key, png_recipe_keyword) == 0)
            return std::string(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                                  ? texts[i].itxt_length
                                                  : texts[i].text_length);
    // A PNG without a chunk under the recipe keyword yields the empty string.
    return "";
}

} // namespace texhost
