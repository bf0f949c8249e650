// The evaluation of one shading sample, shared by every plug-in:
// supersampling over the footprint with reproducible jitter, the bump vector
// from forward or two-way differences, attenuated for large footprints.
//
// A plug-in describes itself by a texture record `T` with
//   using Cast = ...;                 its parameter block (common prefix first)
//   static constexpr EvalOptions options;
//   static float sample(int stype, const Cast *cast, float x, float y, float z,
//                       const float *normal, float *color);
//   static void turbulence_point(int stype, const Cast *cast, float x, float y, float z,
//                                float *at);
//   struct Constants;
//   static Constants constants(int stype, const Cast *cast, const float *normal);
//   static float finish(const Constants &k, const float *at, const float *turbulence,
//                       float *color);
// `sample` is the pattern function; `normal` is the footprint normal (or null)
// when options.footprint_normal is set, and `color` receives the colour value
// when options.average_color is set. The pattern is split in two around its one
// turbulence evaluation: `turbulence_point` gives the point `at` where the
// turbulence is taken, `constants` what the rest needs that is the same at
// every point of a sample (worked out once per sample), and `finish` the value
// from the point and its turbulence, so that sample(p) == finish(constants,
// at, point_turbulance(at)) with at = turbulence_point(p). The procedure
// knows all its points before it evaluates any, so it takes the turbulence of
// all of them in one batch; built with TEXTURES_STRAIGHTFORWARD it calls
// `sample` point by point instead. Both give the same bits (tested).
// evaluate_batch does the same for many samples with one block at once
// (plugin_tex_doit_batch): the points of as many samples as fit go through
// the noise together.
#pragma once

#include "map_range.h"
#include "noise.h"
#include "plugin_api.h"
#include "vector.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

// How the footprint size up to which the bump keeps full strength is chosen.
enum class GoodOsaRule {
    half_noise_size,  // noise_size * 0.5
    turbulence_scaled // min(noise_size * 0.5 / (turbulance_weight + 0.0001), cap)
};

struct EvalOptions {
    bool use_footprint;        // false: one sample at texvec, footprint ignored
    GoodOsaRule good_osa_rule;
    double good_osa_cap;       // for turbulence_scaled
    bool jitter_first_sample;  // false: sample 0 lies at texvec itself
    bool average_color;        // average the colour out-value instead of the pattern value
    bool footprint_normal;     // hand dxt x dyt, normalised, to every pattern call
    bool exact_bump_factor;    // scale by 0.05 in double, never attenuated
};

constexpr int max_osa = 16;

// Bump step: noise_size * filter, shrunk with the finer octaves.
template <class Cast> inline float bump_step(const Cast &c)
{
    float s = c.noise_size * c.filter;
    if (c.depth > 0) {
        s = s * c.falloff;
        int depth = c.depth > max_noise_depth ? max_noise_depth : c.depth;
        for (int i = 1; i < depth; i++)
            s = (float)(s * 0.6);
    }
    return s;
}

template <class T> inline float good_osa_size(const typename T::Cast &c)
{
    if constexpr (T::options.good_osa_rule == GoodOsaRule::half_noise_size) {
        return (float)(c.noise_size * 0.5);
    } else {
        double q = c.noise_size * 0.5 / (c.turbulance_weight + 0.0001);
        return q < T::options.good_osa_cap ? (float)q : (float)T::options.good_osa_cap;
    }
}

// Number of supersamples over the footprint. Only plug-ins that use the
// footprint have an "OSA" field; the others never get here.
template <class T> inline int osa_level(const typename T::Cast &c)
{
    if constexpr (T::options.use_footprint) {
        // Out-of-range sample counts: at least one sample, at most the widget's maximum.
        return c.osa < 1 ? 1 : (c.osa > max_osa ? max_osa : c.osa);
    } else {
        return 1;
    }
}

// For patterns that take their turbulence at the sample point itself.
struct TurbulenceAtSamplePoint {
    template <class Cast>
    static void turbulence_point(int, const Cast *, float x, float y, float z, float *at)
    {
        at[0] = x;
        at[1] = y;
        at[2] = z;
    }
};

// A finite bump component, or 0.
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The points of one shading sample: the supersamples, then the bump points.
constexpr int max_sample_points = max_osa + 6;
static_assert(max_sample_points <= max_turbulence_batch, "one batch holds every point of a sample");
using SamplePoints = TurbulencePoints;

// A pattern may also offer
//   static void finish_run(const Constants &k, int n, const float *x, const float *y,
//                          const float *z, const float (*turbulence)[3], float *value,
//                          float *color);
// finish at n points (at most max_turbulence_run) at once, each with exactly
// finish's bits, written stage by stage so that the points' chains overlap.
template <class T, class = void> struct HasFinishRun : std::false_type {};
template <class T>
struct HasFinishRun<T, std::void_t<decltype(&T::finish_run)>> : std::true_type {};

template <class T>
inline void finish_points(const typename T::Constants &k, int n, const float *x, const float *y,
                          const float *z, const float (*turbulence)[3], float *value, float *color)
{
    if constexpr (HasFinishRun<T>::value) {
        T::finish_run(k, n, x, y, z, turbulence, value, color);
    } else {
        for (int i = 0; i < n; i++) {
            const float at[3] = {x[i], y[i], z[i]};
            value[i] = T::finish(k, at, turbulence[i], &color[i]);
        }
    }
}

// Pattern values (and colour values) at every point.
template <class T>
inline void evaluate_points(int stype, const typename T::Cast &c, const SamplePoints &p,
                            const float *normal, float *value, float *color)
{
#ifdef TEXTURES_STRAIGHTFORWARD
    for (int i = 0; i < p.count; i++)
        value[i] = T::sample(stype, &c, p.x[i], p.y[i], p.z[i], normal, &color[i]);
#else
    float turbulence[max_sample_points][3];
    const typename T::Constants k = T::constants(stype, &c, normal);
    if constexpr (std::is_base_of<TurbulenceAtSamplePoint, T>::value) {
        point_turbulance_batch(c.noise_size, c.falloff, c.hard_noise, p, turbulence, c.depth,
                               c.seed);
        finish_points<T>(k, p.count, p.x, p.y, p.z, turbulence, value, color);
    } else {
        TurbulencePoints at;
        for (int i = 0; i < p.count; i++) {
            float a[3];
            T::turbulence_point(stype, &c, p.x[i], p.y[i], p.z[i], a);
            at.add(a[0], a[1], a[2]);
        }
        point_turbulance_batch(c.noise_size, c.falloff, c.hard_noise, at, turbulence, c.depth,
                               c.seed);
        finish_points<T>(k, at.count, at.x, at.y, at.z, turbulence, value, color);
    }
#endif
}

// What the procedure takes from the block, the same for every sample of a
// call (or of a batch of calls with one block).
struct SampleSetup {
    float s;          // bump step
    float good;       // good_osa_size, with a footprint
    int level;        // supersamples: "OSA" with a footprint, else 1
    bool bump, two_way;
    int points;       // level, plus 3 or 6 bump points
};

template <class T> inline SampleSetup sample_setup(const typename T::Cast &c, bool footprint)
{
    SampleSetup u;
    u.s = bump_step(c);
    u.good = footprint ? good_osa_size<T>(c) : 0.0f;
    u.level = footprint ? osa_level<T>(c) : 1;
    u.bump = c.do_bump != 0;
    u.two_way = u.bump && c.double_bump != 0;
    u.points = u.level + (u.bump ? (u.two_way ? 6 : 3) : 0);
    return u;
}

// The footprint's unit normal, dxt x dyt, for patterns that judge the slope.
inline void footprint_normal(const float *dxt, const float *dyt, float *normal)
{
    float xvec[3], yvec[3];
    vec_copy(xvec, dxt);
    vec_copy(yvec, dyt);
    crossp(normal, xvec, yvec);
    vec_normalize(normal);
}

// The bump factor of a sample with the footprint dxt, dyt (or none):
// weakened for a footprint larger than good_osa_size.
inline float footprint_bump_factor(const SampleSetup &u, const float *dxt, const float *dyt)
{
    float bump_factor = 0.05f;
    if (dxt) {
        float osa_size = vec_len(dxt) + vec_len(dyt);
        float sample_factor = 1.0f;
        if (osa_size > u.good)
            sample_factor = osa_size / u.good;
        bump_factor = bump_factor / sample_factor;
    }
    return bump_factor;
}

// Appends the points of one sample to `p`: the supersamples, jittered over
// the footprint (sample 0 too, unless the plug-in keeps it at texvec), or
// the single point texvec; then the bump points around sample 0.
template <class T, class Points>
inline void add_sample_points(const SampleSetup &u, const float *texvec, const float *dxt,
                              const float *dyt, Points &p)
{
    const int first = p.count;
    if (dxt) {
        for (int i = 0; i < u.level; i++) {
            if (!T::options.jitter_first_sample && i == 0) {
                p.add(texvec[0], texvec[1], texvec[2]);
                continue;
            }
            float fx = fixed_rand(2 * i, texvec[0], texvec[1], texvec[2]) - 0.5f;
            float fy = fixed_rand(2 * i + 1, texvec[0], texvec[1], texvec[2]) - 0.5f;
            p.add((float)((double)dxt[0] * fx + (double)dyt[0] * fy + texvec[0]),
                  (float)((double)dxt[1] * fx + (double)dyt[1] * fy + texvec[1]),
                  (float)((double)dxt[2] * fx + (double)dyt[2] * fy + texvec[2]));
        }
    } else {
        p.add(texvec[0], texvec[1], texvec[2]);
    }

    if (u.bump) {
        const float x = p.x[first], y = p.y[first], z = p.z[first], s = u.s;
        p.add(x + s, y, z);
        p.add(x, y + s, z);
        p.add(x, y, z + s);
        if (u.two_way) {
            p.add(x - s, y, z);
            p.add(x, y - s, z);
            p.add(x, y, z - s);
        }
    }
}

// The answer of one sample from the pattern (and colour) values at its
// points, in the order add_sample_points gave them: the mean into out[0],
// the differences into out[5..7]. Returns the entry's return value.
template <class T>
inline int write_sample(const SampleSetup &u, bool footprint, float bump_factor,
                        const float *value, const float *color, float *out)
{
    constexpr EvalOptions opt = T::options;
    const float *averaged = opt.average_color ? color : value;
    if (footprint) {
        float osa_color = 0.0f;
        for (int i = 0; i < u.level; i++)
            osa_color = osa_color + averaged[i];
        out[0] = clip_unit(osa_color / (float)u.level);
    } else {
        out[0] = clip_unit(averaged[0]);
    }

    if (!u.bump)
        return 0;

    const float first_result = value[0];
    const float *bump = value + u.level;
    float nx = bump[0] - first_result;
    float ny = bump[1] - first_result;
    float nz = bump[2] - first_result;
    if (u.two_way) {
        nx = (float)(nx - ((double)bump[3] - first_result));
        ny = (float)(ny - ((double)bump[4] - first_result));
        nz = (float)(nz - ((double)bump[5] - first_result));
        nx = nx * 0.5f;
        ny = ny * 0.5f;
        nz = nz * 0.5f;
    }
    const double scale = opt.exact_bump_factor ? 0.05 / u.s : (double)bump_factor / u.s;
    out[5] = finite_or_zero((float)(nx * scale));
    out[6] = finite_or_zero((float)(ny * scale));
    out[7] = finite_or_zero((float)(nz * scale));
    return RESULT_HAS_NORMAL;
}

// One shading sample: the definition every other entry is checked against.
template <class T>
inline int evaluate(int stype, const void *block, const float *texvec, const float *dxt,
                    const float *dyt, float *out)
{
    if (!out)
        return 0;
    if (!block || !texvec) {
        out[0] = 0.0f;
        return 0;
    }
    using Cast = typename T::Cast;
    const Cast &c = *static_cast<const Cast *>(block);
    constexpr EvalOptions opt = T::options;
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (!opt.use_footprint)
        dxt = nullptr;
    if (dxt && !dyt)
        dyt = zero;

    // Footprint normal, once per call, for patterns that judge the slope.
    float normal[3];
    const float *normal_vec = nullptr;
    if (opt.footprint_normal && dxt) {
        footprint_normal(dxt, dyt, normal);
        normal_vec = normal;
    }

    const SampleSetup u = sample_setup<T>(c, dxt != nullptr);
    SamplePoints p;
    const float bump_factor = footprint_bump_factor(u, dxt, dyt);
    add_sample_points<T>(u, texvec, dxt, dyt, p);

    float value[max_sample_points], color[max_sample_points];
    evaluate_points<T>(stype, c, p, normal_vec, value, color);
    return write_sample<T>(u, dxt != nullptr, bump_factor, value, color, out);
}

// The points of several samples, as many whole samples as fit one run of
// noise lanes.
struct RunPoints {
    int count = 0;
    float x[max_turbulence_run], y[max_turbulence_run], z[max_turbulence_run];

    void add(float px, float py, float pz)
    {
        x[count] = px;
        y[count] = py;
        z[count] = pz;
        count++;
    }
};

// n samples with one block, sample i at texvec + 3i with footprint dxt + 3i,
// dyt + 3i (either null for all), answer at out + 8i: exactly the bits of n
// calls of evaluate. Built with TEXTURES_STRAIGHTFORWARD it is those calls.
// Otherwise the block's constants are worked out once, and the samples go in
// runs: the points of as many samples as fit, their turbulence in one run of
// noise lanes (every octave of every point a lane), then each sample's answer.
template <class T>
inline int evaluate_batch(int stype, const void *block, int n, const float *texvec,
                          const float *dxt, const float *dyt, float *out)
{
    if (n <= 0 || !out)
        return 0;
#ifdef TEXTURES_STRAIGHTFORWARD
    int ret = 0;
    for (std::ptrdiff_t i = 0; i < n; i++)
        ret = evaluate<T>(stype, block, texvec ? texvec + 3 * i : nullptr,
                          dxt ? dxt + 3 * i : nullptr, dyt ? dyt + 3 * i : nullptr, out + 8 * i);
    return ret;
#else
    if (!block || !texvec) {
        for (std::ptrdiff_t i = 0; i < n; i++)
            out[8 * i] = 0.0f;
        return 0;
    }
    using Cast = typename T::Cast;
    const Cast &c = *static_cast<const Cast *>(block);
    constexpr EvalOptions opt = T::options;
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (!opt.use_footprint)
        dxt = nullptr;
    const bool footprint = dxt != nullptr;
    // A null dyt beside dxt reads as the zero vector for every sample.
    const std::ptrdiff_t dyt_step = dyt ? 3 : 0;
    if (footprint && !dyt)
        dyt = zero;

    const SampleSetup u = sample_setup<T>(c, footprint);
    const TurbulenceOctaves octaves = turbulence_octaves(c.noise_size, c.falloff, c.depth);
    // Without a footprint normal the pattern's constants are the block's.
    const bool constants_per_footprint = opt.footprint_normal && footprint;
    typename T::Constants k = T::constants(stype, &c, nullptr);
    const float *k_dxt = nullptr, *k_dyt = nullptr; // the footprint k was made for

    const int per_run = max_turbulence_run / u.points;
    RunPoints p, at;
    float bump_factor[max_turbulence_run];
    // The last footprint's bump factor, and that footprint.
    bool factor_known = false;
    float factor = 0.05f, factor_dxt[3] = {}, factor_dyt[3] = {};
    float turbulence[max_turbulence_run][3];
    float value[max_turbulence_run], color[max_turbulence_run];
    // Sample indices as ptrdiff_t: 3 * i and 8 * i stay exact for any int n.
    for (std::ptrdiff_t first = 0; first < n; first += per_run) {
        const int m = n - first < per_run ? (int)(n - first) : per_run;
        p.count = 0;
        for (int j = 0; j < m; j++) {
            const std::ptrdiff_t i = first + j;
            if (!footprint) {
                add_sample_points<T>(u, texvec + 3 * i, nullptr, nullptr, p);
                continue;
            }
            const float *dx = dxt + 3 * i, *dy = dyt + dyt_step * i;
            // Neighbours that share the footprint share its bump factor.
            if (!factor_known || std::memcmp(dx, factor_dxt, sizeof factor_dxt) != 0 ||
                std::memcmp(dy, factor_dyt, sizeof factor_dyt) != 0) {
                std::memcpy(factor_dxt, dx, sizeof factor_dxt);
                std::memcpy(factor_dyt, dy, sizeof factor_dyt);
                factor = footprint_bump_factor(u, dx, dy);
                factor_known = true;
            }
            bump_factor[j] = factor;
            add_sample_points<T>(u, texvec + 3 * i, dx, dy, p);
        }

        const RunPoints *turbulence_at = &p;
        if constexpr (!std::is_base_of<TurbulenceAtSamplePoint, T>::value) {
            at.count = 0;
            for (int l = 0; l < p.count; l++) {
                float a[3];
                T::turbulence_point(stype, &c, p.x[l], p.y[l], p.z[l], a);
                at.add(a[0], a[1], a[2]);
            }
            turbulence_at = &at;
        }
        point_turbulance_run(octaves, c.hard_noise, p.count, turbulence_at->x, turbulence_at->y,
                             turbulence_at->z, turbulence, c.seed);

        // The pattern at every point, as many samples at once as share the constants.
        for (int j = 0; j < m;) {
            int end = m;
            if (constants_per_footprint) {
                // Neighbouring samples often share their footprint, and with it the constants.
                auto same_footprint = [&](std::ptrdiff_t i) {
                    return k_dxt && std::memcmp(dxt + 3 * i, k_dxt, 3 * sizeof(float)) == 0 &&
                           std::memcmp(dyt + dyt_step * i, k_dyt, 3 * sizeof(float)) == 0;
                };
                if (!same_footprint(first + j)) {
                    k_dxt = dxt + 3 * (first + j);
                    k_dyt = dyt + dyt_step * (first + j);
                    float normal[3];
                    footprint_normal(k_dxt, k_dyt, normal);
                    k = T::constants(stype, &c, normal);
                }
                end = j + 1;
                while (end < m && same_footprint(first + end))
                    end++;
            }
            const int l0 = j * u.points;
            finish_points<T>(k, (end - j) * u.points, turbulence_at->x + l0,
                             turbulence_at->y + l0, turbulence_at->z + l0, turbulence + l0,
                             value + l0, color + l0);
            j = end;
        }
        for (int j = 0; j < m; j++) {
            const int l0 = j * u.points;
            write_sample<T>(u, footprint, footprint ? bump_factor[j] : 0.05f, value + l0,
                            color + l0,
                            out + 8 * (first + j));
        }
    }
    return u.bump ? RESULT_HAS_NORMAL : 0;
#endif
}
