// The samples of a material's outputs in PNG files: albedo and the lit
// colour sRGB encoded (alpha linear), height, roughness and masks as plain
// values, normal maps in either green convention, and the named packings.
#pragma once

#include "core/material_render.h"
#include "core/recipe.h"
#include "output/png.h"

namespace texhost {

// Samples per pixel of a PNG output.
int png_channels(const OutputSpec &spec);

// True when the output is one of those below (a material's channel, a
// packing or green convention of its own); then its band is written here.
bool is_channel_output(const OutputSpec &spec, const Composed &composed);
void write_channel_png_band(PngWriter &png, const OutputSpec &spec, const Composed &composed,
                            const Rendering &band);

// The planes a material's render must fill for the outputs of `composed`.
MaterialPlanes planes_for(const Composed &composed);

// The index of an output's mask layer in the material.
int mask_layer(const Composed &composed, const OutputSpec &spec);

} // namespace texhost
