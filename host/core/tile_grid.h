// A tile grid: an image cut into columns x rows tiles of one size, whose
// neighbours share `overlap` pixels (one, the edge, for sizes of 2^n + 1 as
// terrain importers expect), each written to files named by a pattern. It is
// the "tiles" section of a recipe; output/tiles.h builds it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace texhost {

struct TileGrid {
    int width = 0, height = 0;          // "size": the pixels of one tile
    int columns = 1, rows = 1;          // "grid"
    int overlap = -1;                   // pixels neighbours share; below 0: 1 for 2^n + 1, else 0
    std::string name = "{name}_y{Y}_x{X}"; // file name of a tile, without its extension
    bool flip_y = false;                // Y counts rows from the bottom of the image (along +y)
    std::string manifest;               // "": STEM.tiles.json beside the first output

    // The overlap in effect along x and along y.
    int overlap_x() const;
    int overlap_y() const;
    long long image_width_ll() const { return (long long)columns * (width - overlap_x()) + overlap_x(); }
    long long image_height_ll() const { return (long long)rows * (height - overlap_y()) + overlap_y(); }
    int image_width() const { return (int)image_width_ll(); }
    int image_height() const { return (int)image_height_ll(); }
    int count() const { return columns * rows; }

    // Tile `index` (0 to count() - 1, row by row from the top of the image):
    // its column and row in the grid and its pixels in the image.
    struct Tile {
        int index = 0, column = 0, row = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };
    Tile tile(int index) const;
    // The file name of a tile of the output whose file name (without folder
    // and extension) is `stem`: the pattern with {name}, {X}, {Y} (from 0)
    // and {X1}, {Y1} (from 1) put in, numbers with leading zeros to the
    // width of the largest.
    std::string file_stem(const std::string &stem, const Tile &t) const;
};

// The "tiles" section; throws HostError naming the field ("tiles.size: ...").
TileGrid read_tile_grid(const nlohmann::ordered_json &j);
nlohmann::ordered_json tile_grid_to_json(const TileGrid &g);

} // namespace texhost
