/*
 * Reads the part of a height map that a view renders into a HeightField, from a grayscale PNG
 * through libpng or from an OpenEXR file, chosen by the ".exr" suffix. Both readers start from an
 * empty field sized to the part and check the map's pixel size against the image. They then copy
 * only rows part.y0..part.y1 and columns part.x0..part.x1, so memory follows the tile rather than
 * the map (except for interlaced PNGs). PNG samples are scaled by the relief into a signed range;
 * EXR values are kept as written but must be finite. Every failure leaves as a HostError naming
 * the file.
 */
#include "output/heightmap.h"

#include "core/loader.h"
#include "core/text.h"
#include "output/png_reader.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace texhost {

namespace {

// Every reader error passes through here, so each message starts with "view.heightmap:" and the
// quoted path.
[[noreturn]] void fail(const std::string &path, const std::string &why)
{
    throw HostError("view.heightmap: \"" + path + "\": " + why);
}

// Takes long long so that an EXR data window wider than int is compared without overflow, before
// anything is allocated.
void check_size(const std::string &path, long long w, long long h, int image_width, int image_height)
{
    if (w != image_width || h != image_height)
        fail(path, "the map is " + std::to_string(w) + "x" + std::to_string(h) + " pixels, the image " +
                       std::to_string(image_width) + "x" + std::to_string(image_height) +
                       ": a height map has a pixel for each pixel of the image");
}

// The field keeps the full map size and the part's origin. h holds width*height floats, row-major,
// with the part's top-left at index 0. Part bounds are exclusive: x0=10, x1=30 gives width 20.
HeightField empty_field(int image_width, int image_height, const MapPart &part)
{
    HeightField f;
    f.map_width = image_width;
    f.map_height = image_height;
    f.x0 = part.x0;
    f.y0 = part.y0;
    f.width = part.x1 - part.x0;
    f.height = part.y1 - part.y0;
    f.h.resize((size_t)f.width * f.height);
    return f;
}

// Warnings are dropped; only errors stop the read.
void on_warning(png_structp, png_const_charp) {}

// One row of samples (8 or 16 bits, one channel) into the field's row `y`.
void take_row(HeightField &f, int y, const uint8_t *row, bool wide, double relief)
{
    // Maps sample k linearly onto [-relief, relief]: at 8 bits k=0 gives -relief and k=255 gives
    // +relief, while k=128 gives relief*(256/255-1), just above zero; no level lands exactly on
    // zero.
    const double levels = wide ? 65535.0 : 255.0;
    float *out = &f.h[(size_t)(y - f.y0) * f.width];
    for (int x = f.x0; x < f.x0 + f.width; x++) {
        // 16-bit samples arrive most significant byte first, so pixel x spans bytes 2x and 2x+1.
        // The row covers the whole image width, so it is indexed in map columns and `out` in part
        // columns.
        const unsigned k = wide ? (unsigned)row[2 * x] << 8 | row[2 * x + 1] : row[x];
        out[x - f.x0] = (float)(relief * (2.0 * k / levels - 1.0));
    }
}

HeightField read_png(const std::string &path, int image_width, int image_height,
                     const MapPart &part, double relief)
{
    // Everything libpng may jump over lives before setjmp.
    PngReader in;
    HeightField f = empty_field(image_width, image_height, part);
    std::vector<uint8_t> rows;
    std::vector<png_bytep> pointers;
    in.file = std::fopen(path.c_str(), "rb");
    if (!in.file)
        fail(path, std::strerror(errno));
    unsigned char signature[8];
    // The first eight bytes decide the format, so an OpenEXR file without the ".exr" suffix is
    // also refused here.
    if (std::fread(signature, 1, 8, in.file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        fail(path, "not a PNG image or an OpenEXR file (.exr)");
    in.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, on_read_error, on_warning);
    if (in.png)
        in.info = png_create_info_struct(in.png);
    // A null png leaves info null too, so this one check covers both creations.
    if (!in.info)
        throw HostError("out of memory");
    // libpng reports errors by longjmp back to this point; setjmp then returns nonzero and
    // in.message becomes the reason.
    if (setjmp(png_jmpbuf(in.png)))
        fail(path, in.message);
    png_init_io(in.png, in.file);
    png_set_sig_bytes(in.png, 8);
    // Raises libpng's width and height limits to the largest PNG allows; check_size against the
    // image bounds the size instead.
    png_set_user_limits(in.png, 0x7fffffff, 0x7fffffff);
    png_read_info(in.png, in.info);
    const int type = png_get_color_type(in.png, in.info);
    const int depth = png_get_bit_depth(in.png, in.info);
    // Palette and colour maps are refused rather than converted to gray.
    if (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_GRAY_ALPHA)
        fail(path, "a height map is a grayscale image");
    check_size(path, png_get_image_width(in.png, in.info), png_get_image_height(in.png, in.info),
               image_width, image_height);
    // Alpha is stripped so that each row holds one sample per pixel, as take_row expects.
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_strip_alpha(in.png);
    // 1, 2 and 4-bit gray is scaled up to 8 bits, so the full-scale value still reads as 255 and
    // `wide` stays false.
    if (depth < 8)
        png_set_expand_gray_1_2_4_to_8(in.png);
    // Must come before png_read_update_info; it returns 7 for Adam7 interlacing and 1 otherwise.
    const int passes = png_set_interlace_handling(in.png);
    png_read_update_info(in.png, in.info);
    // Taken after the update so the row size reflects the stripped alpha and the widened depth.
    const size_t row_bytes = png_get_rowbytes(in.png, in.info);
    const bool wide = depth == 16;
    if (passes == 1) {
        // Row by row, up to the last row needed: memory for one row.
        rows.resize(row_bytes);
        // Rows from part.y1 on are never decoded, but the rows above part.y0 still are, because
        // PNG rows can only be read in order.
        for (int y = 0; y < part.y1; y++) {
            png_read_row(in.png, rows.data(), nullptr);
            if (y >= part.y0)
                take_row(f, y, rows.data(), wide, relief);
        }
    } else {
        // Interlaced: every pass covers the whole image.
        rows.resize(row_bytes * image_height);
        // An interlaced image is decoded whole, so memory here is row_bytes * image_height
        // whatever the part.
        pointers.resize(image_height);
        for (int y = 0; y < image_height; y++)
            pointers[y] = rows.data() + row_bytes * y;
        png_read_image(in.png, pointers.data());
        for (int y = part.y0; y < part.y1; y++)
            take_row(f, y, pointers[y], wide, relief);
    }
    return f;
}

// The channel that holds the heights.
std::string height_channel(const std::string &path, const Imf::Header &header)
{
    const Imf::ChannelList &channels = header.channels();
    for (const char *name : {"Y", "R"})
        if (channels.findChannel(name))
            return name;
    auto first = channels.begin();
    if (first != channels.end() && ++channels.begin() == channels.end())
        return first.name();
    fail(path, "no channel \"Y\" or \"R\", and more than one channel");
}

HeightField read_exr(const std::string &path, int image_width, int image_height,
                     const MapPart &part)
{
    HeightField f = empty_field(image_width, image_height, part);
    try {
        Imf::InputFile in(path.c_str());
        const Imath::Box2i dw = in.header().dataWindow();
        // The data window's bounds are inclusive: min 0 and max 1023 give 1024 pixels.
        const long long w = (long long)dw.max.x - dw.min.x + 1, h = (long long)dw.max.y - dw.min.y + 1;
        check_size(path, w, h, image_width, image_height);
        const std::string channel = height_channel(path, in.header());
        // Whole rows, a few at a time (a slice spans the data window's width).
        const int block = std::max(1, (1 << 22) / image_width);
        std::vector<float> buf;
        for (int y = part.y0; y < part.y1; y += block) {
            const int n = std::min(block, part.y1 - y);
            buf.assign((size_t)image_width * n, 0.0f);
            Imf::FrameBuffer fb;
            // Make's origin argument ties buf[0] to pixel (dw.min.x, dw.min.y + y), so each
            // block's rows land at the start of buf, one image_width apart.
            fb.insert(channel, Imf::Slice::Make(Imf::FLOAT, buf.data(), Imath::V2i(dw.min.x, dw.min.y + y),
                                                image_width, n, sizeof(float),
                                                (size_t)image_width * sizeof(float)));
            in.setFrameBuffer(fb);
            // Reads only this block's scan lines, in the file's own coordinates.
            in.readPixels(dw.min.y + y, dw.min.y + y + n - 1);
            for (int r = 0; r < n; r++)
                for (int x = part.x0; x < part.x1; x++) {
                    const float v = buf[(size_t)r * image_width + x];
                    // Non-finite heights are refused, naming the first one in map coordinates.
                    if (!std::isfinite(v))
                        fail(path, "the height at pixel (" + std::to_string(x) + ", " +
                                       std::to_string(y + r) + ") is not a finite number");
                    f.h[(size_t)(y + r - part.y0) * f.width + (x - part.x0)] = v;
                }
        }
    } catch (const HostError &) {
        // Errors already raised here pass unchanged, so they are not wrapped a second time.
        throw;
    } catch (const std::exception &e) {
        // OpenEXR's exceptions become a one-line reason under the same prefix.
        fail(path, one_line(e.what()));
    }
    return f;
}

} // namespace

std::shared_ptr<const HeightField> read_heightmap(const std::string &path, int image_width,
                                                  int image_height, const MapPart &part,
                                                  double relief)
{
    // The suffix is compared case-insensitively. Any other name goes to the PNG reader, whose
    // signature check reports a wrong format.
    const bool exr = ends_with(lower(path), ".exr");
    // Held as shared and const so that copies of the view share one read.
    return std::make_shared<const HeightField>(
        exr ? read_exr(path, image_width, image_height, part)
            : read_png(path, image_width, image_height, part, relief));
}

View with_heights(const View &view)
{
    // With no map named, or heights already present, the view is returned as it is and nothing is
    // read.
    if (view.heightmap.empty() || view.heights)
        return view;
    View v = view;
    // The part follows the view's grid cell and output size, so only that region of the map is
    // read.
    const MapPart part = map_part_for(v.image_width(), v.image_height(), v.grid_x, v.grid_y,
                                      v.width, v.height);
    // The relief affects PNG maps only; EXR heights are used as written.
    v.heights = read_heightmap(v.heightmap, v.image_width(), v.image_height(), part,
                               terrain_relief(v));
    return v;
}

} // namespace texhost
