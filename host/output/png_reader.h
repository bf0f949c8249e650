// libpng's reading structures for the files the host reads back (its own
// recipes, height maps): released however the reading ends.
#pragma once

#include <cstdio>
#include <png.h>

namespace texhost {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE *file = nullptr;
    char message[256] = "";
    ~PngReader()
    {
        png_destroy_read_struct(&png, &info, nullptr);
        if (file)
            std::fclose(file);
    }
};

// libpng's error callback: keeps the message and jumps back to the reader.
inline void on_read_error(png_structp png, png_const_charp msg)
{
    auto *r = static_cast<PngReader *>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

} // namespace texhost
