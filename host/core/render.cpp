#include "core/render.h"

#include "core/camera.h"
#include "core/parallel.h"
#include "core/seamless.h"
#include "core/values.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace texhost {

RenderCancelled::RenderCancelled() : HostError("the render was cancelled") {}

void tileable_weights(int width, int height, int column, int row, double w[4])
{
    // The pixel centre's position across the image, from 0 at the top left
    // edge to 1 at the bottom right.
    double u = (column + 0.5) / width, v = (row + 0.5) / height;
    w[0] = (1.0 - u) * (1.0 - v);
    w[1] = u * (1.0 - v);
    w[2] = (1.0 - u) * v;
    w[3] = u * v;
}

void check_renderable(const Plugin &plugin, const View &view, const RenderOptions &options,
                      int max_side, long long max_pixels)
{
    if (view.width < 1 || view.height < 1 || view.width > max_side || view.height > max_side ||
        (long long)view.width * view.height > max_pixels)
        throw HostError("image size " + std::to_string(view.width) + "x" +
                        std::to_string(view.height) + " is not allowed (1 to " +
                        std::to_string(max_side) + " pixels a side, at most " +
                        std::to_string(max_pixels) + " pixels)");
    if (!(view.extent > 0) || !std::isfinite(view.extent))
        throw HostError("the extent must be a positive number");
    for (double c : view.center)
        if (!std::isfinite(c))
            throw HostError("the centre must be three finite numbers");
    if (options.normal_map && view.shape != Shape::plane)
        throw HostError("a normal map is baked on the plane only (use --shape plane)");
    if (options.tileable && view.shape != Shape::plane)
        throw HostError("tileable images are made on the plane only (use --shape plane)");
    if (view.camera == Camera::oblique && view.shape != Shape::terrain)
        throw HostError("the oblique camera looks at the terrain only (use --shape terrain)");
    if (view.camera == Camera::oblique && view.heights)
        throw HostError("the oblique camera looks at the built-in hills, not at a height map");
    if (view.grid_x < 0 || view.grid_y < 0 || view.grid_x + view.width > view.image_width() ||
        view.grid_y + view.height > view.image_height())
        throw HostError("the window lies outside the image");
    if (options.heights && view.shape != Shape::terrain)
        throw HostError("heights are the terrain's (use --shape terrain)");
    if (!view.heightmap.empty() && view.shape != Shape::terrain)
        throw HostError("a height map is a terrain (use --shape terrain)");
    if (!view.heightmap.empty() && !view.heights)
        throw HostError("internal: the height map \"" + view.heightmap + "\" was not read");
    if (options.stype < 0 ||
        (options.stype > 0 && options.stype >= (int)plugin.subtypes().size()))
        throw HostError("sub-type " + std::to_string(options.stype) + " does not exist");
}

namespace {

// What one plug-in call gives a pixel.
struct Sample {
    float intensity = 0;           // clipped to [0, 1], NaN as 0
    float bump[3] = {0, 0, 0};     // 0 unless the call wrote it; non-finite as 0
};

// The pixel's sample from the plug-in's 8 result floats and return value.
Sample sample_of(const float *res, int r)
{
    Sample s;
    s.intensity = res[0];
    if (!(s.intensity >= 0.0f))
        s.intensity = 0.0f;
    if (s.intensity > 1.0f)
        s.intensity = 1.0f;
    // Elements 5 to 7 are this sample's only when the call says so.
    if (r == RESULT_HAS_NORMAL)
        for (int k = 0; k < 3; k++)
            s.bump[k] = std::isfinite(res[5 + k]) ? res[5 + k] : 0.0f;
    return s;
}

// Hands the plug-in surface points; each thread passes its own block.
struct Sampler {
    const Plugin &plugin;
    ParamBlock block;
    int stype;
    bool shared;
    // Where the texture sits: points and footprints mapped on the way in,
    // bump vectors carried back on the way out; the identity touches none.
    MappingTransform mapping;
    long calls = 0;

    Sampler(const Plugin &p, const ParamBlock &b, int st, bool sh, const Mapping &m)
        : plugin(p), block(b), stype(st), shared(sh), mapping(m)
    {
    }
    // The points queued for one go, as the batch entry takes them, and what
    // it answers; kept from call to call.
    std::vector<float> texvec, dxt, dyt, res;
    std::vector<int> ret;
    std::vector<char> has_footprint;
    std::vector<SurfacePoint> pixels; // the pixels of a piece of a row
    std::vector<Sample> samples;

    int queued = 0;

    // A sample's bump vector, a gradient over the mapped space, carried back.
    Sample mapped_back(Sample s) const
    {
        if (mapping.identity())
            return s;
        const float b[3] = {s.bump[0], s.bump[1], s.bump[2]};
        mapping.gradient(b, s.bump);
        for (float &v : s.bump)
            v = std::isfinite(v) ? v : 0.0f;
        return s;
    }

    // Room for `n` more points without growing the arrays point by point.
    void make_room(int n)
    {
        const size_t points = (size_t)queued + (size_t)n;
        if (has_footprint.size() < points) {
            texvec.resize(3 * points);
            dxt.resize(3 * points);
            dyt.resize(3 * points);
            has_footprint.resize(points);
        }
    }

    void queue(const SurfacePoint &sp)
    {
        make_room(1);
        const size_t i = (size_t)queued++;
        if (mapping.identity()) {
            for (int k = 0; k < 3; k++) {
                texvec[3 * i + k] = sp.texvec[k];
                dxt[3 * i + k] = sp.dxt[k];
                dyt[3 * i + k] = sp.dyt[k];
            }
        } else {
            mapping.point(sp.texvec, &texvec[3 * i]);
            mapping.vector(sp.dxt, &dxt[3 * i]);
            mapping.vector(sp.dyt, &dyt[3 * i]);
        }
        has_footprint[i] = sp.has_footprint;
    }

    // The samples of the queued points into `samples`, in order, and the
    // queue emptied: each run of points that all have a footprint or all
    // have none in one batch call (Plugin::sample_batch: the bits of one
    // call per point), or one call a point through the host entry.
    void run_queue()
    {
        const int n = queued;
        samples.resize((size_t)n);
        res.resize(8 * (size_t)n);
        ret.resize((size_t)n);
        for (int first = 0; first < n;) {
            const bool footprint = has_footprint[first];
            int end = first + 1;
            while (end < n && has_footprint[end] == footprint)
                end++;
            const int m = end - first;
            float *t = &texvec[3 * first], *dx = footprint ? &dxt[3 * first] : nullptr,
                  *dy = footprint ? &dyt[3 * first] : nullptr;
            if (shared) {
                for (int i = 0; i < m; i++)
                    ret[first + i] = plugin.sample_shared(stype, block, t + 3 * i,
                                                          dx ? dx + 3 * i : nullptr,
                                                          dy ? dy + 3 * i : nullptr,
                                                          &res[8 * (first + i)]);
            } else {
                plugin.sample_batch(stype, block, m, t, dx, dy, &res[8 * first], &ret[first]);
            }
            calls += m;
            first = end;
        }
        for (int i = 0; i < n; i++)
            samples[i] = mapped_back(sample_of(&res[8 * i], ret[i]));
        queued = 0;
    }
};

// Queues the points of a tileable pixel: its own, one image width to the
// left, one image height up and both.
void queue_tileable(Sampler &sampler, const View &view, int col, int row)
{
    const int W = view.image_width(), H = view.image_height();
    const int shift[4][2] = {{0, 0}, {-W, 0}, {0, -H}, {-W, -H}};
    for (int i = 0; i < 4; i++)
        sampler.queue(surface_point(view, col + shift[i][0], row + shift[i][1]));
}

// The tileable pixel: the four points' samples mixed in double.
Sample tileable_mix(const View &view, int col, int row, const Sample s[4])
{
    const int W = view.image_width(), H = view.image_height();
    double w[4], value = 0, bump[3] = {0, 0, 0};
    tileable_weights(W, H, view.grid_x + col, view.grid_y + row, w);
    for (int i = 0; i < 4; i++) {
        value += w[i] * s[i].intensity;
        for (int k = 0; k < 3; k++)
            bump[k] += w[i] * s[i].bump[k];
    }
    Sample out;
    out.intensity = (float)value;
    for (int k = 0; k < 3; k++)
        out.bump[k] = (float)bump[k];
    return out;
}

// Pixels sampled in one batch call (four points each when tileable).
constexpr int batch_pixels = 256;

// The row in pieces of batch_pixels: the surface points of the piece's
// pixels first, their samples in one go, then each pixel from its samples.
void render_row(Sampler &sampler, const View &view, const RenderOptions &options, int row,
                int first_col, int width, Rendering &band, size_t first)
{
    // The other methods join a plain image's border afterwards (core/seamless.h).
    const bool four_points = options.tileable && options.seamless_method == SeamlessMethod::linear;
    const int per_pixel = four_points ? 4 : 1;
    std::vector<SurfacePoint> &pixel = sampler.pixels;
    pixel.resize(batch_pixels);
    for (int start = 0; start < width; start += batch_pixels) {
        const int count = std::min(batch_pixels, width - start);
        sampler.make_room(count * per_pixel);
        for (int i = 0; i < count; i++) {
            const int col = first_col + start + i;
            pixel[i] = options.points ? options.points[first + (size_t)(start + i)]
                                      : surface_point(view, col, row);
            if (!pixel[i].hit)
                continue;
            if (four_points)
                queue_tileable(sampler, view, col, row);
            else
                sampler.queue(pixel[i]);
        }
        sampler.run_queue();

        const Sample *next = sampler.samples.data();
        for (int i = 0; i < count; i++) {
            const SurfacePoint &sp = pixel[i];
            if (!sp.hit)
                continue;
            const int col = first_col + start + i;
            const size_t at = first + (size_t)(start + i);
            const Sample s = four_points ? tileable_mix(view, col, row, next) : *next;
            next += per_pixel;
            // The tilted normal shades sphere and terrain and makes the normal
            // map; a plain intensity image of the plane needs none.
            const bool shaded = view.shape != Shape::plane && !options.unshaded;
            double n3[3];
            if (shaded || options.normal_map)
                perturbed_normal(sp.normal, s.bump, options.bump_scale, n3);
            band.value[at] = shaded ? (float)(s.intensity * diffuse(n3)) : s.intensity;
            if (options.normal_map)
                for (int k = 0; k < 3; k++)
                    band.normal[at * 3 + k] = (float)n3[k];
            if (options.bump)
                for (int k = 0; k < 3; k++)
                    band.bump[at * 3 + k] = s.bump[k];
            if (options.heights)
                band.heights[at] = (float)sp.height;
            if (options.mask)
                band.mask[at] = s.intensity;
        }
    }
}

} // namespace

void render_band(const Plugin &plugin, const ParamBlock &block, const View &view,
                 const RenderOptions &options, int first_row, Rendering &band,
                 const std::atomic<bool> *stop)
{
    band.width = view.width;
    render_region(plugin, block, view, options, 0, first_row, band, stop);
}

void render_region(const Plugin &plugin, const ParamBlock &block, const View &view,
                   const RenderOptions &options, int first_col, int first_row, Rendering &band,
                   const std::atomic<bool> *stop)
{
    const int rows = band.height, columns = band.width;
    const size_t pixels = (size_t)columns * rows;
    band.value.assign(pixels, 0.0f);
    band.normal.assign(options.normal_map ? pixels * 3 : 0, 0.0f);
    band.bump.assign(options.bump ? pixels * 3 : 0, 0.0f);
    band.heights.assign(options.heights ? pixels : 0, 0.0f);
    band.mask.assign(options.mask ? pixels : 0, 0.0f);
    band.mask_layers = options.mask ? 1 : 0;

    // Several threads only through plugin_tex_doit_r; the shared `result`
    // allows one call at a time, so then a single thread does everything.
    bool shared = options.host_entry || !plugin.reentrant();
    int threads = shared ? 1 : thread_count(options.threads);
    threads = std::max(1, std::min(threads, rows));
    band.threads = threads;

    std::atomic<int> next_row{0}, rows_done{0};
    std::atomic<long> samples{0};
    std::atomic<bool> cancelled{false};
    std::mutex progress_lock;
    auto stopping = [&]() {
        return cancelled.load() || (options.cancel && options.cancel->load()) ||
               (stop && stop->load());
    };

    auto work = [&]() {
        Sampler sampler{plugin, block, options.stype, shared, options.mapping};
        for (int row; (row = next_row.fetch_add(1)) < rows;) {
            if (stopping()) {
                cancelled = true;
                break;
            }
            render_row(sampler, view, options, first_row + row, first_col, columns, band,
                       (size_t)row * columns);
            int done = rows_done.fetch_add(1) + 1;
            if (options.progress) {
                std::lock_guard<std::mutex> hold(progress_lock);
                options.progress(done, rows);
            }
        }
        samples += sampler.calls;
    };

    auto start = std::chrono::steady_clock::now();
    run_on_threads(threads, work, &cancelled);
    band.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    band.samples = samples;
    if (cancelled)
        throw RenderCancelled();
}

RegionRenderer texture_region(const Plugin &plugin, const ParamBlock &block)
{
    return [&plugin, &block](const View &view, const RenderOptions &options, int first_col,
                             int first_row, Rendering &band, const std::atomic<bool> *stop) {
        render_region(plugin, block, view, options, first_col, first_row, band, stop);
    };
}

Rendering render(const Plugin &plugin, const ParamBlock &block, const View &view,
                 const RenderOptions &options)
{
    check_renderable(plugin, view, options, max_image_side, max_image_pixels);
    Rendering out;
    out.height = view.height;
    std::unique_ptr<SeamlessJoin> tile = prepare_seamless(plugin, block, view, options);
    if (tile) {
        tile->render_band(plugin, block, view, options, 0, out);
        out.samples += tile->samples();
    } else {
        render_band(plugin, block, view, options, 0, out);
    }
    return out;
}

} // namespace texhost

