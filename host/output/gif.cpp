/*
 * Writes a looping grayscale GIF animation through giflib, one frame per add. The constructor
 * writes the screen descriptor with a 256-entry gray palette, so each pixel's index is its 8-bit
 * intensity. It then writes the looping application block and, when there is a recipe, a comment.
 * finish closes the file and reports errors; the destructor closes it silently only if finish was
 * never reached. giflib writes through write_to_file, which sends the bytes to the FILE kept in
 * UserData.
 */
#include "output/movie.h"

#include "output/pixels.h"

#include <gif_lib.h>

#include <cmath>
#include <vector>

namespace texhost {

namespace {

// Returns the bytes actually written; a short count is how giflib learns a write failed.
int write_to_file(GifFileType *gif, const GifByteType *data, int length)
{
    return (int)std::fwrite(data, 1, length, static_cast<FILE *>(gif->UserData));
}

// A grayscale GIF whose palette index is the 8-bit intensity.
class GifWriter : public MovieWriter {
public:
    GifWriter(FILE *file, int width, int height, double fps, const std::string &recipe)
        : width_(width), height_(height), delay_(gif_delay(fps))
    {
        // GIF stores the width and height in 16-bit fields.
        if (width > 65535 || height > 65535)
            throw HostError("a GIF is at most 65535 pixels a side");
        int error = 0;
        gif_ = EGifOpen(file, write_to_file, &error);
        if (!gif_)
            fail(error);
        // Selects GIF89, which the extension blocks below need.
        EGifSetGifVersion(gif_, true);
        GifColorType gray[256];
        for (int i = 0; i < 256; i++)
            gray[i].Red = gray[i].Green = gray[i].Blue = (GifByteType)i;
        ColorMapObject *map = GifMakeMapObject(256, gray);
        const int put = EGifPutScreenDesc(gif_, width, height, 8, 0, map);
        // The map is freed before the result is checked, so it is not leaked when check throws.
        GifFreeMapObject(map);
        check(put);
        // Loop for ever.
        static const unsigned char netscape[] = "NETSCAPE2.0";
        unsigned char loop[3] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(gif_, 11, netscape));
        check(EGifPutExtensionBlock(gif_, 3, loop));
        check(EGifPutExtensionTrailer(gif_));
        if (!recipe.empty())
            check(EGifPutComment(gif_, recipe.c_str()));
    }
    ~GifWriter() override
    {
        if (gif_)
            EGifCloseFile(gif_, nullptr);
    }

    void add(const Rendering &frame) override
    {
        // The delay is in hundredths of a second. Each frame leaves the previous one in place and
        // has no transparent colour.
        GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, delay_, NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext));
        // Each frame covers the whole screen and has no local palette, so the global gray map
        // applies.
        check(EGifPutImageDesc(gif_, 0, 0, width_, height_, false, nullptr));
        std::vector<uint8_t> gray = gray8_pixels(frame);
        // Each row starts at row × width in the gray buffer.
        for (int row = 0; row < height_; row++)
            check(EGifPutLine(gif_, gray.data() + (size_t)row * width_, width_));
    }
    void finish() override
    {
        int error = 0;
        // gif_ is cleared before closing, so the destructor cannot close the file a second time,
        // even when fail throws.
        GifFileType *gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) != GIF_OK)
            fail(error);
    }

private:
    [[noreturn]] static void fail(int error)
    {
        const char *why = GifErrorString(error);
        throw HostError(std::string("GIF: ") + (why ? why : "write failed"));
    }
    // giflib keeps its last error in gif_->Error.
    void check(int result)
    {
        if (result != GIF_OK)
            fail(gif_->Error);
    }

    GifFileType *gif_ = nullptr;
    int width_, height_, delay_;
};

} // namespace

// The frame delay is 100/fps rounded, with a floor of 2. For example, 30 fps gives 3, while 60 fps
// (1.67) and 100 fps (1) both give 2.
int gif_delay(double fps) { return std::max(2, (int)std::lround(100.0 / fps)); }

std::unique_ptr<MovieWriter> open_gif(FILE *file, int width, int height, double fps,
                                      const std::string &recipe)
{
    return std::make_unique<GifWriter>(file, width, height, fps, recipe);
}

} // namespace texhost
