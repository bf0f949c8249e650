// The command line: one table of commands and one of options drive the
// parsing, `texhost --help` and the manual page alike. A render's flags
// translate into a Recipe; the rest are the command line's own.
#pragma once

#include "core/recipe.h"

#include <optional>
#include <string>
#include <vector>

namespace texhost {

// A mistake in the command line itself: exit status 2.
struct UsageError : HostError {
    using HostError::HostError;
};

enum Command : unsigned {
    cmd_info = 1,
    cmd_render = 2,
    cmd_gallery = 4,
    cmd_plugins = 8,
    cmd_serve = 16,
    cmd_animate = 32,
    cmd_tiles = 64,
    cmd_ramps = 128,
};
// The commands that render a recipe: they take the same flags.
constexpr unsigned cmd_image = cmd_render | cmd_animate;

// Everything a command line says.
struct CommandLine {
    Command command = cmd_render;
    std::vector<std::string> positional;
    std::string plugin_dir;
    bool quiet = false;

    // render: the recipe the flags make, and what the command line does beside it.
    Recipe recipe;
    std::string recipe_file, recipe_image; // --recipe, --recipe-from
    std::string material_file;             // --material
    bool list = false, print_recipe = false;
    std::string save_params;
    // Outputs named by flags, merged into the recipe's outputs (see finish_render).
    std::string output, normal_map, pack, heights;
    // A material's channels (docs/materials.md), each a file.
    std::string albedo, roughness, lit;
    std::vector<std::pair<std::string, std::string>> masks; // layer ("": the first), file
    std::string packing;
    std::optional<NormalGreen> green;
    std::vector<std::string> more_outputs; // animate: -o again
    std::optional<int> bits;
    std::optional<FileFormat> format;
    std::optional<ExrCompression> exr_compression;
    bool size_given = false;

    // tiles: changes to the recipe's grid, and what to build of it
    std::optional<std::pair<int, int>> tile_size, tile_grid;
    std::optional<int> overlap;
    std::optional<std::string> tile_name, manifest;
    bool flip_y = false;
    std::string tile_selection;
    bool json = false;

    // gallery
    int swatch_size = 128;
    double extent = 4.0;
    int threads = 0;
    std::optional<Shape> shape;
    std::vector<std::string> gallery_recipes;

    // serve
    int port = 8765;
    std::string host = "127.0.0.1";
    bool open_browser = false;
    double render_timeout = 60;
    double client_timeout = 10;
    int render_processes = 2;
};

// Parses the words after the command name. Throws UsageError for a flag the
// command does not take, a missing or malformed value; a render's base
// recipe (--recipe, --recipe-from) is read first and the flags go on top.
CommandLine parse_command_line(const std::string &command, const std::vector<std::string> &args);

// The usage text of `texhost --help`, and the manual page (roff), both
// from the tables.
std::string usage_text();
std::string man_page();

} // namespace texhost
