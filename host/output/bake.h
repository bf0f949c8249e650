// Bakes: a composed recipe rendered in bands of rows on every core and
// streamed to its files as the bands are done, so that memory stays bounded
// for any image size. Every file carries the recipe that makes it again.
#pragma once

#include "core/recipe.h"
#include "output/png.h"

#include <string>
#include <vector>

namespace texhost {

// Largest side and pixel count of a bake; in-memory renders have their own
// limits (max_image_side, max_image_pixels).
constexpr int max_bake_side = 32768;
constexpr long long max_bake_pixels = 32768LL * 32768;

struct BakeResult {
    int threads = 1;
    long samples = 0;   // plug-in calls made
    double seconds = 0;
    int bands = 0;
};

// Renders the composed recipe and writes every output it lists, with exactly
// the pixels render() gives the image. Each output is created first, under a
// temporary name beside it, so that an unwritable one fails before any
// rendering; all of them get their names only once every one is complete.
// On any failure, and on RenderCancelled, the temporaries are removed and
// nothing appears under the requested names. `band_rows` sets the rows
// rendered at a time (0: about a million pixels' worth).
BakeResult bake(const Plugin &plugin, const Composed &composed, int band_rows = 0);
// The same for any recipe, a material's included: each layer's plug-in is
// the loaded one of `plugins` that composed the recipe.
BakeResult bake(PluginFolder &plugins, const Composed &composed, int band_rows = 0);

// What the render must keep for the composed recipe's outputs (normal
// map, bump vector) besides its own options.
RenderOptions bake_options(const Composed &composed);

// Writes every output of the composed recipe (PNG and OpenEXR) from an image
// rendered whole, atomically as bake() does: the frames of an animation.
void write_image(const Composed &composed, const Rendering &image);

// One PNG output of a composed recipe, encoded in memory band by band: the
// bytes bake() writes to that file, or with PngEffort::quick the same pixels
// encoded faster. Holds one band and the encoded bytes in memory.
std::vector<uint8_t> encode_output(const Plugin &plugin, const Composed &composed, size_t output,
                                   PngEffort effort, BakeResult *result = nullptr);
std::vector<uint8_t> encode_output(PluginFolder &plugins, const Composed &composed, size_t output,
                                   PngEffort effort, BakeResult *result = nullptr);

// One PNG output of a composed recipe whose image is already rendered in
// memory (all of it, every plane the output needs): the bytes bake() writes.
std::vector<uint8_t> encode_rendering(const Composed &composed, size_t output,
                                      const Rendering &rendering);

// The render options the outputs of a composed recipe need (normal map,
// bump vector, heights, mask kept per pixel).
RenderOptions render_options_for(const Composed &composed);

// The recipe an image file written by texhost carries (PNG or OpenEXR);
// throws HostError when the file has none or cannot be read.
Recipe recipe_from_image(const std::string &path);

} // namespace texhost
