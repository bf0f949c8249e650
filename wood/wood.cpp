// Wood: parallel bands across the diagonal x + y + z of the point displaced
// by turbulence, each with a flat top whose width "Sharpness" sets, mapped
// through "Map Min" .. "Map Max". One sample at the texture coordinate; the
// footprint is not used.
#include "evaluate.h"
#include "map_range.h"
#include "noise.h"
#include "plugin_shell.h"
#include "rounded_math.h"

#include <cmath>

//      type   Cast field   widget kind      label             default min     max  tip
#define WOOD_PARAMETERS(ROW)                                                                       \
    ROW(float, turbulance_weight, VT_FLOAT_NUMBER, "Turbulance", 1.0, 0.0, 100.0, "")              \
    ROW(float, noise_size, VT_FLOAT_NUMBER, "Noise Size", 0.25, 0.0001, 2.0, "")                   \
    ROW(int, depth, VT_INT_NUMBER, "Noise Depth", 2, 0, 6, "")                                     \
    ROW(float, falloff, VT_FLOAT_NUMBER, "Detail Size", 0.5, 0.0001, 1.0, "")                      \
    ROW(int, hard_noise, VT_INT_TOGGLE, "Hard Noise", 0, 0, 1, "")                                 \
    ROW(int, seed, VT_INT_NUMBER, "Seed", 0, 0, 255, "")                                           \
    ROW(int, do_bump, VT_INT_TOGGLE, "BumpMap", 1, 0, 1, "Generate bump map")                      \
    ROW(float, filter, VT_FLOAT_NUMBER, "Filter", 0.15, 0.0001, 1.0,                               \
        "Lower means better accuracy, higher means less artifacts")                                \
    ROW(int, double_bump, VT_INT_TOGGLE, "Double Sample", 0, 0, 1,                                 \
        "Use slower (and higher quality) bumpmap method")                                          \
    ROW(int, dummy2, VT_LABEL, " ", 0, 0, 0, "")                                                   \
    ROW(float, map_max, VT_FLOAT_NUMBER, "Map Max", 1.0, 0.0, 1.0, "")                             \
    ROW(float, map_min, VT_FLOAT_NUMBER, "Map Min", 0.0, 0.0, 1.0, "")                             \
    ROW(float, width, VT_FLOAT_NUMBER, "Sharpness", 0.0, 0.0, 1.0, "")

DECLARE_CAST(WOOD_PARAMETERS);
DEFINE_VARSTR(WOOD_PARAMETERS);
extern "C" {
PLUGIN_EXPORT char name[24] = "Quelmi";
}
DEFINE_PLUGIN_SHELL(nullptr, 0)

// The scale of a band's shoulder, 1 / (1 - "Sharpness"), the same at every point.
static double shoulder_scale(const Cast *cast) { return 1.0 / (1.0 - cast->width); }

// Position inside the period of 2 of the point (x, y, z) displaced by the
// turbulence `vec` taken there: 0 on the even planes, in [-1, 1).
static float band_position(const Cast *cast, float x, float y, float z, const float *vec)
{
    x = (float)((double)vec[0] * cast->turbulance_weight + x);
    y = (float)((double)vec[1] * cast->turbulance_weight + y);
    z = (float)((double)vec[2] * cast->turbulance_weight + z);

    float t = (float)((double)x + y + z);
    t = (float)((t + 1.0) * 0.5);
    t = (float)(t - std::floor((double)t));
    return (float)((double)t + t - 1.0);
}

// How far position t lies onto the band's shoulder, or 0 on the flat top.
// Taking tt == 0 as the top itself also covers "Sharpness" 1 at t == -1,
// where the shoulder would be 0 times an infinite slope.
static float shoulder_offset(const Cast *cast, float t)
{
    const float w = cast->width;
    if (std::fabs(t) < w)
        return 0.0f;
    return (float)(std::fabs(t) - (double)w);
}

static double shoulder_angle(double shoulder, float tt) { return tt * 3.1415926 * shoulder; }

// The band's profile at shoulder offset tt, with the cos of its angle
// (unused on the top), through the map range.
static float band_from_offset(const Cast *cast, float tt, double cos_angle)
{
    // The shoulder starts at the top's value.
    const float res = tt == 0.0f ? 1.0f : (float)((1.0 + cos_angle) * 0.5);
    return map_range(res, cast->map_max, cast->map_min);
}

// The band's profile at position t, through the map range.
static float band_value(const Cast *cast, double shoulder, float t)
{
    const float tt = shoulder_offset(cast, t);
    return band_from_offset(cast, tt, tt == 0.0f ? 1.0 : cr_cos(shoulder_angle(shoulder, tt)));
}

// The bands from the turbulence `vec` already taken at (x, y, z).
static float wood_from_turbulence(const Cast *cast, double shoulder, float x, float y, float z,
                                  const float *vec)
{
    return band_value(cast, shoulder, band_position(cast, x, y, z, vec));
}

static float intensity(int /*stype*/, const Cast *cast, float x, float y, float z)
{
    float vec[3];
    point_turbulance(cast->noise_size, cast->falloff, cast->hard_noise, x, y, z, vec, cast->depth,
                     cast->seed);
    return wood_from_turbulence(cast, shoulder_scale(cast), x, y, z, vec);
}

struct Wood : TurbulenceAtSamplePoint {
    using Cast = ::Cast;
    // One sample at texvec; the bump is scaled by 0.05 / s in double and
    // never attenuated.
    static constexpr EvalOptions options = {
        /*use_footprint=*/false,       GoodOsaRule::half_noise_size, /*good_osa_cap=*/0.0,
        /*jitter_first_sample=*/true,  /*average_color=*/false,       /*footprint_normal=*/false,
        /*exact_bump_factor=*/true};
    static float sample(int stype, const Cast *cast, float x, float y, float z, const float *,
                        float *)
    {
        return intensity(stype, cast, x, y, z);
    }
    struct Constants {
        const Cast *cast;
        double shoulder;
    };
    static Constants constants(int, const Cast *cast, const float *)
    {
        return {cast, shoulder_scale(cast)};
    }
    static float finish(const Constants &k, const float *at, const float *vec, float *)
    {
        return wood_from_turbulence(k.cast, k.shoulder, at[0], at[1], at[2], vec);
    }
    // The same at n points: every position first, then the cos of every
    // point on a shoulder in one run, then every profile.
    static void finish_run(const Constants &k, int n, const float *x, const float *y,
                           const float *z, const float (*vec)[3], float *value, float *)
    {
        float offset[max_turbulence_run];
        double angle[max_turbulence_run];
        int on_shoulder[max_turbulence_run], m = 0;
        for (int i = 0; i < n; i++)
            offset[i] = shoulder_offset(k.cast, band_position(k.cast, x[i], y[i], z[i], vec[i]));
        for (int i = 0; i < n; i++) {
            angle[m] = shoulder_angle(k.shoulder, offset[i]);
            on_shoulder[m] = i;
            m += offset[i] != 0.0f;
        }
        cr_cos_run(m, angle);
        double cos_angle[max_turbulence_run];
        for (int i = 0; i < n; i++)
            cos_angle[i] = 1.0;
        for (int s = 0; s < m; s++)
            cos_angle[on_shoulder[s]] = angle[s];
        for (int i = 0; i < n; i++)
            value[i] = band_from_offset(k.cast, offset[i], cos_angle[i]);
    }
};

DEFINE_TEX_DOIT(Wood)
