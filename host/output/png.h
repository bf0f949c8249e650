// PNG images through libpng: 8-bit or 16-bit grayscale, 8-bit RGB and RGBA,
// to files or to memory, row by row or whole, each able to carry the recipe
// that made it in an iTXt chunk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace texhost {

// The keyword of the iTXt chunk that holds a file's recipe.
extern const char png_recipe_keyword[];

// How hard the encoder works: as the file writers (the same bytes), or
// quickly for a live preview (the same pixels, a somewhat larger file, a
// tenth of the time: the fastest zlib level and one row filter).
enum class PngEffort { file, quick };

// A PNG encoded row by row into a FILE or a byte vector; the bytes are the
// same for both. Rows hold `channels` samples per pixel of `bit_depth` (8 or
// 16) bits; 16-bit samples are given as numbers and stored most significant
// byte first. A non-empty `recipe` is stored, uncompressed, in an iTXt chunk
// between the header and the image data. Errors are HostError with libpng's
// or the system's reason.
class PngWriter {
public:
    PngWriter(FILE *file, int width, int height, int bit_depth, int channels,
              const std::string &recipe = "");
    PngWriter(std::vector<uint8_t> *memory, int width, int height, int bit_depth, int channels,
              PngEffort effort = PngEffort::file, const std::string &recipe = "");
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    void write_rows(const uint8_t *samples, int rows);
    void write_rows(const uint16_t *samples, int rows);
    // Writes the end of the image; every row must have been written.
    void finish();

    struct State; // libpng's structures and the sink, kept out of this header

private:
    void start(int width, int height, int bit_depth, int channels, PngEffort effort,
               const std::string &recipe);
    void put_rows(const uint8_t *bytes, int rows);
    State *state_;
    int row_bytes_ = 0, rows_left_ = 0, bit_depth_ = 8;
};

// PNG files in memory, byte for byte what the file writers write (unless quick).
std::vector<uint8_t> encode_png_gray8(int width, int height, const std::vector<uint8_t> &pixels,
                                      PngEffort effort = PngEffort::file);
std::vector<uint8_t> encode_png_gray16(int width, int height, const std::vector<uint16_t> &pixels,
                                       PngEffort effort = PngEffort::file);
std::vector<uint8_t> encode_png_rgb8(int width, int height, const std::vector<uint8_t> &rgb,
                                     PngEffort effort = PngEffort::file);
std::vector<uint8_t> encode_png_rgba8(int width, int height, const std::vector<uint8_t> &rgba);
std::vector<uint8_t> encode_png_rgba16(int width, int height, const std::vector<uint16_t> &rgba);

// Row-major pixels, top row first. Each throws HostError with a one-line
// reason when the file cannot be written; nothing is left under `path` then
// (see AtomicFile).
void write_png_gray8(const std::string &path, int width, int height,
                     const std::vector<uint8_t> &pixels, const std::string &recipe = "");
void write_png_gray16(const std::string &path, int width, int height,
                      const std::vector<uint16_t> &pixels, const std::string &recipe = "");
void write_png_rgb8(const std::string &path, int width, int height,
                    const std::vector<uint8_t> &rgb, const std::string &recipe = "");

// The recipe a PNG file carries, or "" when it has none. Throws HostError
// when the file cannot be read as a PNG.
std::string read_png_recipe(const std::string &path);

} // namespace texhost
