// The files of a bake: each created at once, fed band after band, completed
// and then named (output/bake.cpp drives them).
#pragma once

#include "core/recipe.h"
#include "output/atomic_file.h"

#include <memory>
#include <string>
#include <vector>

namespace texhost {

// One file of the bake: created at once, fed band after band, completed
// and then named.
class Output {
public:
    explicit Output(const std::string &path) : file(path) {}
    virtual ~Output() = default;
    virtual void write(const Rendering &band, int first_row) = 0;
    virtual void complete() = 0;

    // Writes and completes with the file's name in any error.
    void write_band(const Rendering &band, int first_row)
    {
        try {
            write(band, first_row);
        } catch (const HostError &e) {
            file.fail(e.what());
        }
    }
    void finish()
    {
        try {
            complete();
        } catch (const HostError &e) {
            file.fail(e.what());
        }
    }

    AtomicFile file;
};

inline bool is_picture(OutputKind kind) { return kind == OutputKind::normal || kind == OutputKind::packed; }

class PngWriter;
// A band's rows into a PNG output of `spec` (a file's, or one in memory).
void write_png_band(PngWriter &png, const OutputSpec &spec, const Composed &c, const Rendering &band);

// Opens every output of the recipe, in its order.
std::vector<std::unique_ptr<Output>> open_outputs(const Composed &c);

} // namespace texhost
