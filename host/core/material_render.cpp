/*
 * Renders a composed material by sampling each distinct texture over a piece of the band and then
 * combining the layers pixel by pixel into the requested planes. render_material_region sizes the
 * planes and builds a Combiner (painters plus each layer's index into the shared samples, from
 * combiner_of). It then walks the band in pieces of about piece_pixels pixels: find_points runs
 * first, for the oblique terrain camera only, then sample_piece, then combine_piece, which calls
 * Combiner::pixel, layers and store on each pixel. render_material checks every textured layer and
 * drives the same region renderer through FrameRenderer, and LoadedLayers keeps each layer's
 * plug-in loaded.
 */
#include "core/material_render.h"

#include "core/camera.h"
#include "core/frames.h"
#include "core/recipe.h"
#include "core/parallel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace texhost {

// Written into each lit pixel that misses the surface, in Combiner::pixel; no other plane gets a
// background value.
const double lit_background = 0.21586050011389926; // srgb_to_linear(128 / 255)

namespace {

// Pixels sampled at a time: every layer's samples of a piece stay in memory
// until the piece is combined.
constexpr size_t piece_pixels = 1 << 16;

// Clamps to [0, 1]; a NaN fails both comparisons and gives 0.
double clip01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A layer's colour at an intensity, in linear light.
struct Painter {
    Paint paint;
    std::optional<RampEvaluator> ramp;
    Colour colour;    // linear

    // The ramp evaluator is built only for ramp paint, and at() dereferences it only in that case.
    explicit Painter(const ComposedLayer &l) : paint(l.paint), colour(decoded(l.colour))
    {
        if (paint == Paint::ramp)
            ramp.emplace(l.ramp);
    }
    // Ramp paint looks t up in the ramp; colour paint scales only the alpha by t, so alpha 0.8 at
    // t = 0.5 becomes 0.4; gray treats t as an sRGB level and returns it in linear light, fully
    // opaque.
    Colour at(double t) const
    {
        switch (paint) {
        case Paint::ramp: return ramp->at(t);
        case Paint::colour: {
            Colour c = colour;
            c.c[3] *= t;
            return c;
        }
        case Paint::gray: break;
        }
        const double g = srgb_to_linear(t);
        return Colour{{g, g, g, 1.0}};
    }
};

// One piece of the band: its surface points where they are dear to find
// (the oblique camera), and each texture's samples there.
struct Piece {
    int first_row = 0, rows = 0;
    // Filled only for the oblique terrain camera; empty otherwise, which makes sample_piece and
    // pixel find points themselves.
    std::vector<SurfacePoint> points;
    std::vector<Rendering> samples;  // per distinct texture
};

// One pixel's channels as the layers leave them.
struct Channels {
    Colour colour;
    // The bump starts at zero and each bump layer adds to it, with no clamping.
    double height, roughness, bump[3] = {0, 0, 0};
};

struct Combiner {
    const ComposedMaterial &m;
    const View &view;
    const RenderOptions &options;
    const MaterialPlanes &planes;
    // One painter per layer, in the same order as m.layers.
    std::vector<Painter> painters;
    std::vector<int> source;         // per layer: its samples in Piece::samples, or -1
    Colour base;                     // linear

    void pixel(const Piece &piece, size_t i, int column, int row, Rendering &band, size_t at) const;
    // The layers over the base, in order; each layer's cover into `mask`.
    Channels layers(const Piece &piece, size_t i, float *mask) const;
    void store(const SurfacePoint &sp, const Channels &ch, Rendering &band, size_t at) const;
};

void Combiner::pixel(const Piece &piece, size_t i, int column, int row, Rendering &band,
                     size_t at) const
{
    // The plane is hit everywhere, facing the viewer: no need to find the point.
    const SurfacePoint sp = !piece.points.empty()         ? piece.points[i]
                            : view.shape == Shape::plane ? SurfacePoint{true}
                                                         : surface_point(view, column, row);
    // On a miss every plane except lit keeps the zeros size_planes filled it with.
    if (!sp.hit) {
        if (planes.lit)
            for (int k = 0; k < 3; k++)
                band.lit[at * 3 + k] = (float)lit_background;
        return;
    }
    // Each pixel owns m.layers.size() consecutive mask floats, starting at at * layers.
    store(sp, layers(piece, i, planes.mask ? &band.mask[at * m.layers.size()] : nullptr), band, at);
}

Channels Combiner::layers(const Piece &piece, size_t i, float *mask) const
{
    // The stack starts from the material's base colour, height and roughness; the bump starts at
    // zero.
    Channels out{base, m.height, m.roughness};
    Colour &col = out.colour;
    double &height = out.height, &rough = out.roughness, *bump = out.bump;
    // A layer without samples (source -1) acts as full intensity 1.
    auto intensity = [&](size_t k) {
        return source[k] < 0 ? 1.0 : (double)piece.samples[(size_t)source[k]].value[i];
    };
    for (size_t k = 0; k < m.layers.size(); k++) {
        const ComposedLayer &l = m.layers[k];
        const double t = intensity(k);
        double w = l.factor;
        if (l.mask >= 0)
            w *= l.mask_invert ? 1.0 - intensity((size_t)l.mask) : intensity((size_t)l.mask);
        double cover = w;
        if (l.channels & channel_colour) {
            const Colour c = painters[k].at(t);
            // Colour cover also carries the painter's alpha: w = 0.5 with alpha 0.4 moves each
            // channel 20% of the way from the current colour to the blended one.
            cover = w * c.c[3];
            for (int ch = 0; ch < 3; ch++)
                col.c[ch] = clip01(col.c[ch] + (blend(l.blend, col.c[ch], c.c[ch]) - col.c[ch]) * cover);
            // Alpha is composited "over": alpha 0.5 under cover 0.2 becomes 0.5 + 0.5 * 0.2 = 0.6.
            col.c[3] = col.c[3] + (1.0 - col.c[3]) * cover;
        }
        if (l.channels & channel_height) {
            // Height and roughness map t linearly into the layer's pair, e.g. [0.2, 0.8] at t =
            // 0.5 gives 0.5, and blend with w alone, so colour alpha never affects them.
            const double v = l.height[0] + (l.height[1] - l.height[0]) * t;
            height = clip01(height + (blend(l.blend, height, v) - height) * w);
        }
        if (l.channels & channel_roughness) {
            const double v = l.roughness[0] + (l.roughness[1] - l.roughness[0]) * t;
            rough = clip01(rough + (blend(l.blend, rough, v) - rough) * w);
        }
        // Only textured layers carry bump samples; subtract negates the weight, and every other
        // blend mode adds.
        if ((l.channels & channel_bump) && source[k] >= 0) {
            const float *b = &piece.samples[(size_t)source[k]].bump[i * 3];
            const double s = l.blend == BlendMode::subtract ? -w : w;
            for (int ch = 0; ch < 3; ch++)
                bump[ch] += s * b[ch];
        }
        // A material's layers paint where their cover is; one texture's mask
        // is its intensity, as without a ramp.
        if (mask)
            mask[k] = (float)(m.from_recipe ? cover : t);
    }
    return out;
}

void Combiner::store(const SurfacePoint &sp, const Channels &ch, Rendering &band, size_t at) const
{
    const double height = ch.height, rough = ch.roughness;
    const Colour &col = ch.colour;
    const float fb[3] = {(float)ch.bump[0], (float)ch.bump[1], (float)ch.bump[2]};
    double n[3] = {sp.normal[0], sp.normal[1], sp.normal[2]};
    // Skipped only for a plane view that needs neither normal nor lit output, since its value
    // plane uses the raw height.
    if (planes.normal || planes.lit || view.shape != Shape::plane)
        perturbed_normal(sp.normal, fb, options.bump_scale, n);
    if (planes.value)
        band.value[at] = view.shape == Shape::plane ? (float)height : (float)(height * diffuse(n));
    if (planes.normal)
        for (int ch = 0; ch < 3; ch++)
            band.normal[at * 3 + ch] = (float)n[ch];
    if (planes.bump)
        for (int ch = 0; ch < 3; ch++)
            band.bump[at * 3 + ch] = fb[ch];
    if (planes.albedo)
        for (int ch = 0; ch < 4; ch++)
            band.albedo[at * 4 + ch] = (float)col.c[ch];
    if (planes.height)
        band.heightmap[at] = (float)height;
    // The surface point's own height, not the layers' combined height.
    if (planes.heights)
        band.heights[at] = (float)sp.height;
    if (planes.roughness)
        band.roughness[at] = (float)rough;
    if (planes.lit) {
        double out[3];
        // Roughness sets the highlight's size in light(); sp.eye is the direction to the viewer at
        // this point.
        light(col.c, rough, n, sp.eye, out);
        for (int ch = 0; ch < 3; ch++)
            band.lit[at * 3 + ch] = (float)out[ch];
    }
}

void size_planes(Rendering &band, const MaterialPlanes &p, size_t pixels, size_t layers)
{
    // Each plane is sized by its flag and zero-filled, so a disabled plane is empty and a missed
    // pixel reads 0.
    band.value.assign(p.value ? pixels : 0, 0.0f);
    band.normal.assign(p.normal ? pixels * 3 : 0, 0.0f);
    band.bump.assign(p.bump ? pixels * 3 : 0, 0.0f);
    band.albedo.assign(p.albedo ? pixels * 4 : 0, 0.0f);
    band.heightmap.assign(p.height ? pixels : 0, 0.0f);
    band.heights.assign(p.heights ? pixels : 0, 0.0f);
    band.roughness.assign(p.roughness ? pixels : 0, 0.0f);
    band.mask_layers = p.mask ? (int)layers : 0;
    band.mask.assign(p.mask ? pixels * layers : 0, 0.0f);
    band.lit.assign(p.lit ? pixels * 3 : 0, 0.0f);
}

} // namespace

void light(const double albedo[3], double roughness, const double n[3], const double eye[3],
           double out[3])
{
    // Diffuse is clamped at zero for surfaces facing away from the light.
    const double ndl = std::max(0.0, dot3(n, light_direction));
    // Unnormalised half vector between light and eye; the division by hl below normalises n·h.
    double h[3] = {light_direction[0] + eye[0], light_direction[1] + eye[1],
                   light_direction[2] + eye[2]};
    const double hl = std::sqrt(dot3(h, h));
    double spec = 0;
    // No highlight where the half vector vanishes or the surface is unlit.
    if (hl > 0 && ndl > 0) {
        const double ndh = std::max(0.0, dot3(n, h) / hl);
        // The exponent grows as roughness falls: roughness 0.5 gives a = 0.25 and k = 2 / 0.0625 -
        // 2 = 30; the 0.01 floor caps k at 19998.
        const double a = std::max(roughness * roughness, 0.01);
        const double k = 2.0 / (a * a) - 2.0;
        // (k + 8) / 8 keeps the highlight's energy roughly constant as it narrows; at k = 30 the
        // peak factor is 0.04 * 38 / 8 = 0.19.
        spec = 0.04 * (k + 8.0) / 8.0 * std::pow(ndh, k) * ndl;
    }
    // The highlight is added equally to all three channels, untinted by the albedo.
    for (int c = 0; c < 3; c++)
        out[c] = albedo[c] * (ambient_light + (1.0 - ambient_light) * ndl) + spec;
}

void render_material_band(const LayerPlugins &plugins, const ComposedMaterial &m, const View &view,
                          const RenderOptions &options, const MaterialPlanes &planes,
                          int first_row, Rendering &band, const std::atomic<bool> *stop)
{
    // A whole-width band always starts at column 0 of the view.
    band.width = view.width;
    render_material_region(plugins, m, view, options, planes, 0, first_row, band, stop);
}

RegionRenderer material_region(const LayerPlugins &plugins, const ComposedMaterial &m,
                               const MaterialPlanes &planes)
{
    // plugins and m are captured by reference and planes by copy, hence the lifetime rule on the
    // declaration.
    return [&plugins, &m, planes](const View &view, const RenderOptions &options, int first_col,
                                  int first_row, Rendering &band, const std::atomic<bool> *stop) {
        render_material_region(plugins, m, view, options, planes, first_col, first_row, band, stop);
    };
}

namespace {

// The layers' painters, and which of them share one texture's samples.
Combiner combiner_of(const ComposedMaterial &m, const View &view, const RenderOptions &options,
                     const MaterialPlanes &planes, std::vector<size_t> &textures)
{
    // Every layer starts with source -1, meaning no samples.
    Combiner comb{m, view, options, planes, {}, std::vector<int>(m.layers.size(), -1), decoded(m.base)};
    for (size_t k = 0; k < m.layers.size(); k++) {
        comb.painters.emplace_back(m.layers[k]);
        // A layer without a texture keeps source -1 and reads as intensity 1.
        if (!m.layers[k].texture)
            continue;
        // Each texture is compared only with the layer that first produced each set of samples,
        // and the first match wins: layers 0 and 2 sharing samples and layer 1 differing give
        // textures {0, 1} and source {0, 1, 0}.
        for (size_t j = 0; j < textures.size() && comb.source[k] < 0; j++)
            if (m.layers[textures[j]].texture->same_samples(*m.layers[k].texture))
                comb.source[k] = (int)j;
        if (comb.source[k] < 0) {
            comb.source[k] = (int)textures.size();
            textures.push_back(k);
        }
    }
    return comb;
}

// Each texture's samples over the piece, with the layer's mapping.
void sample_piece(Piece &piece, const LayerPlugins &plugins, const ComposedMaterial &m,
                  const std::vector<size_t> &textures, const View &view, const RenderOptions &options,
                  int first_col, Rendering &band, const std::atomic<bool> *stop)
{
    piece.samples.resize(textures.size());
    for (size_t j = 0; j < textures.size(); j++) {
        const ComposedTexture &t = *m.layers[textures[j]].texture;
        // The texture is sampled unshaded with bump vectors on and no normal map, at the oblique
        // points when there are any; its own progress is off so that only the material reports
        // progress.
        RenderOptions lo = options;
        lo.stype = t.stype;
        lo.mapping = t.mapping;
        lo.bump = true;
        lo.normal_map = false;
        lo.unshaded = true;
        lo.points = piece.points.empty() ? nullptr : piece.points.data();
        lo.progress = nullptr;
        Rendering &s = piece.samples[j];
        s.width = band.width;
        s.height = piece.rows;
        // The plug-in of the layer that owns these samples renders exactly the piece's rows.
        render_region(*plugins.at(textures[j]), t.block, view, lo, first_col, piece.first_row, s, stop);
        // Plug-in calls add up across textures; the thread count is taken from the last texture
        // rendered.
        band.samples += s.samples;
        band.threads = s.threads;
    }
}

// The oblique camera's points of the piece: dear to find, so found once.
void find_points(Piece &piece, const View &view, int first_col, size_t width, int threads)
{
    // Rows are handed out through an atomic counter, so each row is written by exactly one thread.
    piece.points.assign(width * piece.rows, SurfacePoint());
    std::atomic<int> next{0};
    run_on_threads(threads, [&] {
        for (int r; (r = next.fetch_add(1)) < piece.rows;)
            for (size_t i = 0; i < width; i++)
                piece.points[(size_t)r * width + i] =
                    oblique_terrain_point(view, first_col + (int)i, piece.first_row + r);
    });
}

// Every pixel of the piece combined into the band, from row `at_row` of the band on.
void combine_piece(const Combiner &comb, const Piece &piece, int first_col, int at_row, int threads,
                   Rendering &band, const std::atomic<bool> *stop)
{
    const size_t width = (size_t)band.width;
    std::atomic<int> next{0};
    std::atomic<bool> cancelled{false};
    run_on_threads(threads, [&] {
        for (int r; (r = next.fetch_add(1)) < piece.rows;) {
            // Cancellation is checked once per row; the thread stops taking rows and the exception
            // waits until every thread has returned.
            if ((comb.options.cancel && comb.options.cancel->load()) || (stop && stop->load())) {
                cancelled = true;
                return;
            }
            for (size_t c = 0; c < width; c++) {
                // i indexes the piece and its samples, and at_row shifts it to the piece's place
                // in the band.
                const size_t i = (size_t)r * width + c;
                comb.pixel(piece, i, first_col + (int)c, piece.first_row + r, band,
                           (size_t)at_row * width + i);
            }
        }
    });
    if (cancelled)
        throw RenderCancelled();
}

} // namespace

void render_material_region(const LayerPlugins &plugins, const ComposedMaterial &m, const View &view,
                            const RenderOptions &options, const MaterialPlanes &planes, int first_col,
                            int first_row, Rendering &band, const std::atomic<bool> *stop)
{
    const size_t width = (size_t)band.width;
    // Planes are sized for the whole band once, and each piece writes its own rows.
    size_planes(band, planes, width * band.height, m.layers.size());
    std::vector<size_t> textures; // the layer whose texture each set of samples is
    const Combiner comb = combiner_of(m, view, options, planes, textures);
    const bool oblique = view.shape == Shape::terrain && view.camera == Camera::oblique;
    // Rows per piece keep about 65536 pixels per piece: width 1000 gives 65 rows, and any width
    // above 65536 still gets 1 row.
    const int piece_rows = (int)std::max<size_t>(1, piece_pixels / width);
    // host_entry forces the work onto the calling thread alone.
    const int threads = options.host_entry ? 1 : thread_count(options.threads);
    auto start = std::chrono::steady_clock::now();
    band.samples = 0;
    Piece piece;
    for (int done = 0; done < band.height; done += piece_rows) {
        piece.first_row = first_row + done;
        piece.rows = std::min(piece_rows, band.height - done);
        // Cleared on every piece so that a non-oblique view passes no points to the textures.
        piece.points.clear();
        if (oblique)
            find_points(piece, view, first_col, width, threads);
        sample_piece(piece, plugins, m, textures, view, options, first_col, band, stop);
        combine_piece(comb, piece, first_col, done, threads, band, stop);
        // Progress is reported after each piece as rows done of the band's height.
        if (options.progress)
            options.progress(done + piece.rows, band.height);
    }
    band.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

LoadedLayers::LoadedLayers(PluginFolder &folder, const ComposedMaterial &m)
{
    for (const ComposedLayer &l : m.layers) {
        // held_ keeps the shared plug-in alive while plugins_ holds the matching raw pointer, null
        // for a layer without a texture.
        held_.push_back(l.texture ? folder.loaded(*l.texture->plugin) : nullptr);
        plugins_.push_back(held_.back().get());
    }
}

const Plugin &LoadedLayers::first() const
{
    for (const Plugin *p : plugins_)
        if (p)
            return *p;
    // Reached only when every layer lacks a texture.
    throw HostError("internal: a material without a texture");
}

void LoadedLayers::notify(const ComposedMaterial &m) const
{
    // plugins_ is indexed like m.layers; only layers with a loaded plug-in forward their changed
    // widget indices.
    for (size_t k = 0; k < m.layers.size(); k++)
        if (plugins_[k])
            for (int i : m.layers[k].texture->changed)
                plugins_[k]->notify_changed(i);
}

Rendering render_material(const LayerPlugins &plugins, const ComposedMaterial &m, const View &view,
                          const RenderOptions &options, const MaterialPlanes &planes,
                          const Animation *animation)
{
    // Each textured layer is checked against the image limits with its own sample type and no
    // normal map before anything renders.
    for (size_t k = 0; k < m.layers.size(); k++) {
        if (!plugins.at(k))
            continue;
        RenderOptions o = options;
        o.stype = m.layers[k].texture->stype;
        o.normal_map = false;
        check_renderable(*plugins[k], view, o, max_image_side, max_image_pixels);
    }
    // The band is the whole image: its height is the view's, rendered from row 0, and samples are
    // taken from the frame renderer.
    FrameRenderer frames(material_region(plugins, m, planes), view, options, animation);
    Rendering out;
    out.height = view.height;
    frames.render_band(0, out);
    out.samples = frames.samples();
    return out;
}

} // namespace texhost
