#include "core/seamless.h"

#include "core/seamless_join.h"
#include "core/values.h"

#include <algorithm>
#include <cstring>

namespace texhost {

namespace {

const NamedValue<SeamlessMethod> seamless_methods[] = {{SeamlessMethod::linear, "linear"},
                                               {SeamlessMethod::variance, "variance"},
                                               {SeamlessMethod::histogram, "histogram"},
                                               {SeamlessMethod::cut, "cut"}};

// A plain render of the rectangle at (column, row), any part of the texture plane.
Rendering region(const RegionRenderer &render, const View &view, const RenderOptions &plain,
                 int column, int row, int width, int height, long &samples)
{
    Rendering r;
    r.width = width;
    r.height = height;
    render(view, plain, column, row, r, nullptr);
    samples += r.samples;
    return r;
}

// Copies the rectangle (x, y, w, h) of `from` to (to_x, to_y) in `to`, every plane.
void copy_pixels(Rendering &from, int x, int y, int w, int h, Rendering &to, int to_x, int to_y)
{
    std::vector<std::vector<float> *> dst;
    to.for_each_plane([&](std::vector<float> &p, int) { dst.push_back(&p); });
    size_t i = 0;
    from.for_each_plane([&](std::vector<float> &src, int n) {
        std::vector<float> &d = *dst.at(i++);
        for (int r = 0; r < h; r++)
            std::memcpy(&d[((size_t)(to_y + r) * to.width + to_x) * n],
                        &src[((size_t)(y + r) * from.width + x) * n], sizeof(float) * w * n);
    });
}

// Gives every plane of `r` the size width x height, its pixels kept at the
// top left (the planes a Rendering holds are known only through for_each_plane).
void reshape(Rendering &r, int width, int height)
{
    const int rows = std::min(r.height, height), columns = std::min(r.width, width);
    r.for_each_plane([&](std::vector<float> &p, int n) {
        std::vector<float> out((size_t)width * height * n, 0.0f);
        for (int y = 0; y < rows; y++)
            std::memcpy(&out[(size_t)y * width * n], &p[(size_t)y * r.width * n],
                        sizeof(float) * columns * n);
        p.swap(out);
    });
    r.width = width;
    r.height = height;
}

} // namespace

const char *seamless_method_name(SeamlessMethod method) { return name_of(seamless_methods, method); }

SeamlessMethod parse_seamless_method(const std::string &s, const std::string &what)
{
    return parse_named(seamless_methods, s, "seamless method", what);
}

SeamlessMethod default_seamless_method(const std::string &library)
{
    return library == "harvoske" ? SeamlessMethod::histogram : SeamlessMethod::cut;
}

int default_seamless_band(int width, int height)
{
    return std::max(1, std::min({256, std::min(width, height) / 16, max_seamless_band(width, height)}));
}

int max_seamless_band(int width, int height) { return std::max(1, std::min(width, height) / 2); }

SeamlessJoin::SeamlessJoin(const Plugin &plugin, const ParamBlock &block, const View &view,
                   const RenderOptions &options)
    : SeamlessJoin(texture_region(plugin, block), view, options)
{
}

SeamlessJoin::SeamlessJoin(const RegionRenderer &render, const View &view, const RenderOptions &options)
    : width_(view.width), height_(view.height),
      band_(options.seamless_band > 0 ? options.seamless_band : default_seamless_band(view.width, view.height))
{
    if (band_ > max_seamless_band(width_, height_))
        throw HostError("a tile band of " + std::to_string(band_) + " pixels is too wide for " +
                        std::to_string(width_) + "x" + std::to_string(height_) + " (at most " +
                        std::to_string(max_seamless_band(width_, height_)) + ")");
    RenderOptions plain = options;
    plain.tileable = false;
    plain.progress = nullptr;
    const int w = width_, h = height_, b = band_;
    // The right band and the strip beyond the left edge, from the row above
    // the top strip down; then the bottom band and the strip beyond the top
    // edge, left of the right band.
    Rendering right = region(render, view, plain, w - b, -b, b, h + b, samples_);
    Rendering left = region(render, view, plain, -b, -b, b, h + b, samples_);
    Rendering bottom = region(render, view, plain, 0, h - b, w - b, b, samples_);
    Rendering top = region(render, view, plain, 0, -b, w - b, b, samples_);
    reshape(bottom, w, b);
    reshape(top, w, b);
    const SeamStatistics stats = seam_statistics({&right, &left, &bottom, &top});

    // Left and right first, over the strip rows above the top too, so that
    // the rows which the bottom join takes from above the top continue
    // into the right edge as well. Then the bottom rows, with the right
    // band's corners joined, against the rows above the top.
    join_strips(right, left, true, options.seamless_method, stats, false);
    copy_pixels(right, 0, h, b, b, bottom, w - b, 0);
    copy_pixels(right, 0, 0, b, b, top, w - b, 0);
    join_strips(bottom, top, false, options.seamless_method, stats, true);
    right_ = std::move(right);
    bottom_ = std::move(bottom);
}

void SeamlessJoin::apply(Rendering &band, int first_row) const
{
    Rendering &right = const_cast<Rendering &>(right_), &bottom = const_cast<Rendering &>(bottom_);
    const int b = band_;
    for (int r = 0; r < band.height; r++) {
        const int row = first_row + r;
        if (row >= height_ - b)
            copy_pixels(bottom, 0, row - (height_ - b), width_, 1, band, 0, r);
        else
            copy_pixels(right, 0, row + b, b, 1, band, width_ - b, r);
    }
}

void SeamlessJoin::render_band(const Plugin &plugin, const ParamBlock &block, const View &view,
                           const RenderOptions &options, int first_row, Rendering &band,
                           const std::atomic<bool> *stop) const
{
    render_band(texture_region(plugin, block), view, options, first_row, band, stop);
}

void SeamlessJoin::render_band(const RegionRenderer &render, const View &view,
                           const RenderOptions &options, int first_row, Rendering &band,
                           const std::atomic<bool> *stop) const
{
    // Only the interior: the border comes from the joined strips. A band
    // wholly in the bottom border renders one row, for the planes' layout.
    const int rows = band.height;
    band.width = width_ - band_;
    band.height = std::max(1, std::min(rows, height_ - band_ - first_row));
    render(view, options, 0, first_row, band, stop);
    reshape(band, width_, rows);
    apply(band, first_row);
}

std::unique_ptr<SeamlessJoin> prepare_seamless(const Plugin &plugin, const ParamBlock &block,
                                       const View &view, const RenderOptions &options)
{
    return prepare_seamless(texture_region(plugin, block), view, options);
}

std::unique_ptr<SeamlessJoin> prepare_seamless(const RegionRenderer &region, const View &view,
                                       const RenderOptions &options)
{
    if (!options.tileable || options.seamless_method == SeamlessMethod::linear)
        return nullptr;
    return std::make_unique<SeamlessJoin>(region, view, options);
}

} // namespace texhost
