/*
 * Builds one image of a recipe, band by band, from a region renderer. The constructor resolves the
 * animation and moves the view to the frame. In the last frames of a drift it also sets up the
 * view one loop earlier, a blend weight and seam statistics. render_band renders the frame's rows,
 * through the seamless tile when one was prepared, then renders the same rows of the earlier view
 * and blends them in. The sample count gathers every region call, including the preparation and
 * the statistics rows.
 */
#include "core/frames.h"

#include "core/seamless_join.h"

#include <algorithm>
#include <cmath>

namespace texhost {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double degree = 0.017453292519943295;

// Rows spread over the image whose values stand for its distribution.
SeamStatistics sampled_statistics(const RegionRenderer &region, const View &view,
                                  const RenderOptions &plain, long &samples)
{
    // At most 32 one-pixel rows. For a 100-row image, row i starts at i*100/32, giving rows 0, 3,
    // 6, ... 96. The long cast keeps i*height from overflowing int.
    const int rows = std::min(view.height, 32);
    std::vector<Rendering> lines(rows);
    std::vector<Rendering *> refs;
    for (int i = 0; i < rows; i++) {
        lines[i].width = view.width;
        lines[i].height = 1;
        region(view, plain, 0, (int)((long)i * view.height / rows), lines[i], nullptr);
        samples += lines[i].samples;
        refs.push_back(&lines[i]);
    }
    return seam_statistics(refs);
}

} // namespace

Animation resolved_animation(const Animation &a, const View &view)
{
    Animation r = a;
    // The default radius is a quarter of the view's extent.
    if (r.radius <= 0)
        r.radius = view.extent * 0.25;
    // With no step given, x and z each move extent/frames per frame, so one loop covers one
    // extent: extent 4 over 40 frames gives 0.1.
    if (r.step[0] == 0 && r.step[1] == 0 && r.step[2] == 0)
        r.step[0] = r.step[2] = view.extent / r.frames;
    // The join defaults to a quarter of the loop, at least 1, and is then capped below the frame
    // count. For 8 frames this gives 2; for 1 frame it gives 1.
    if (r.join <= 0)
        r.join = std::max(1, r.frames / 4);
    r.join = std::min(r.join, std::max(1, r.frames - 1));
    return r;
}

View frame_view(const View &view, const Animation &a, int frame)
{
    View v = view;
    if (a.path == MotionPath::circle) {
        // By the frame's place in the loop, so that frame `frames` is frame 0 exactly.
        const double p = two_pi * (double)(((frame % a.frames) + a.frames) % a.frames) / a.frames;
        const double d[2] = {std::cos(a.angle * degree), std::sin(a.angle * degree)};
        // At p = 0 the offset is zero, so frame 0 sits at the view's centre; at p = pi it lies 2r
        // back along d.
        const double across = a.radius * (std::cos(p) - 1.0), up = a.radius * std::sin(p);
        v.center[0] = view.center[0] + across * d[0];
        v.center[1] = view.center[1] + across * d[1];
        v.center[2] = view.center[2] + up;
    } else {
        // The drift is linear in the frame, so a negative frame (k - frames) gives the view
        // exactly one loop earlier.
        for (int k = 0; k < 3; k++)
            v.center[k] = view.center[k] + frame * a.step[k];
    }
    return v;
}

FrameRenderer::FrameRenderer(const Plugin &plugin, const ParamBlock &block, const View &view,
                             const RenderOptions &options, const Animation *animation)
    : FrameRenderer(texture_region(plugin, block), view, options, animation)
{
}

FrameRenderer::FrameRenderer(RegionRenderer region, const View &view, const RenderOptions &options,
                             const Animation *animation)
    : region_(std::move(region)), options_(options), view_(view), before_(view)
{
    // A null animation or a negative frame leaves the still view.
    if (animation && animation->frame >= 0) {
        const Animation a = resolved_animation(*animation, view);
        const int k = a.frame;
        view_ = frame_view(view, a, k);
        // Only the last `join` frames blend. With 8 frames and a join of 2, frames 6 and 7 blend,
        // at join_weight(0, 2) and join_weight(1, 2).
        const int first_joined = a.frames - a.join;
        if (a.path == MotionPath::drift && k >= first_joined && k < a.frames) {
            before_ = frame_view(view, a, k - a.frames);
            weight_ = join_weight(k - first_joined, a.join);
            join_method_ = a.join_method;
        }
    }
    // When prepare_seamless gives nothing, bands come straight from the region.
    tile_ = prepare_seamless(region_, view_, options_);
    if (tile_)
        samples_ += tile_->samples();
    if (weight_ > 0) {
        before_tile_ = prepare_seamless(region_, before_, options_);
        if (before_tile_)
            samples_ += before_tile_->samples();
        // The statistics rows are rendered from the frame's own view, untiled and without progress
        // reports.
        RenderOptions plain = options_;
        plain.tileable = false;
        plain.progress = nullptr;
        stats_.reset(new SeamStatistics(sampled_statistics(region_, view_, plain, samples_)));
    }
}

void FrameRenderer::render_band(int first_row, Rendering &band, const std::atomic<bool> *stop)
{
    // Only the width is set here; the caller chooses the band's height.
    band.width = view_.width;
    if (tile_)
        tile_->render_band(region_, view_, options_, first_row, band, stop);
    else
        region_(view_, options_, 0, first_row, band, stop);
    samples_ += band.samples;
    if (weight_ <= 0)
        return;
    // The earlier view is rendered for the same rows and height as the band. Its progress is
    // muted, so progress reports count the main frame only.
    Rendering before;
    before.height = band.height;
    RenderOptions quiet = options_;
    quiet.progress = nullptr;
    before.width = before_.width;
    if (before_tile_)
        before_tile_->render_band(region_, before_, quiet, first_row, before, stop);
    else
        region_(before_, quiet, 0, first_row, before, stop);
    samples_ += before.samples;
    blend_images(band, before, weight_, join_method_, *stats_);
}

Rendering render_image(const Plugin &plugin, const Composed &c)
{
    // Size limits are checked before any rendering starts.
    check_renderable(plugin, c.view, c.options, max_image_side, max_image_pixels);
    FrameRenderer frames(plugin, c.block, c.view, c.options, c.animation ? &*c.animation : nullptr);
    Rendering out;
    out.height = c.view.height;
    // One band covers every row of the image.
    frames.render_band(0, out);
    // The renderer's total is used, not out.samples, so preparation and statistics samples are
    // counted too.
    out.samples = frames.samples();
    return out;
}

} // namespace texhost
