// Rendering one image of a recipe band by band: a still, a tileable tile
// (its border joined, core/seamless.h) or a frame of an animation (the view
// moved along the path; at the end of a drift, the frame blended with the
// one a loop's length earlier). Bakes, in-memory renders and animations
// all go through it, so that a frame is the same pixels whichever asks.
#pragma once

#include "core/recipe.h"
#include "core/seamless.h"
#include "core/seamless_join.h"

#include <atomic>
#include <memory>

namespace texhost {

// The view of frame `frame` of an animation: for the circle, the centre at
// c + r ((cos p - 1) d + sin p z), p = 2 pi (frame mod frames) / frames,
// d = (cos angle, sin angle, 0); for the drift, c + frame x step.
View frame_view(const View &view, const Animation &animation, int frame);

// An animation with its defaults resolved for this view: the radius, the
// drift's step and the frames its join takes.
Animation resolved_animation(const Animation &animation, const View &view);

class FrameRenderer {
public:
    // `animation` null or its frame below 0: the still image of the view.
    FrameRenderer(const Plugin &plugin, const ParamBlock &block, const View &view,
                  const RenderOptions &options, const Animation *animation);
    // The same for whatever `region` renders (a material's layers).
    FrameRenderer(RegionRenderer region, const View &view, const RenderOptions &options,
                  const Animation *animation);
    // Rows first_row .. first_row + band.height - 1 of the image.
    void render_band(int first_row, Rendering &band, const std::atomic<bool> *stop = nullptr);
    long samples() const { return samples_; }
    void set_progress(std::function<void(int done, int total)> progress)
    {
        options_.progress = std::move(progress);
    }

private:
    RegionRenderer region_;
    RenderOptions options_;
    View view_, before_;            // the frame's view; the one it blends with
    double weight_ = 0;             // of `before_`; 0: no blend
    SeamlessMethod join_method_ = SeamlessMethod::histogram;
    std::unique_ptr<SeamlessJoin> tile_, before_tile_;
    std::unique_ptr<SeamStatistics> stats_;
    long samples_ = 0;
};

// The whole image of a composed recipe in memory (its frame, if it names one).
Rendering render_image(const Plugin &plugin, const Composed &composed);

} // namespace texhost
