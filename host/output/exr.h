// OpenEXR files of a bake, written band by band: 32-bit float channels "Y"
// (the intensity, or the height or mask of those outputs) and, with the bump vector, "bump.X", "bump.Y", "bump.Z";
// the header records the recipe, the plug-in, its sub-type and parameters,
// the view and the tool's version.
#pragma once

#include "core/recipe.h"

#include <cstdio>
#include <memory>
#include <string>

namespace texhost {

// The tool's version, recorded in the files it writes.
extern const char texhost_version[];

// The recipe an OpenEXR file carries (its header attribute "recipe"), or ""
// when it has none. Throws HostError when the file cannot be read.
std::string read_exr_recipe(const std::string &path);

class ExrWriter {
public:
    // Writes the header to `file` (which must allow seeking). `bump`: write
    // the bump channels from Rendering::bump. Noise-like float data hardly
    // compresses: PIZ saves about a sixth and ZIP a twentieth of a clouds
    // image, at a cost in time near that of rendering it; flat patterns
    // (bricks) shrink tenfold with both.
    ExrWriter(FILE *file, const Composed &composed, const std::string &recipe, bool bump,
              ExrCompression compression, OutputKind kind = OutputKind::intensity);
    ~ExrWriter();
    ExrWriter(const ExrWriter &) = delete;
    ExrWriter &operator=(const ExrWriter &) = delete;

    // The next band of rows, top to bottom; `band` holds rows first_row on.
    void write_rows(const Rendering &band, int first_row);
    // Writes the offset table that completes the file.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace texhost
