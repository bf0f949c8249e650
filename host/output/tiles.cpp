/*
 * Splits a composed recipe into a grid of tile renders and keeps their shared JSON manifest. The
 * constructor settles the manifest's path and computes a fresh manifest once: the canonical
 * recipe, the pixel-to-texture-space mapping, the grid layout and a pending entry per tile with
 * its expected files. prepare makes the folders and, under the manifest's lock, decides which
 * selected tiles to build by checking status, file lists and checksums on disk. build bakes one
 * tile and checksums what it wrote, and record stores a TileRecord in that tile's entry. The file
 * also parses --tiles selections and reads recipes back from manifests.
 */
#include "output/tiles.h"

#include "core/text.h"
#include "output/exr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <glob.h>

namespace fs = std::filesystem;

namespace texhost {

namespace {

// Only digits are allowed, so negatives cannot occur. At most 9 digits keeps std::stoi within int.
int index_of(const std::string &text, int count)
{
    const std::string t = trim(text);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9)
        throw HostError("--tiles needs indices such as 0-3,7, not \"" + one_line(text) + "\"");
    const int i = std::stoi(t);
    // With 16 tiles, "16" is refused and "15" is the last valid index.
    if (i >= count)
        throw HostError("--tiles: tile " + t + " does not exist (the grid has " +
                        std::to_string(count) + " tiles, 0 to " + std::to_string(count - 1) + ")");
    return i;
}

std::string absolute_text(const std::string &path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // If the path cannot be made absolute it is returned as given.
    return ec ? path : p.lexically_normal().string();
}

// The recipe's output i without its place: what it is and how it is stored.
Json output_json(const OutputSpec &o)
{
    // bits is written only for PNG and compression only for EXR, the only formats where they
    // apply.
    Json j;
    j["kind"] = kind_name(o.kind);
    j["format"] = format_name(o.file_format());
    if (o.file_format() == FileFormat::png)
        j["bits"] = o.bits;
    else if (o.file_format() == FileFormat::exr)
        j["compression"] = compression_name(o.compression);
    return j;
}

// The texture-space x, y of the centre of image pixel (column, row), as
// the renderer computes it (as doubles, before the texture coordinate's
// rounding to float).
void pixel_xy(const View &v, double column, double row, double &x, double &y)
{
    // p is the size of one pixel, taken from the longer side. With extent 2 and a 200 x 100 image,
    // p = 0.01, and pixel (0, 0) has x = cx - 0.995 and y = cy + 0.495.
    const double p = v.extent / std::max(v.image_width(), v.image_height());
    x = v.center[0] + (column + 0.5 - v.image_width() * 0.5) * p;
    y = v.center[1] + (v.image_height() * 0.5 - row - 0.5) * p;
}

void remove_stale_temporaries(const std::string &path)
{
    glob_t g;
    // Matches only names with exactly six characters after ".tmp-".
    const std::string pattern = path + ".tmp-??????";
    if (glob(pattern.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++)
            std::remove(g.gl_pathv[i]);
    globfree(&g);
}

// A record of the manifest's tile entry: status, files, checksums, error.
void apply_record(Json &entry, const TileRecord &r)
{
    // Only the record's status, files and error go into the entry, so index, X, Y, pixels and
    // center stay as they were.
    const Json j = tile_record_json(r);
    entry["status"] = j["status"];
    entry["files"] = j["files"];
    // A record without an error removes any earlier failure message from the entry.
    if (j.contains("error"))
        entry["error"] = j["error"];
    else
        entry.erase("error");
}

} // namespace

// Parts are split at commas and are either single indices or a-b ranges. The result is sorted and
// deduplicated: "7,0-3,2" gives 0, 1, 2, 3, 7.
std::vector<int> parse_tile_selection(const std::string &text, int count)
{
    std::vector<int> out;
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // An empty part, from empty text, ",," or a trailing comma, throws in index_of. So do "3-"
        // and "1-2-3", whose second half is not a number.
        const size_t dash = part.find('-');
        const int a = index_of(part.substr(0, dash), count);
        const int b = dash == std::string::npos ? a : index_of(part.substr(dash + 1), count);
        if (b < a)
            throw HostError("--tiles: \"" + one_line(part) + "\" runs backwards");
        for (int i = a; i <= b; i++)
            out.push_back(i);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Recipe read_tiles_recipe(const std::string &path)
{
    // Accepts either a recipe file or a tile manifest. Text that is not JSON, or a JSON document
    // without "texhost_tiles", is read as a recipe.
    const std::string text = read_text_file(path, "recipe");
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const Json::exception &) {
        return read_recipe_file(path); // its own message says where
    }
    if (!doc.is_object() || !doc.contains("texhost_tiles"))
        return read_recipe_file(path);
    Recipe r;
    try {
        r = recipe_from_json(doc.value("recipe", Json()));
    } catch (const HostError &e) {
        // The "recipe." prefix tells where in the manifest the bad field sits.
        throw HostError(path + ": recipe." + e.what());
    }
    // canonical_recipe stores paths relative to the manifest's folder, so they are rebased onto
    // that folder here.
    rebase_paths(r, folder_of(path));
    if (!r.tiles)
        throw HostError(path + ": its recipe has no tile grid");
    // A build started from a manifest goes on writing to that same file.
    r.tiles->manifest = path;
    return r;
}

// manifest_ starts with an empty path because Manifest has no default constructor. The real path
// is assigned below.
TileBuild::TileBuild(const Recipe &recipe, const Composed &composed)
    : recipe_(recipe), composed_(composed), grid_(recipe.tiles.value()), manifest_("")
{
    if (composed_.outputs.empty())
        throw HostError("outputs: a tile build needs at least one output");
    // A grid_width above 0 means the recipe already set a window, which would clash with the
    // per-tile windows.
    if (composed_.view.grid_width > 0)
        throw HostError("view.window: a tile build makes its own windows");
    std::string m = grid_.manifest;
    if (m.empty()) {
        const fs::path first(composed_.outputs[0].path);
        // With no manifest named, the first output "out/terrain.png" gives
        // "out/terrain.tiles.json".
        m = (first.parent_path() / (first.stem().string() + ".tiles.json")).string();
    }
    manifest_ = Manifest(m);
    // folder_ is absolute so that relative() gives the same paths whatever the working folder.
    folder_ = folder_of(absolute_text(m));
    // Computed once. prepare compares against it and record passes it on to Manifest::update.
    fresh_ = make_fresh_manifest();
}

std::string TileBuild::tile_path(size_t output, const TileGrid::Tile &t) const
{
    const fs::path p(composed_.outputs.at(output).path);
    // Only the stem changes: "out/a.png" becomes out/ plus grid_.file_stem("a", t) plus ".png".
    return (p.parent_path() / (grid_.file_stem(p.stem().string(), t) + p.extension().string())).string();
}

std::string TileBuild::relative(const std::string &path) const
{
    return fs::path(absolute_text(path)).lexically_relative(folder_).string();
}

Composed TileBuild::tile(int index) const
{
    const TileGrid::Tile t = grid_.tile(index);
    Composed c = composed_;
    // The tile renders as a window: grid_x and grid_y place it in the full image of grid_width x
    // grid_height, while width and height become the tile's own size.
    c.view.grid_x = t.x;
    c.view.grid_y = t.y;
    c.view.grid_width = composed_.view.width;
    c.view.grid_height = composed_.view.height;
    c.view.width = t.width;
    c.view.height = t.height;
    for (size_t i = 0; i < c.outputs.size(); i++)
        c.outputs[i].path = tile_path(i, t);
    return c;
}

Json TileBuild::canonical_recipe() const
{
    // The outputs are rewritten with paths relative to the manifest. The manifest path is dropped
    // from the grid, so the recipe compares equal wherever the manifest is found.
    Json doc = file_recipe(composed_, 0);
    Json outs = Json::array();
    for (const OutputSpec &o : composed_.outputs) {
        Json j;
        j["path"] = relative(o.path);
        j.update(output_json(o));
        outs.push_back(j);
    }
    doc["outputs"] = outs;
    Json grid = tile_grid_to_json(grid_);
    grid.erase("manifest");
    doc["tiles"] = grid;
    return doc;
}

namespace {

Json pixels_section(const View &v)
{
    double x0, y0;
    pixel_xy(v, 0, 0, x0, y0);
    return {{"formula", "pixel (column, row) of the W x H image samples x = cx + (column + 0.5 - W/2) * p, "
                        "y = cy + (H/2 - row - 0.5) * p, p = extent / max(W, H); row 0 is the top row, "
                        "rows go down the image and y up"},
            {"center", {v.center[0], v.center[1], v.center[2]}},
            {"extent", v.extent},
            {"pixel_size", v.extent / std::max(v.width, v.height)},
            {"first_pixel", {x0, y0}}};
}

Json grid_section(const TileGrid &g)
{
    return {{"tile_size", {g.width, g.height}},
            {"grid", {g.columns, g.rows}},
            {"overlap", {g.overlap_x(), g.overlap_y()}},
            {"step", {g.width - g.overlap_x(), g.height - g.overlap_y()}},
            {"name", g.name},
            {"flip_y", g.flip_y},
            {"index", "row * columns + column, row 0 at the top of the image"}};
}

} // namespace

// What the manifest says of tile i before it is built.
Json TileBuild::tile_entry(int i) const
{
    const TileGrid::Tile t = grid_.tile(i);
    double cx0, cy0, cx1, cy1; // the texture-space corners of its pixels
    // pixel_xy adds 0.5, so column t.x - 0.5 lands on the left edge of the tile's first pixel, and
    // t.x + t.width - 0.5 on the right edge of its last. The same holds for rows.
    pixel_xy(composed_.view, t.x - 0.5, t.y - 0.5, cx0, cy0);
    pixel_xy(composed_.view, t.x + t.width - 0.5, t.y + t.height - 0.5, cx1, cy1);
    Json e;
    e["index"] = i;
    e["X"] = t.column;
    // With flip_y, Y counts rows from the bottom: in a 4-row grid, row 0 becomes Y 3.
    e["Y"] = grid_.flip_y ? grid_.rows - 1 - t.row : t.row;
    e["pixels"] = {t.x, t.y, t.width, t.height};
    e["center"] = {(cx0 + cx1) * 0.5, (cy0 + cy1) * 0.5};
    TileRecord r;
    r.index = i;
    for (size_t k = 0; k < composed_.outputs.size(); k++)
        r.files.push_back(relative(tile_path(k, t)));
    // A default TileRecord adds the pending status and the expected file list, with no checksums.
    e.update(tile_record_json(r));
    return e;
}

Json TileBuild::make_fresh_manifest() const
{
    const View &v = composed_.view;
    Json m;
    m["texhost_tiles"] = manifest_version;
    m["software"] = std::string("texhost ") + texhost_version;
    m["recipe"] = canonical_recipe();
    m["image"] = {{"size", {v.width, v.height}}};
    m["pixels"] = pixels_section(v);
    m["grid"] = grid_section(grid_);
    Json outs = Json::array();
    for (const OutputSpec &spec : composed_.outputs) {
        // The names of its tiles: the pattern with {name} put in.
        const fs::path p(spec.path);
        std::string names = grid_.name;
        // Every occurrence of {name} is replaced by the output's stem, which contains no "{name}",
        // so the loop ends.
        for (size_t at; (at = names.find("{name}")) != std::string::npos;)
            names.replace(at, 6, p.stem().string());
        Json o = output_json(spec);
        o["files"] = relative((p.parent_path() / (names + p.extension().string())).string());
        outs.push_back(o);
    }
    m["outputs"] = outs;
    Json tiles = Json::array();
    for (int i = 0; i < count(); i++)
        tiles.push_back(tile_entry(i));
    m["tiles"] = tiles;
    return m;
}

std::vector<int> TileBuild::prepare(const std::vector<int> &selection, std::vector<int> &skipped)
{
    for (const OutputSpec &o : composed_.outputs) {
        const fs::path folder = fs::path(o.path).parent_path();
        std::error_code ec;
        // create_directories returns false both for a folder that already exists and on failure;
        // only a set error code means failure.
        if (!folder.empty() && !fs::create_directories(folder, ec) && ec)
            throw HostError("cannot make the folder \"" + folder.string() + "\": " + ec.message());
    }
    std::error_code ec;
    // The manifest's folder is made as well, and its error is not checked here.
    fs::create_directories(folder_, ec);
    std::vector<int> todo;
    skipped.clear();
    const Json &fresh = fresh_;
    // The decision runs under the manifest's lock, so processes sharing the grid see each other's
    // statuses.
    manifest_.update(fresh, [&](Json &doc) {
        // A manifest with the same recipe but a different number of entries cannot be matched tile
        // by tile.
        if (doc["tiles"].size() != (size_t)count())
            throw HostError("\"" + manifest_path() + "\" does not list this grid's tiles");
        bool changed = false;
        for (int i : selection) {
            Json &entry = doc["tiles"][i];
            TileRecord r = tile_record_from_json(entry);
            const TileRecord expected = tile_record_from_json(fresh["tiles"][i]);
            // A tile counts as intact only if it is done, lists the expected files, and every
            // file's current checksum equals a recorded, non-empty one.
            bool intact = r.status == "done" && r.files == expected.files;
            for (size_t k = 0; intact && k < r.files.size(); k++)
                intact = !r.sha256[k].empty() &&
                         sha256_of_file((fs::path(folder_) / r.files[k]).string()) == r.sha256[k];
            if (intact) {
                skipped.push_back(i);
                continue;
            }
            todo.push_back(i);
            // Done but damaged, or failed, entries are reset to the fresh pending entry. Pending
            // ones are left alone, so they cause no write.
            if (r.status != "pending") {
                apply_record(entry, expected);
                changed = true;
            }
        }
        // The manifest is rewritten only when some entry was reset.
        return changed;
    });
    return todo;
}

TileRecord TileBuild::build(const Plugin &plugin, int index, const RenderOptions &run,
                            BakeResult *result) const
{
    Composed c = tile(index);
    c.options.threads = run.threads;
    c.options.progress = run.progress;
    c.options.cancel = run.cancel;
    // Leftover temporary files from interrupted writes of the same outputs are removed before
    // baking.
    for (const OutputSpec &o : c.outputs)
        remove_stale_temporaries(o.path);
    BakeResult b = bake(plugin, c);
    if (result)
        *result = b;
    TileRecord r;
    r.index = index;
    r.status = "done";
    for (const OutputSpec &o : c.outputs) {
        r.files.push_back(relative(o.path));
        // The checksum is taken by reading back what bake wrote. An unreadable file gives "" and
        // fails the tile.
        const std::string sum = sha256_of_file(o.path);
        if (sum.empty())
            throw HostError("cannot read \"" + o.path + "\" back to check it");
        r.sha256.push_back(sum);
    }
    return r;
}

void TileBuild::record(const TileRecord &r)
{
    if (r.index < 0 || r.index >= count())
        throw HostError("tile " + std::to_string(r.index) + " does not exist");
    // The manifest is read again under the lock and only this tile's entry changes, so entries
    // other processes recorded meanwhile are kept.
    manifest_.update(fresh_, [&](Json &doc) {
        apply_record(doc["tiles"][r.index], r);
        return true;
    });
}

} // namespace texhost
