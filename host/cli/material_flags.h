// The command line's part of materials: the outputs of a material's
// channels named by flags, and a material file read into the recipe.
#pragma once

#include "cli/options.h"

namespace texhost {

// --albedo, --roughness, --mask, --lit: each an output of its own;
// --packing and --green for the outputs they concern. Throws UsageError.
void merge_channel_outputs(CommandLine &c);

// --material FILE: the "material" object of a recipe (or a recipe file whose
// material it is), its relative file names taken from its folder, in place
// of the recipe's own texture.
void read_material_file(CommandLine &c);

} // namespace texhost
