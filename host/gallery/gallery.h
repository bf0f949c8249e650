// The gallery: a list of recipes rendered as PNG swatches, one labelled
// contact sheet and an index.html that shows the swatches beside the
// plug-ins' widget tables. The list is every plug-in of a folder with its
// defaults, once per sub-type, and with each of its presets, then the
// recipes of any recipe files given.
#pragma once

#include "core/recipe.h"

#include <functional>
#include <string>
#include <vector>

namespace texhost {

struct GalleryOptions {
    std::string plugin_dir;
    std::string outdir;
    int size = 128;        // swatch side in pixels
    double extent = 4.0;   // texture-space side of each swatch
    int threads = 0;       // 0: every core
    Shape shape = Shape::plane;
    // JSON lists of recipes, each with "name" (its file name without ".png")
    // and "caption" beside the recipe's fields, or beside "recipe": the name
    // of a recipe file, taken from the list's folder.
    std::vector<std::string> recipe_files;
};

// One entry of the gallery: what to render and how to show it.
struct GalleryItem {
    Recipe recipe;
    std::string file;      // PNG file name inside outdir
    std::string plugin;    // display name
    std::string library;   // file name of the plug-in
    std::string subtype;   // "" for a plug-in without sub-types
    std::string preset;    // "" for the defaults
    std::string caption;
    bool terrain_if_flat = false; // a flat slice that varies along z is shown on the height field
};

struct GalleryResult {
    std::vector<GalleryItem> swatches;
    std::vector<std::string> files;     // every file written, inside outdir
    std::vector<std::string> problems;  // one line per plug-in that could not be shown
    int plugins = 0;                    // plug-ins shown
};

// File name of a swatch: the library's name without ".so", then the
// sub-type's name in lower case with '_' for anything but letters and digits.
std::string swatch_file_name(const std::string &library, const std::string &subtype);

// File name of a preset's swatch: "vamorela_preset_stone_floor.png".
std::string preset_swatch_file_name(const std::string &library, const std::string &preset);

// The recipes of a gallery recipe file (see GalleryOptions::recipe_files).
std::vector<GalleryItem> read_gallery_recipes(const std::string &path);

// Throws HostError when the folder cannot be made or written or no plug-in is
// found; a plug-in that fails to load is reported in `problems` and skipped.
// `note` receives a line per swatch as it is written (may be empty).
GalleryResult make_gallery(const GalleryOptions &options,
                           const std::function<void(const std::string &)> &note);

} // namespace texhost
