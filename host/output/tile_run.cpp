// Running a tile build: in turn in one process (texhost tiles), or a tile's
// samples in memory for stores other than files.
#include "output/tiles.h"

#include "core/text.h"
#include "output/heightmap.h"
#include "output/pixels.h"

#include <chrono>
#include <filesystem>

namespace texhost {


// The size limits are raised far beyond any real image, so a large grid's full size is not refused
// when it is composed.
Composed compose_tiles(const Recipe &recipe, PluginSource &plugins, bool outputs_need_paths)
{
    RenderLimits limits;
    limits.max_side = 1 << 30;
    limits.max_pixels = 1LL << 60;
    limits.outputs_need_paths = outputs_need_paths;
    if (!recipe.tiles)
        throw HostError("tiles: missing: the recipe has no tile grid");
    Composed c = compose(recipe, plugins, limits);
    // A composed material is refused, because a tile build writes only the intensity, heights and
    // mask of one texture.
    if (c.material)
        throw HostError("tiles: a tile grid is built of one texture's intensity, heights and mask; "
                        "a material or a ramp renders a part at a time with texhost render and "
                        "view.window");
    return c;
}

// Renders one tile in memory and turns each of the build's outputs into samples, in the outputs'
// order. Nothing is written to disk.
std::vector<TileSamples> tile_samples(const Plugin &plugin, const TileBuild &build, int index,
                                      const RenderOptions &run)
{
    Composed c = build.tile(index);
    RenderOptions ro = render_options_for(c);
    ro.threads = run.threads;
    ro.cancel = run.cancel;
    notify_changes(plugin, c);
    const View view = with_heights(c.view);
    const Rendering r = render(plugin, c.block, view, ro);
    std::vector<TileSamples> out;
    for (const OutputSpec &o : c.outputs) {
        TileSamples s;
        // The name comes from the whole build's output path, not the tile's. out.size() equals
        // this output's position, because exactly one entry is pushed per output.
        s.name = std::filesystem::path(build.composed().outputs[out.size()].path).stem().string();
        const FileFormat f = o.file_format();
        // The first matching case wins: normal gives 8-bit RGB; packed gives 4 channels at 8 or 16
        // bits; EXR keeps the float plane; r16 or 16 bits gives one 16-bit channel; anything else
        // gives one 8-bit channel.
        if (o.kind == OutputKind::normal) {
            s.channels = 3;
            s.u8 = normal_map_pixels(r);
        } else if (o.kind == OutputKind::packed) {
            s.channels = 4;
            s.bits = o.bits;
            if (o.bits == 16)
                s.u16 = packed16_pixels(r);
            else
                s.u8 = packed8_pixels(r);
        } else if (f == FileFormat::exr) {
            s.bits = 32;
            s.f32 = channel_plane(r, o.kind);
        } else if (f == FileFormat::r16 || o.bits == 16) {
            s.bits = 16;
            // The view's terrain relief scales heights into [0, 1] before quantising.
            s.u16 = channel16_pixels(r, o.kind, terrain_relief(view));
        } else {
            s.u8 = channel8_pixels(r, o.kind);
        }
        out.push_back(std::move(s));
    }
    return out;
}

TileRunResult run_tiles(const Plugin &plugin, TileBuild &build, const std::vector<int> &selection,
                        const RenderOptions &run, const TileProgress &progress)
{
    TileRunResult out;
    const auto start = std::chrono::steady_clock::now();
    // prepare returns the selected tiles that still need building and fills out.skipped with those
    // already intact on disk.
    const std::vector<int> todo = build.prepare(selection, out.skipped);
    for (size_t place = 0; place < todo.size(); place++) {
        const int index = todo[place];
        RenderOptions ro = run;
        // place is captured by reference, which holds because the callback is used only during
        // this iteration's build.
        if (progress)
            ro.progress = [&](int done, int rows) { progress((int)place, (int)todo.size(), done, rows); };
        try {
            BakeResult b;
            TileRecord r = build.build(plugin, index, ro, &b);
            build.record(r);
            out.samples += b.samples;
            out.built.push_back(index);
        } catch (const RenderCancelled &) {
            throw;
        } catch (const HostError &e) {
            // A failure record starts from the fresh entry, so it lists the expected files with no
            // checksums, plus the error on one line.
            TileRecord f = tile_record_from_json(build.fresh_manifest()["tiles"][index]);
            f.status = "failed";
            f.error = one_line(e.what());
            build.record(f);
            out.failed.push_back(f);
        }
    }
    // The elapsed time covers prepare as well as every tile.
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

} // namespace texhost
