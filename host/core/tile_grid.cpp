// The "tiles" section of a recipe: reading and checking it, where each tile
// lies in the image and what its files are called.
#include "core/tile_grid.h"

#include "core/recipe_fields.h"

namespace texhost {

using namespace recipe_fields;

namespace {

// True when size - 1 is a power of two, the sides of 2^n + 1: for 2049, 2048 & 2047 is 0; for
// 2050, 2049 & 2048 is 2048. The bound of 3 rejects 1 and 2, which the bit test alone would
// accept.
bool two_to_the_n_plus_one(int size) { return size >= 3 && ((size - 1) & (size - 2)) == 0; }

// An overlap of 0 or more is kept as given; below 0 it becomes 1 for 2^n + 1 sides, else 0.
// Overlap -1 gives 1 for 2049 and 0 for 512.
int effective_overlap(int overlap, int size)
{
    return overlap >= 0 ? overlap : two_to_the_n_plus_one(size) ? 1 : 0;
}

// Decimal digits of a value of 0 or more; 0 counts as one digit.
int digits(int n)
{
    int d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

// Pads `value` with zeros to the digit count of `largest`, so every number along an axis has one
// width: 7 with largest 12 gives "07". A value longer than `largest` gets no padding.
std::string padded(int value, int largest)
{
    std::string s = std::to_string(value);
    return std::string(std::max(0, digits(largest) - (int)s.size()), '0') + s;
}

const char *const name_tokens[] = {"{name}", "{X}", "{Y}", "{X1}", "{Y1}"};

// A pattern with only the tokens above, which names each tile apart.
void check_pattern(const std::string &p, const TileGrid &g)
{
    if (p.empty())
        bad("tiles.name", "needs a pattern such as \"{name}_y{Y}_x{X}\"");
    if (p.find('/') != std::string::npos || p.find('\\') != std::string::npos)
        bad("tiles.name", "names files in the outputs' folder: no '/' in \"" + p + "\"");
    // Each '{' must open one of the known tokens; text outside braces is free. "{X1}" is matched
    // whole, so "{X}" taking its prefix does no harm.
    for (size_t at = p.find('{'); at != std::string::npos; at = p.find('{', at + 1)) {
        bool known = false;
        for (const char *t : name_tokens)
            known = known || p.compare(at, std::string(t).size(), t) == 0;
        if (!known)
            bad("tiles.name", "\"" + p + "\": the tokens are {name}, {X}, {Y}, {X1} and {Y1}");
    }
    auto has = [&](const char *a, const char *b) {
        return p.find(a) != std::string::npos || p.find(b) != std::string::npos;
    };
    // A grid with more than one column needs {X} or {X1}, and one with more than one row needs {Y}
    // or {Y1}; a single column or row may leave its token out.
    if ((g.columns > 1 && !has("{X}", "{X1}")) || (g.rows > 1 && !has("{Y}", "{Y1}")))
        bad("tiles.name", "\"" + p + "\" gives two tiles one name: it needs {X} and {Y}");
}

// "[x, y]" gives each side; a single number gives both. Each goes through whole_of with the range
// lo to hi.
void read_pair(const Json &v, const std::string &field, int lo, int hi, int &a, int &b)
{
    if (v.is_array() && v.size() == 2) {
        a = whole_of(v[0], field, lo, hi);
        b = whole_of(v[1], field, lo, hi);
    } else if (v.is_number()) {
        a = b = whole_of(v, field, lo, hi);
    } else {
        bad(field, "needs a number or [x, y]");
    }
}

} // namespace

int TileGrid::overlap_x() const { return effective_overlap(overlap, width); }
int TileGrid::overlap_y() const { return effective_overlap(overlap, height); }

// Row by row: the step between tile origins is the side minus the overlap, so neighbours share
// that many pixels. With width 2049 and overlap -1, overlap_x is 1, and column 2 starts at x = 2 *
// 2048 = 4096.
TileGrid::Tile TileGrid::tile(int index) const
{
    Tile t;
    t.index = index;
    t.column = index % columns;
    t.row = index / columns;
    t.x = t.column * (width - overlap_x());
    t.y = t.row * (height - overlap_y());
    t.width = width;
    t.height = height;
    return t;
}

std::string TileGrid::file_stem(const std::string &stem, const Tile &t) const
{
    // With flip_y, Y counts from the bottom: in a grid of 4 rows, row 0 gets Y 3.
    const int y = flip_y ? rows - 1 - t.row : t.row;
    // {X} is padded to the width of columns - 1, {X1} to the width of columns. With 10 columns,
    // {X} runs "0" to "9" and {X1} runs "01" to "10".
    const std::pair<const char *, std::string> values[] = {
        {"{name}", stem},
        {"{X}", padded(t.column, columns - 1)},
        {"{Y}", padded(y, rows - 1)},
        {"{X1}", padded(t.column + 1, columns)},
        {"{Y1}", padded(y + 1, rows)}};
    std::string out;
    // At each position the first token that matches is put in and skipped; any other character is
    // copied as it stands.
    for (size_t at = 0; at < name.size();) {
        bool done = false;
        for (const auto &v : values) {
            const std::string token = v.first;
            if (name.compare(at, token.size(), token) == 0) {
                out += v.second;
                at += token.size();
                done = true;
                break;
            }
        }
        if (!done)
            out += name[at++];
    }
    return out;
}

TileGrid read_tile_grid(const Json &j)
{
    // Size is read before overlap and grid before name, because the overlap check needs the tile
    // sides and check_pattern needs columns and rows.
    check_fields(j, "tiles", {"size", "grid", "overlap", "name", "flip_y", "manifest"});
    TileGrid g;
    if (!j.contains("size"))
        bad("tiles.size", "missing: the pixels of one tile, such as 2049 or [512, 256]");
    read_pair(j["size"], "tiles.size", 1, 32768, g.width, g.height);
    if (j.contains("grid"))
        read_pair(j["grid"], "tiles.grid", 1, 65536, g.columns, g.rows);
    if (j.contains("overlap")) {
        g.overlap = whole_of(j["overlap"], "tiles.overlap", 0, 32767);
        if (g.overlap >= g.width || g.overlap >= g.height)
            bad("tiles.overlap", "must be smaller than a tile (" + std::to_string(g.overlap) + ")");
    }
    if (j.contains("name"))
        g.name = text_of(j["name"], "tiles.name");
    check_pattern(g.name, g);
    if (j.contains("flip_y"))
        g.flip_y = bool_of(j["flip_y"], "tiles.flip_y");
    if (j.contains("manifest"))
        g.manifest = text_of(j["manifest"], "tiles.manifest");
    // Done in long long, after the overlap, since image_width_ll uses the effective overlap. 65536
    // columns of 32768 pixels would overflow an int.
    if (g.image_width_ll() > (1 << 30) || g.image_height_ll() > (1 << 30))
        bad("tiles.grid", "makes an image wider or higher than 2^30 pixels");
    // Keeping the tile count at 2^24 or less lets count() multiply in int.
    if ((long long)g.columns * g.rows > (1 << 24))
        bad("tiles.grid", "has more than 2^24 tiles");
    return g;
}

Json tile_grid_to_json(const TileGrid &g)
{
    Json j;
    // A square size is written as one number. Overlap is written only when set, so the automatic
    // rule survives a round trip; flip_y and manifest are written only when they differ from the
    // defaults.
    j["size"] = g.width == g.height ? Json(g.width) : Json::array({g.width, g.height});
    j["grid"] = {g.columns, g.rows};
    if (g.overlap >= 0)
        j["overlap"] = g.overlap;
    j["name"] = g.name;
    if (g.flip_y)
        j["flip_y"] = true;
    if (!g.manifest.empty())
        j["manifest"] = g.manifest;
    return j;
}

} // namespace texhost
