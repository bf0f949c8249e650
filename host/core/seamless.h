// Seamless tiles that keep the texture: the image is the plain render except
// in a border band along its right and bottom edges, where it is joined to
// the texture just beyond the opposite edge (rendered as extra strips), so
// that the last column runs into the first and the last row into the first.
// docs/seamless.md gives the formulas.
#pragma once

#include "core/render.h"

#include <memory>

namespace texhost {

// The join a plug-in's kind of texture gets when none is asked for, by its
// library name: the histogram blend for noise-like clouds, the cut for
// patterns with edges and lines (marble veins, wood rings, bricks), where
// any blend shows features twice.
SeamlessMethod default_seamless_method(const std::string &library);

// The band width a tile of this size gets when none is asked for: a
// sixteenth of the shorter side, from 1 to 256 pixels.
int default_seamless_band(int width, int height);
// The widest band an image of this size takes: half its shorter side, at least 1.
int max_seamless_band(int width, int height);

// The joined border of one tileable image, ready before the image is
// rendered: the two bands and the strips beyond the left and top edges
// are rendered first (about 2 x band x (width + height) plug-in calls) and
// joined; apply() then puts the border into any band of rows of the plain
// render. Holds only the strips, never the whole image.
class SeamlessJoin {
public:
    SeamlessJoin(const Plugin &plugin, const ParamBlock &block, const View &view,
             const RenderOptions &options);
    // The same for whatever `region` renders (a material's layers).
    SeamlessJoin(const RegionRenderer &region, const View &view, const RenderOptions &options);
    // Replaces the border pixels among rows first_row .. of `band`, a plain
    // render of the whole width with the same options.
    void apply(Rendering &band, int first_row) const;
    // Rows first_row .. first_row + band.height - 1 of the tile: the interior
    // rendered (as render_band does) and the border put in.
    void render_band(const Plugin &plugin, const ParamBlock &block, const View &view,
                     const RenderOptions &options, int first_row, Rendering &band,
                     const std::atomic<bool> *stop = nullptr) const;
    void render_band(const RegionRenderer &region, const View &view, const RenderOptions &options,
                     int first_row, Rendering &band, const std::atomic<bool> *stop = nullptr) const;
    long samples() const { return samples_; }
    int band() const { return band_; }

private:
    int width_, height_, band_;
    Rendering right_;   // columns width - band .. width - 1, rows -band .. height - 1
    Rendering bottom_;  // rows height - band .. height - 1, every column
    long samples_ = 0;
};

// The join a tileable image needs, or null when it needs none (not
// tileable, or the four-point linear blend, which render_band makes itself).
std::unique_ptr<SeamlessJoin> prepare_seamless(const Plugin &plugin, const ParamBlock &block,
                                       const View &view, const RenderOptions &options);
std::unique_ptr<SeamlessJoin> prepare_seamless(const RegionRenderer &region, const View &view,
                                       const RenderOptions &options);

} // namespace texhost
