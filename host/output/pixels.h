// The samples the host writes for a rendering: values in [0, 1] quantised to
// 8 or 16 bits, normal maps and the packed image for engines.
#pragma once

#include "core/recipe.h"
#include "core/render.h"

#include <cstdint>
#include <vector>

namespace texhost {

// A value in [0, 1] (anything else is clipped, NaN reads as 0) to the nearest
// level of an 8-bit or 16-bit channel: round(v * 255) or round(v * 65535).
uint8_t to_8bit(double v);
uint16_t to_16bit(double v);

// Normal map texels: each component mapped from [-1, 1] to 0..255.
std::vector<uint8_t> encode_normals(const std::vector<float> &normal);

// The pixels texhost render writes for a rendering, row-major, top row first:
// the intensity (or shaded intensity) in 8 or 16 bits, and the normal map's
// RGB texels (each component mapped from [-1, 1] to 0..255, = encode_normals).
std::vector<uint8_t> gray8_pixels(const Rendering &r);
std::vector<uint16_t> gray16_pixels(const Rendering &r);
std::vector<uint8_t> normal_map_pixels(const Rendering &r);
// The packed image for engines: the normal map in R, G, B and the intensity
// in A, 8 bits each, or 16 bits each (same mappings at 16 bits).
std::vector<uint8_t> packed8_pixels(const Rendering &r);
std::vector<uint16_t> packed16_pixels(const Rendering &r);

// The one channel of an intensity, height or mask output, in [0, 1]: the
// value, the unshaded intensity, or the height mapped from [-relief, relief]
// by (height / relief + 1) / 2; then to 8 or 16 bits as above.
std::vector<uint8_t> channel8_pixels(const Rendering &r, OutputKind kind);
std::vector<uint16_t> channel16_pixels(const Rendering &r, OutputKind kind, double relief);
// The float plane of such an output: value, heights (in texture units) or mask.
const std::vector<float> &channel_plane(const Rendering &r, OutputKind kind);

} // namespace texhost
