// The kit's sin, cos and acos against MPFR's correctly rounded ones, on the
// arguments the plug-ins produce and around the hard places (multiples of
// pi / 2, the ends of [-1, 1], the stage limits, results next to a rounding
// boundary); the error bounds their rounding test relies on and the quick
// stage's table, measured against MPFR at 256 bits; and the runs on every
// noise path against single calls.
#include "noise.h"
#include "rounded_math.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using KitFunction = double (*)(double, RoundingStage &);
using KitValue = UnroundedValue (*)(double, RoundingStage);

struct Function {
    const char *name;
    KitFunction kit;
    KitValue value;
    MpfrFunction mpfr;
};
const Function sin_f = {"sin", cr_sin, cr_sin_value, mpfr_sin};
const Function cos_f = {"cos", cr_cos, cr_cos_value, mpfr_cos};
const Function acos_f = {"acos", cr_acos, cr_acos_value, mpfr_acos};

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

double mpfr_rounded(const Function &f, double x)
{
    mpfr_t in, out;
    mpfr_init2(in, 53);
    mpfr_init2(out, 53);
    mpfr_set_d(in, x, MPFR_RNDN);
    const int inexact = f.mpfr(out, in, MPFR_RNDN);
    mpfr_subnormalize(out, inexact, MPFR_RNDN);
    const double d = mpfr_get_d(out, MPFR_RNDN);
    mpfr_clears(in, out, (mpfr_ptr)0);
    return d;
}

// log2 of the relative error of hi + lo against the exact value.
double log2_error(const Function &f, double x, UnroundedValue v)
{
    mpfr_t in, exact, approx;
    mpfr_inits2(256, in, exact, approx, (mpfr_ptr)0);
    mpfr_set_d(in, x, MPFR_RNDN);
    f.mpfr(exact, in, MPFR_RNDN);
    mpfr_set_d(approx, v.hi, MPFR_RNDN);
    mpfr_add_d(approx, approx, v.lo, MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    mpfr_div(approx, approx, exact, MPFR_RNDN);
    const double e = std::fabs(mpfr_get_d(approx, MPFR_RNDN));
    mpfr_clears(in, exact, approx, (mpfr_ptr)0);
    return e == 0.0 ? -1000.0 : std::log2(e);
}

// |hi + lo - f(x)| and |f(x)|, at 256 bits.
struct Deviation {
    double error, exact;
};
Deviation deviation(const Function &f, double x, UnroundedValue v)
{
    mpfr_t in, exact, approx;
    mpfr_inits2(256, in, exact, approx, (mpfr_ptr)0);
    mpfr_set_d(in, x, MPFR_RNDN);
    f.mpfr(exact, in, MPFR_RNDN);
    mpfr_set_d(approx, v.hi, MPFR_RNDN);
    mpfr_add_d(approx, approx, v.lo, MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    const Deviation d = {std::fabs(mpfr_get_d(approx, MPFR_RNDN)),
                         std::fabs(mpfr_get_d(exact, MPFR_RNDN))};
    mpfr_clears(in, exact, approx, (mpfr_ptr)0);
    return d;
}

struct Tally {
    long wrong = 0, quick = 0, fast = 0, accurate = 0, undecided = 0, total = 0;
};

// Every x rounded as MPFR rounds it; counts the stages.
Tally expect_correctly_rounded(const Function &f, const std::vector<double> &xs)
{
    Tally t;
    for (double x : xs) {
        RoundingStage stage;
        const double got = f.kit(x, stage);
        const double want = mpfr_rounded(f, x);
        t.total++;
        t.quick += stage == RoundingStage::quick;
        t.fast += stage == RoundingStage::fast;
        t.accurate += stage == RoundingStage::accurate;
        t.undecided += stage == RoundingStage::undecided;
        if (bits(got) != bits(want) && ++t.wrong <= 5)
            ADD_FAILURE() << f.name << "(" << std::hexfloat << x << ") = " << got << ", MPFR "
                          << want << std::defaultfloat;
    }
    EXPECT_EQ(t.wrong, 0) << f.name;
    EXPECT_EQ(t.undecided, 0) << f.name;
    return t;
}

std::vector<double> uniform(double lo, double hi, int n, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> xs(n);
    for (double &x : xs)
        x = d(rng);
    return xs;
}

// As the plug-ins form them: a float times double constants.
std::vector<double> float_times(double lo, double hi, double factor, int n, uint32_t seed)
{
    std::vector<double> xs = uniform(lo, hi, n, seed);
    for (double &x : xs)
        x = (float)x * factor;
    return xs;
}

// Doubles a few ulps around x.
void add_neighbours(std::vector<double> &xs, double x, int ulps)
{
    double up = x, down = x;
    xs.push_back(x);
    for (int i = 0; i < ulps; i++) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
        xs.push_back(up);
        xs.push_back(down);
    }
}

} // namespace

TEST(RoundedMath, SinAndCosOnThePluginArguments)
{
    // Bricks: sin(r * 1.57), r in [0, 1]; marble: cos(t * 3.1415926), t a
    // float in [0, 1]; wood: cos(t * 3.1415926 * shoulder) up to pi.
    const Tally s1 = expect_correctly_rounded(sin_f, uniform(0.0, 1.57, 80000, 1));
    const Tally c1 = expect_correctly_rounded(cos_f, float_times(0.0, 1.0, 3.1415926, 80000, 2));
    const Tally c2 = expect_correctly_rounded(cos_f, uniform(0.0, 3.1415926, 80000, 3));
    // The quick stage settles nearly all.
    for (const Tally &t : {s1, c1, c2})
        EXPECT_GT(t.quick, t.total * 999 / 1000);
}

TEST(RoundedMath, SinAndCosOverTheirWholeReductionRange)
{
    expect_correctly_rounded(sin_f, uniform(-8.0, 8.0, 50000, 4));
    expect_correctly_rounded(cos_f, uniform(-8.0, 8.0, 50000, 5));
    expect_correctly_rounded(sin_f, uniform(-0x1p20, 0x1p20, 25000, 6));
    expect_correctly_rounded(cos_f, uniform(-0x1p20, 0x1p20, 25000, 7));
    // Tiny arguments, and those where the tiny shortcut ends.
    std::vector<double> tiny = {0.0, -0.0, 0x1p-1074, -0x1p-1022, 1e-300};
    for (double x : {0x1p-26, 0x1p-27, 0x1p-30, 1e-9})
        add_neighbours(tiny, x, 3);
    expect_correctly_rounded(sin_f, tiny);
    expect_correctly_rounded(cos_f, tiny);
}

TEST(RoundedMath, SinAndCosNearMultiplesOfHalfPi)
{
    // Where the reduction cancels most, and the quadrant and the table
    // index change.
    std::vector<double> xs;
    for (int k = -40; k <= 40; k++)
        add_neighbours(xs, k * 1.5707963267948966, 40);
    for (int k = 1; k <= 8; k++) {
        add_neighbours(xs, k * 0.7853981633974483, 20); // the reduction's branch points
        add_neighbours(xs, k / 64.0, 20);               // the table's steps
        add_neighbours(xs, (k + 0.5) / 64.0, 20);
        add_neighbours(xs, (k + 0.5) / 128.0, 20); // the quick table's
        add_neighbours(xs, (k + 0.5) / 2.0, 20);
    }
    for (double x : {4.0, -4.0}) // where the quick stage ends
        add_neighbours(xs, x, 20);
    expect_correctly_rounded(sin_f, xs);
    expect_correctly_rounded(cos_f, xs);
}

TEST(RoundedMath, AcosOnEveryKindOfArgument)
{
    // Marble terrain: acos of a float normal component in [-1, 1].
    const Tally floats = expect_correctly_rounded(acos_f, float_times(-1.0, 1.0, 1.0, 80000, 8));
    EXPECT_GT(floats.fast, floats.total * 99 / 100);
    expect_correctly_rounded(acos_f, uniform(-1.0, 1.0, 40000, 9));
    // Near the ends (where sqrt((1 - |x|) / 2) takes over) and the branch points.
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0x1p-1074};
    for (double x : {1.0, -1.0, 0.5, -0.5, 0.0})
        add_neighbours(xs, x, 100);
    for (int e = 1; e <= 52; e++) {
        add_neighbours(xs, 1.0 - std::ldexp(1.0, -e), 2);
        add_neighbours(xs, -1.0 + std::ldexp(1.0, -e), 2);
    }
    expect_correctly_rounded(acos_f, xs);
}

TEST(RoundedMath, OutsideTheDomain)
{
    for (double x : {(double)INFINITY, -(double)INFINITY, (double)NAN}) {
        EXPECT_TRUE(std::isnan(cr_sin(x)));
        EXPECT_TRUE(std::isnan(cr_cos(x)));
    }
    for (double x : {1.0000000000000002, -1.0000000000000002, 2.0, (double)INFINITY, (double)NAN})
        EXPECT_TRUE(std::isnan(cr_acos(x))) << x;
    // Beyond 2^28 sin and cos are reduced modulo the double nearest 2 pi:
    // finite, in [-1, 1], odd and even as they should be.
    for (double x : uniform(0x1p28, 0x1p60, 2000, 10)) {
        for (double y : {x, x * 0x1p500, x * 0x1p960}) {
            EXPECT_LE(std::fabs(cr_sin(y)), 1.0) << y;
            EXPECT_LE(std::fabs(cr_cos(y)), 1.0) << y;
            EXPECT_EQ(bits(cr_sin(-y)), bits(-cr_sin(y))) << y;
            EXPECT_EQ(bits(cr_cos(-y)), bits(cr_cos(y))) << y;
        }
    }
    EXPECT_LE(std::fabs(cr_sin(1.7976931348623157e308)), 1.0);
}

TEST(RoundedMath, StageErrorsStayWithinTheBoundsOfTheRoundingTest)
{
    // The rounding test assumes errors below 2^-62 (fast) and 2^-98
    // (accurate); the measured worst case must leave a margin.
    struct Case {
        const Function &f;
        std::vector<double> xs;
    };
    const Case cases[] = {{sin_f, uniform(-8.0, 8.0, 8000, 11)},
                          {cos_f, uniform(-8.0, 8.0, 8000, 12)},
                          {sin_f, uniform(-0x1p20, 0x1p20, 3000, 13)},
                          {acos_f, uniform(-1.0, 1.0, 8000, 14)},
                          {acos_f, uniform(0.999999, 1.0, 3000, 15)}};
    for (const Case &c : cases) {
        double worst_fast = -1000.0, worst_accurate = -1000.0;
        for (double x : c.xs) {
            worst_fast = std::max(worst_fast, log2_error(c.f, x, c.f.value(x, RoundingStage::fast)));
            worst_accurate = std::max(
                worst_accurate, log2_error(c.f, x, c.f.value(x, RoundingStage::accurate)));
        }
        EXPECT_LT(worst_fast, -63.0) << c.f.name;
        EXPECT_LT(worst_accurate, -100.0) << c.f.name;
    }
}

TEST(RoundedMath, QuickTableHoldsSinAndCosAtEveryStep)
{
    // At x = j / 128 the quick stage's value is the table's entry itself:
    // far more accurate than the stage's bound (whose absolute part, 2^-74,
    // matters next to the zeros of cos).
    for (int j = 0; j <= 512; j++) {
        const double x = j / 128.0;
        for (const Function *f : {&sin_f, &cos_f}) {
            const UnroundedValue v = f->value(x, RoundingStage::quick);
            const Deviation d = deviation(*f, x, v);
            EXPECT_LE(d.error, 0x1p-100 * d.exact + 0x1p-106) << f->name << "(" << j << " / 128)";
            EXPECT_EQ(v.hi + v.lo, v.hi) << f->name << "(" << j << " / 128)"; // normalised
        }
    }
}

TEST(RoundedMath, SinAndCosAtEveryQuickTableStepAndSwitch)
{
    // The quick stage's table index changes at (j + 1/2) / 128 and its b is
    // 0 at j / 128: both sides of every switch, every step, and their
    // negatives, up to where the stage ends.
    std::vector<double> xs;
    for (int j = 0; j < 512; j++) {
        add_neighbours(xs, (j + 0.5) / 128.0, 3);
        add_neighbours(xs, (j + 1) / 128.0, 1);
    }
    const size_t positive = xs.size();
    for (size_t i = 0; i < positive; i++)
        xs.push_back(-xs[i]);
    const Tally s = expect_correctly_rounded(sin_f, xs);
    const Tally c = expect_correctly_rounded(cos_f, xs);
    // Only the few next to a zero of sin or cos, or past 4, go further.
    EXPECT_GT(s.quick, s.total * 99 / 100);
    EXPECT_GT(c.quick, c.total * 99 / 100);
}

TEST(RoundedMath, QuickStageErrorStaysWithinItsBound)
{
    // The rounding test takes the quick stage's error to be below
    // 2^-67 |v| + 2^-74; the worst measured must stay below half of that,
    // on the whole range and where the bound is tight: near the zeros of
    // sin and cos (where only the absolute part holds), at the table's
    // midpoints (|b| largest) and near 0.
    std::vector<double> xs = uniform(-4.0, 4.0, 30000, 16);
    for (double x : uniform(0x1p-26, 1.0 / 64.0, 3000, 17))
        xs.push_back(x);
    for (double c : {1.5707963267948966, 3.141592653589793}) {
        for (double x : uniform(c - 0.02, c + 0.02, 3000, 18))
            xs.push_back(x);
        add_neighbours(xs, c, 300);
    }
    for (int j = 0; j < 512; j += 7)
        add_neighbours(xs, (j + 0.5) / 128.0, 8);
    for (const Function *f : {&sin_f, &cos_f}) {
        double worst = 0.0, worst_x = 0.0;
        for (double x : xs) {
            const UnroundedValue v = f->value(x, RoundingStage::quick);
            const double ratio =
                deviation(*f, x, v).error / (0x1p-67 * std::fabs(v.hi) + 0x1p-74);
            if (ratio > worst) {
                worst = ratio;
                worst_x = x;
            }
        }
        EXPECT_LT(worst, 0.5) << f->name << " at " << std::hexfloat << worst_x;
    }
}

TEST(RoundedMath, SinAndCosNextToRoundingBoundaries)
{
    // Arguments in the plug-ins' ranges whose value lies within 2^-12 ulp of
    // a midpoint between two doubles, found with the quick value and
    // confirmed by MPFR: the quick stage must leave the closest ones to the
    // later stages, and every one must be rounded as MPFR rounds it.
    struct Search {
        const Function &f;
        double lo, hi;
    };
    for (const Search &s : {Search{sin_f, 0.0, 1.57}, Search{cos_f, 0.0, 3.1415926}}) {
        std::vector<double> near;
        for (double x : uniform(s.lo, s.hi, 3000000, 19)) {
            const UnroundedValue v = s.f.value(x, RoundingStage::quick);
            const double r = v.hi + v.lo;
            const double ulp = std::nextafter(std::fabs(r), INFINITY) - std::fabs(r);
            if (0.5 - std::fabs(((v.hi - r) + v.lo) / ulp) < 0x1p-12)
                near.push_back(x);
        }
        const Tally t = expect_correctly_rounded(s.f, near);
        EXPECT_GT(t.total, 500) << s.f.name;
        EXPECT_GT(t.total - t.quick, 20) << s.f.name;
    }
}

TEST(RoundedMath, RunsGiveTheBitsOfSingleCallsOnEveryNoisePath)
{
    std::vector<double> xs = {0.0,      -0.0,      (double)NAN, (double)INFINITY,
                              -(double)INFINITY,   0x1p-1074,   -1e-300,
                              0x1p-27,  0x1p-26,   -0x1p-26,    1e10,
                              -1e300,   4.0,       -4.0,        std::nextafter(4.0, 5.0),
                              3.9999999, 1.5707963267948966, 3.141592653589793,
                              -0x1p-1074, 0x1p-1022,  -0x1.fffffffffffffp-1023,
                              1.7976931348623157e308, -1.7976931348623157e308, 0x1p28,
                              -0x1p20,  0x1p-30,    -1e-9};
    for (double x : uniform(-8.0, 8.0, 3000, 20))
        xs.push_back(x);
    // Both sides of every switch of the quick table's index, and its steps.
    for (int j = 0; j < 512; j++) {
        add_neighbours(xs, (j + 0.5) / 128.0, 2);
        add_neighbours(xs, -(j + 1) / 128.0, 1);
    }
    for (double x : float_times(0.0, 1.0, 3.1415926, 3000, 21))
        xs.push_back(x);
    // Some whose rounding the quick stage leaves to the later stages.
    for (double x : uniform(0.0, 1.57, 400000, 22)) {
        RoundingStage stage;
        cr_sin(x, stage);
        if (stage != RoundingStage::quick)
            xs.push_back(x);
        cr_cos(x, stage);
        if (stage != RoundingStage::quick)
            xs.push_back(x);
    }
    const NoiseLanes chosen = noise_lanes();
    for (NoiseLanes lanes : all_noise_lanes) {
        if (!use_noise_lanes(lanes))
            continue;
        for (bool want_cos : {false, true}) {
            long wrong = 0;
            // Runs of every length up to 17, then the rest in runs of 128.
            for (size_t i = 0, n = 0; i < xs.size(); i += n) {
                n = std::min(xs.size() - i, n < 17 ? n + 1 : 128);
                std::vector<double> run(xs.begin() + i, xs.begin() + i + n);
                (want_cos ? cr_cos_run : cr_sin_run)((int)n, run.data());
                for (size_t k = 0; k < n; k++) {
                    const double one = want_cos ? cr_cos(xs[i + k]) : cr_sin(xs[i + k]);
                    if (bits(run[k]) != bits(one) && !(std::isnan(one) && std::isnan(run[k])) &&
                        ++wrong <= 5)
                        ADD_FAILURE() << (want_cos ? "cos" : "sin") << " run on "
                                      << noise_lanes_name(lanes) << " at " << std::hexfloat
                                      << xs[i + k] << ": " << run[k] << ", one call " << one;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
    use_noise_lanes(chosen);
    double none = 1.0;
    cr_sin_run(0, &none);
    EXPECT_EQ(none, 1.0);
}
