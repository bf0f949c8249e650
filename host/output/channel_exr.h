// OpenEXR files of a material's channels, written band by band in 32-bit
// float: albedo as R, G, B, A and the lit colour as R, G, B, both linear
// light with the sRGB (Rec. 709) primaries and white point recorded in the
// header's chromaticities; height, roughness and masks as Y. The header
// carries the recipe.
#pragma once

#include "core/recipe.h"

#include <cstdio>
#include <memory>
#include <string>

namespace texhost {

class ChannelExrWriter {
public:
    ChannelExrWriter(FILE *file, const Composed &composed, const OutputSpec &spec,
                     const std::string &recipe);
    ~ChannelExrWriter();
    ChannelExrWriter(const ChannelExrWriter &) = delete;
    ChannelExrWriter &operator=(const ChannelExrWriter &) = delete;

    void write_rows(const Rendering &band, int first_row);
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace texhost
