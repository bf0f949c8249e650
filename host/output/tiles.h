// Tiled builds: a recipe's image cut into the tiles of its grid. Each tile is
// the window of the whole image it covers, so its pixels are those of one
// render of the image, to the bit, and neighbours join without a seam. Tiles
// are written atomically, as bakes are, under names from the grid's pattern,
// and recorded with the SHA-256 of each file in the manifest beside them; a
// build run again skips every tile whose files still match their record.
#pragma once

#include "output/bake.h"
#include "output/manifest.h"

#include <functional>
#include <string>
#include <vector>

namespace texhost {

// "A-B,C,...": tiles by index (0 to count - 1), sorted, each once; throws
// HostError "--tiles: ..." for anything else.
std::vector<int> parse_tile_selection(const std::string &text, int count);

// A tile build's recipe composed: the image may exceed the limits of one
// bake (each tile is held to them when it is built).
Composed compose_tiles(const Recipe &recipe, PluginSource &plugins, bool outputs_need_paths = true);

// The recipe a file gives `texhost tiles`: a recipe file, or a manifest (the
// recipe it records, its files named from the manifest's folder).
Recipe read_tiles_recipe(const std::string &path);

class TileBuild {
public:
    // `recipe` has a tile grid and `composed` is its composition (the whole image).
    TileBuild(const Recipe &recipe, const Composed &composed);

    const TileGrid &grid() const { return grid_; }
    int count() const { return grid_.count(); }
    const std::string &manifest_path() const { return manifest_.path(); }
    const Composed &composed() const { return composed_; }

    // Tile `index`: the image's recipe through the tile's window, with its files.
    Composed tile(int index) const;
    // The manifest of this build as it starts: every tile pending.
    const Json &fresh_manifest() const { return fresh_; }

    // Makes the outputs' folders and the manifest, or checks the one there,
    // and returns the tiles of `selection` that are to be built: all but
    // those recorded done whose files still have their recorded SHA-256
    // (put in `skipped`). Records found stale are marked pending again.
    std::vector<int> prepare(const std::vector<int> &selection, std::vector<int> &skipped);
    // Renders tile `index` to its files (removing temporaries a killed build
    // left of them) and returns its record, with the SHA-256 of each file.
    // `run` gives the threads, the progress and the cancel flag.
    TileRecord build(const Plugin &plugin, int index, const RenderOptions &run,
                     BakeResult *result = nullptr) const;
    // Writes a tile's record into the manifest.
    void record(const TileRecord &record);

private:
    std::string tile_path(size_t output, const TileGrid::Tile &t) const;
    std::string relative(const std::string &path) const;
    Json canonical_recipe() const;
    Json make_fresh_manifest() const;
    Json tile_entry(int index) const;

    Recipe recipe_;
    Composed composed_;
    TileGrid grid_;
    Manifest manifest_;
    std::string folder_; // the manifest's
    Json fresh_;
};

// A tile's samples in memory, one array per output as its file holds them
// (8 or 16-bit integers, or floats for OpenEXR), for stores other than files.
struct TileSamples {
    std::string name;            // the output's file name without folder and extension
    int channels = 1;
    int bits = 8;                // 8, 16, or 32 for float
    std::vector<uint8_t> u8;
    std::vector<uint16_t> u16;
    std::vector<float> f32;
};
std::vector<TileSamples> tile_samples(const Plugin &plugin, const TileBuild &build, int index,
                                      const RenderOptions &run);

struct TileRunResult {
    std::vector<int> built, skipped;
    std::vector<TileRecord> failed;
    long samples = 0;
    double seconds = 0;
};

// What `texhost tiles` does: prepares the build, then renders each tile to
// build in turn and records it. A tile that fails is recorded as failed and
// the others go on; RenderCancelled ends the run (the tiles done stay done).
// `progress` gets the tile's place in the run, the tiles to build, and the
// rows of that tile done so far and in all.
using TileProgress = std::function<void(int place, int tiles, int rows_done, int rows)>;
TileRunResult run_tiles(const Plugin &plugin, TileBuild &build, const std::vector<int> &selection,
                        const RenderOptions &run, const TileProgress &progress = nullptr);

} // namespace texhost
