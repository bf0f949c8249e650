// A terrain given as a height map: the part of the map a render needs, in
// texture units above the view's centre z. Its pixels are the image's
// pixels: map pixel (column, row) lies under image pixel (column, row).
#pragma once

#include <string>
#include <vector>

namespace texhost {

struct HeightField {
    int map_width = 0, map_height = 0;    // the whole map, = the image's size
    int x0 = 0, y0 = 0, width = 0, height = 0; // the part held, in map pixels
    std::vector<float> h;                 // width x height, row-major, top row first

    // The height at map pixel (column, row), which must lie in the part held.
    float at(int column, int row) const
    {
        return h[(size_t)(row - y0) * (size_t)width + (size_t)(column - x0)];
    }
};

// The part of a map a window of it needs: the window and one pixel around
// it, for the slopes, within the map. Inclusive-exclusive pixel bounds.
struct MapPart {
    int x0, y0, x1, y1;
};
inline MapPart map_part_for(int map_width, int map_height, int x, int y, int width, int height)
{
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    return {clamp(x - 1, 0, map_width), clamp(y - 1, 0, map_height),
            clamp(x + width + 1, 0, map_width), clamp(y + height + 1, 0, map_height)};
}

} // namespace texhost
