// The gallery's pages: the contact sheet and index.html.
#pragma once

#include "gallery/gallery.h"

#include <cstdint>
#include <string>
#include <vector>

namespace texhost {

// A swatch as shown: its entry and its 8-bit RGB pixels.
struct Shown {
    GalleryItem swatch;
    std::vector<uint8_t> pixels;
};

// One plug-in's section of index.html.
struct PluginPage {
    std::string name, library;
    int version = 0;
    bool reentrant = false;
    std::vector<Widget> widgets;
    std::vector<std::string> files, captions;
};

// A grid of swatches with the plug-in's name and the sub-type's (or
// preset's, or the recipe's) name under each, as an 8-bit RGB PNG.
void write_contact_sheet(const std::string &path, const std::vector<Shown> &shown, int size);

// The page of every swatch, grouped by plug-in, with each plug-in's widget table.
void write_index(const std::string &path, const GalleryOptions &o,
                 const std::vector<PluginPage> &pages);

} // namespace texhost
