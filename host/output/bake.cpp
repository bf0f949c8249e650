/*
 * Renders a composed recipe band by band and streams each band to its output files, or encodes one
 * PNG output in memory. bake chooses the region renderer, either one plug-in's texture or a
 * material's layers, and passes it to bake_bands. bake_bands opens every output first, then
 * alternates two band buffers: one band renders while per-file async tasks write the other, each
 * file taking its bands in order. Files are committed only after every write and finish has
 * succeeded. encode_bands and encode_rendering fill a PngWriter's byte vector instead. write_image
 * writes a whole image already rendered, and recipe_from_image reads back the recipe that a file
 * carries.
 */
#include "output/bake.h"

#include "core/frames.h"
#include "core/material_render.h"
#include "output/bake_files.h"
#include "output/channel_pixels.h"
#include "output/exr.h"
#include "output/heightmap.h"
#include "output/png.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace texhost {

namespace {

// One frame of an animation, or none.
const Animation *animation_of(const Composed &c)
{
    // A negative frame means the whole animation, which is not rendered here, so it is treated as
    // no frame.
    return c.animation && c.animation->frame >= 0 ? &*c.animation : nullptr;
}

bool bump_is_on(const Composed &c)
{
    if (c.material)
        return true; // the layers' bump vectors, summed
    // A plug-in without a "BumpMap" widget, or with it set to 0, keeps no bump vector.
    int i = c.plugin->find_widget("BumpMap");
    return i >= 0 && c.block.get_int(i) != 0;
}

} // namespace

// What the render must keep for the outputs: normals, the bump vector.
RenderOptions render_options_for(const Composed &c)
{
    RenderOptions ro = c.options;
    for (const OutputSpec &o : c.outputs) {
        // Each flag is ORed over all the outputs, because they share one render. A single picture
        // output turns on normal maps for all of them.
        ro.normal_map = ro.normal_map || is_picture(o.kind);
        ro.bump = ro.bump || (o.kind == OutputKind::intensity && o.file_format() == FileFormat::exr &&
                              bump_is_on(c));
        // On the plane, a height is a material's (core/material_render.h).
        ro.heights = ro.heights || (o.kind == OutputKind::height && c.view.shape == Shape::terrain);
        ro.mask = ro.mask || o.kind == OutputKind::mask;
    }
    return ro;
}

namespace {

RenderOptions options_for(const Composed &c) { return render_options_for(c); }

// The writes still running; the first failure among them, if any, is
// rethrown by wait().
struct Pending {
    std::vector<std::shared_future<void>> writes;
    void wait()
    {
        // Swapping empties `writes` first, so after a rethrow nothing is waited on twice and the
        // slot is ready for the next band.
        std::vector<std::shared_future<void>> all;
        all.swap(writes);
        std::exception_ptr first;
        // Every future is waited on even after a failure, so that no task is still reading the
        // band when it is reused or destroyed.
        for (auto &f : all) {
            try {
                f.get();
            } catch (...) {
                if (!first)
                    first = std::current_exception();
            }
        }
        if (first)
            std::rethrow_exception(first);
    }
};

bool is_cancel(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const RenderCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Each file writes `band` on a thread of its own, after its previous band.
void queue_writes(const std::vector<std::unique_ptr<Output>> &files, const Rendering &band, int first,
                  std::atomic<bool> &write_failed, std::vector<std::shared_future<void>> &last,
                  Pending &pending)
{
    for (size_t i = 0; i < files.size(); i++) {
        Output *out = files[i].get();
        // Chaining on the file's previous future keeps each file's bands in order, while different
        // files write in parallel.
        std::shared_future<void> before = last[i];
        // The band is captured by reference, so its buffer must not be reused until this slot's
        // Pending has been waited on.
        last[i] = std::async(std::launch::async, [out, before, &band, first, &write_failed]() {
                      if (before.valid())
                          before.get();
                      try {
                          out->write_band(band, first);
                      } catch (...) {
                          // Raising the flag makes the render stop at its next row instead of
                          // finishing a band no one will write.
                          write_failed = true;
                          throw;
                      }
                  }).share();
        pending.writes.push_back(last[i]);
    }
}

// Once every write is over: a failed write is the reason the render
// stopped, so it is reported rather than the stop.
std::exception_ptr first_failure(std::exception_ptr first, Pending (&pending)[2])
{
    for (Pending &p : pending) {
        try {
            p.wait();
        } catch (...) {
            // Only a cancellation is replaced, because a failed write is what raised the stop. Any
            // other first error is kept.
            if (is_cancel(first))
                first = std::current_exception();
        }
    }
    return first;
}

BakeResult bake_bands(const Plugin &plugin, const Composed &composed, int band_rows,
                      const RegionRenderer &region, const std::function<void()> &notify)
{
    if (composed.outputs.empty())
        throw HostError("a bake needs at least one output file");
    const RenderOptions &options = composed.options;
    const RenderOptions ro = options_for(composed);
    // The height map first: a missing or wrong one fails before any file is made.
    const View view = with_heights(composed.view);
    check_renderable(plugin, view, ro, max_bake_side, max_bake_pixels);
    const int height = view.height;
    // 0 or a negative value lets band_rows_for choose from the width.
    if (band_rows <= 0)
        band_rows = band_rows_for(view.width);
    band_rows = std::min(band_rows, height);

    // Checked before open_outputs, so an animation with no frame set creates no file.
    if (composed.animation && composed.animation->frame < 0)
        throw HostError("this recipe is an animation: texhost animate renders it (or set "
                        "animation.frame for one frame)");
    // All outputs are created before notify and the render, so an unwritable one fails before any
    // work is done.
    std::vector<std::unique_ptr<Output>> files = open_outputs(composed);
    notify();
    FrameRenderer frame(region, view, ro, animation_of(composed));

    // Two bands: one is rendered while the other is written. Each file takes
    // its bands in order on a thread of its own; a failed write stops the
    // render at the next row.
    Rendering bands[2];
    Pending pending[2];
    std::vector<std::shared_future<void>> last(files.size());
    std::atomic<bool> write_failed{false};
    BakeResult result;
    auto start = std::chrono::steady_clock::now();
    try {
        // b alternates the two buffers. Example: height 2500 with 1000 rows per band renders bands
        // at rows 0, 1000 and 2000, the last one 500 rows high.
        for (int first = 0, b = 0; first < height; first += band_rows, b++) {
            Rendering &band = bands[b & 1];
            // Waits for the writes of the band two steps back before its buffer is overwritten.
            pending[b & 1].wait();
            band.height = std::min(band_rows, height - first);
            if (options.progress)
                frame.set_progress([&options, first, height](int done, int) {
                    options.progress(first + done, height);
                });
            frame.render_band(first, band, &write_failed);
            result.threads = band.threads;
            result.bands++;
            queue_writes(files, band, first, write_failed, last, pending[b & 1]);
        }
        pending[0].wait();
        pending[1].wait();
        for (auto &f : files)
            f->finish();
        result.samples = frame.samples();
    } catch (...) {
        // Every write must be over before the files go.
        write_failed = true;
        std::rethrow_exception(first_failure(std::current_exception(), pending));
    }
    // Names are given only after every file has finished.
    for (auto &f : files)
        f->file.commit();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::vector<uint8_t> encode_bands(const Plugin &plugin, const Composed &composed, size_t output,
                                  PngEffort effort, BakeResult *result, const RegionRenderer &region,
                                  const std::function<void()> &notify)
{
    // at() throws for an output index out of range.
    const OutputSpec &spec = composed.outputs.at(output);
    if (spec.file_format() != FileFormat::png)
        throw HostError("only PNG images are encoded in memory");
    const View v = with_heights(composed.view);
    RenderOptions ro = composed.options;
    // Unlike render_options_for, only this one output's needs are kept, and the bump vector never
    // is.
    ro.normal_map = is_picture(spec.kind);
    ro.heights = spec.kind == OutputKind::height && v.shape == Shape::terrain;
    ro.mask = spec.kind == OutputKind::mask;
    check_renderable(plugin, v, ro, max_image_side, max_image_pixels);
    notify();

    std::vector<uint8_t> png;
    PngWriter writer(&png, v.width, v.height, spec.bits, png_channels(spec), effort,
                     file_recipe_text(composed, output));
    BakeResult r;
    auto start = std::chrono::steady_clock::now();
    FrameRenderer frame(region, v, ro, animation_of(composed));
    const int band_rows = band_rows_for(v.width);
    // Each band is encoded before the next is rendered, so only one band is held at a time.
    for (int row = 0; row < v.height; row += band_rows) {
        Rendering band;
        band.height = std::min(band_rows, v.height - row);
        frame.render_band(row, band);
        r.threads = band.threads;
        r.bands++;
        write_png_band(writer, spec, composed, band);
    }
    r.samples = frame.samples();
    writer.finish();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result)
        *result = r;
    return png;
}

} // namespace

RenderOptions bake_options(const Composed &composed) { return options_for(composed); }

void write_image(const Composed &composed, const Rendering &image)
{
    std::vector<std::unique_ptr<Output>> files = open_outputs(composed);
    for (auto &f : files) {
        f->write_band(image, 0);
        f->finish();
    }
    for (auto &f : files)
        f->file.commit();
}

BakeResult bake(const Plugin &plugin, const Composed &composed, int band_rows)
{
    if (composed.material)
        throw HostError("internal: a material is baked with the plug-ins of its layers");
    return bake_bands(plugin, composed, band_rows, texture_region(plugin, composed.block),
                      [&] { notify_changes(plugin, composed); });
}

BakeResult bake(PluginFolder &plugins, const Composed &composed, int band_rows)
{
    // A non-material recipe is baked with its own plug-in, loaded from the folder.
    if (!composed.material)
        return bake(*plugins.loaded(*composed.plugin), composed, band_rows);
    LoadedLayers layers(plugins, *composed.material);
    const MaterialPlanes planes = planes_for(composed);
    // The first layer's plug-in is the one the size checks run against, while the region renders
    // every layer.
    return bake_bands(layers.first(), composed, band_rows,
                      material_region(layers.plugins(), *composed.material, planes),
                      [&] { layers.notify(*composed.material); });
}

std::vector<uint8_t> encode_output(const Plugin &plugin, const Composed &composed, size_t output,
                                   PngEffort effort, BakeResult *result)
{
    if (composed.material)
        throw HostError("internal: a material is rendered with the plug-ins of its layers");
    return encode_bands(plugin, composed, output, effort, result,
                        texture_region(plugin, composed.block),
                        [&] { notify_changes(plugin, composed); });
}

std::vector<uint8_t> encode_output(PluginFolder &plugins, const Composed &composed, size_t output,
                                   PngEffort effort, BakeResult *result)
{
    if (!composed.material)
        return encode_output(*plugins.loaded(*composed.plugin), composed, output, effort, result);
    LoadedLayers layers(plugins, *composed.material);
    const MaterialPlanes planes = planes_for(composed);
    return encode_bands(layers.first(), composed, output, effort, result,
                        material_region(layers.plugins(), *composed.material, planes),
                        [&] { layers.notify(*composed.material); });
}

std::vector<uint8_t> encode_rendering(const Composed &c, size_t output, const Rendering &r)
{
    const OutputSpec &spec = c.outputs.at(output);
    if (spec.file_format() != FileFormat::png)
        throw HostError("only PNG images are encoded in memory");
    std::vector<uint8_t> png;
    // The whole rendering is written as one band of full height.
    PngWriter writer(&png, c.view.width, c.view.height, spec.bits, png_channels(spec),
                     PngEffort::file, file_recipe_text(c, output));
    write_png_band(writer, spec, c, r);
    writer.finish();
    return png;
}

Recipe recipe_from_image(const std::string &path)
{
    // An R16 file holds raw heights with no room for a recipe.
    if (format_of_path(path) == FileFormat::r16)
        throw HostError("\"" + path + "\" is an R16 file, which carries no recipe");
    // Any path that is not OpenEXR is read as a PNG.
    const std::string text =
        format_of_path(path) == FileFormat::exr ? read_exr_recipe(path) : read_png_recipe(path);
    if (text.empty())
        throw HostError("\"" + path + "\" carries no recipe (it was not written by texhost)");
    return recipe_from_text(text, path);
}

} // namespace texhost

