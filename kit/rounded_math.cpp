// Correctly rounded sin, cos and acos (rounded_math.h). Everything is plain
// double arithmetic, each operation rounded to nearest: the kit is built
// with -ffp-contract=off, so no multiply-add is fused and every platform
// performs the same operations.
#include "rounded_math.h"
#include "rounded_math_quick.h"

#include <cmath>

namespace {

using namespace rounded;
using dd = Pair<double>;

constexpr dd operator-(dd a) { return {-a.hi, -a.lo}; }
constexpr dd operator+(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}
constexpr dd operator-(dd a, dd b) { return a + -b; }
constexpr dd operator*(dd a, dd b)
{
    const dd p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
constexpr dd operator/(dd a, double b)
{
    const double q = a.hi / b;
    const dd p = two_prod(q, b);
    const dd r = two_sum(a.hi, -p.hi);
    return fast_two_sum(q, ((r.hi + (r.lo - p.lo)) + a.lo) / b);
}

// pi / 2 as a sum of four doubles (212 bits); as four parts of 33 bits and
// a double (k times a part is exact for k < 2^20, error 2^-197); and pi / 2
// and pi as double-doubles.
constexpr double pio2_1 = 0x1.921fb54442d18p+0, pio2_2 = 0x1.1a62633145c07p-54,
                 pio2_3 = -0x1.f1976b7ed8fbcp-110, pio2_4 = 0x1.4cf98e804177dp-164;
constexpr double pio2_33[5] = {0x1.921fb544p+0, 0x1.0b4611a6p-34, 0x1.3198a2ep-69,
                               0x1.b839a252p-104, 0x1.27044533e63ap-142};
constexpr dd pio2 = {pio2_1, pio2_2};
constexpr dd pi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
constexpr double two_pi = 0x1.921fb54442d18p+2; // the double nearest 2 pi

// sin and cos of |r| <= 0.82 from their Taylor series in double-double,
// nested so that each step divides by two small integers (exact doubles).
// The terms left out are below 2^-110 of the result.
struct SinCos {
    dd sin, cos;
};
constexpr SinCos sincos_accurate(dd r)
{
    const dd r2 = r * r;
    const dd one = {1.0, 0.0};
    dd s = one, c = one;
    for (int k = 14; k >= 1; k--)
        s = one - r2 * s / (double)((2 * k) * (2 * k + 1));
    for (int k = 15; k >= 1; k--)
        c = one - r2 * c / (double)((2 * k - 1) * (2 * k));
    return {r * s, c};
}

// sin and cos at j / 64 for j = 0 .. 52, from the accurate series at compile
// time (every compiler rounds each constant operation to nearest).
constexpr int table_size = 53;
struct Table {
    dd sin[table_size], cos[table_size];
};
constexpr Table make_table()
{
    Table t{};
    for (int j = 0; j < table_size; j++) {
        const SinCos v = sincos_accurate({j / 64.0, 0.0});
        t.sin[j] = v.sin;
        t.cos[j] = v.cos;
    }
    return t;
}
constexpr Table table = make_table();

// sin or cos of |r| <= 0.82, relative error below 2^-64: r = j/64 + b with
// |b| <= 1/128, the table at j/64 and short series of b, whose last terms are
// small enough for plain double arithmetic.
struct FastArgument {
    bool negative;
    int j;
    double bh, bl, b, pb, qb; // b = bh + bl; sin b = b + b * pb, cos b = 1 + qb
};
FastArgument fast_argument(dd r)
{
    FastArgument f;
    f.negative = r.hi < 0.0;
    const double a = std::fabs(r.hi);
    f.j = (int)(a * 64.0 + 0.5);
    f.bh = a - f.j * (1.0 / 64.0); // exact: a lies within 1/128 of j / 64
    f.bl = f.negative ? -r.lo : r.lo;
    f.b = f.bh + f.bl;
    const double b2 = f.b * f.b;
    // The terms left out are below 2^-71.
    f.pb = b2 * (-1.0 / 6.0 + b2 * (1.0 / 120.0 - b2 * (1.0 / 5040.0)));
    f.qb = b2 * (-0.5 + b2 * (1.0 / 24.0 - b2 * (1.0 / 720.0)));
    return f;
}
// sin(j/64 + b) = sa + sa qb + ca b + ca b pb
dd sin_fast(const FastArgument &f)
{
    const dd sa = table.sin[f.j], ca = table.cos[f.j];
    const dd cb = two_prod(ca.hi, f.bh);
    const dd s = two_sum(sa.hi, cb.hi);
    const dd v = fast_two_sum(s.hi, s.lo + cb.lo + sa.lo + ca.lo * f.bh + ca.hi * f.bl +
                                        sa.hi * f.qb + (ca.hi * f.b) * f.pb);
    return f.negative ? -v : v;
}
// cos(j/64 + b) = ca + ca qb - sa b - sa b pb
dd cos_fast(const FastArgument &f)
{
    const dd sa = table.sin[f.j], ca = table.cos[f.j];
    const dd sb = two_prod(sa.hi, f.bh);
    const dd c = two_sum(ca.hi, -sb.hi);
    return fast_two_sum(c.hi, c.lo - sb.lo + ca.lo - sa.lo * f.bh - sa.hi * f.bl + ca.hi * f.qb -
                                  (sa.hi * f.b) * f.pb);
}
SinCos sincos_fast(dd r)
{
    const FastArgument f = fast_argument(r);
    return {sin_fast(f), cos_fast(f)};
}

// A finite 0 <= x <= 4 reduced exactly enough for the table: k pi/2 taken off.
constexpr SinCos sincos_of_table_point(double x)
{
    const int k = x <= 0.7853981633974483 ? 0 : x <= 2.356194490192345 ? 1
                  : x <= 3.9269908169872414 ? 2 : 3;
    const dd p1 = two_prod((double)k, pio2_1), p2 = two_prod((double)k, pio2_2);
    dd r = two_sum(x - p1.hi, -p1.lo); // x - p1.hi is exact: within a factor 2
    r = r - p2;
    r = r - dd{k * pio2_3, 0.0};
    const SinCos v = sincos_accurate(r);
    switch (k) {
    case 0: return v;
    case 1: return {v.cos, -v.sin};
    case 2: return {-v.sin, -v.cos};
    default: return {-v.cos, v.sin};
    }
}

// j / 128 = m / 8 + i / 128: the series run only at the 33 + 16 points of
// the two steps (cheap enough for any compiler's limit on constant
// evaluation), each entry from their sum formulas.
constexpr QuickTable make_quick_table()
{
    SinCos coarse[quick_size / 16 + 1]{}, fine[16]{};
    for (int m = 0; m <= quick_size / 16; m++)
        coarse[m] = sincos_of_table_point(m / 8.0);
    for (int i = 0; i < 16; i++)
        fine[i] = sincos_accurate({i / (double)quick_steps, 0.0});
    QuickTable t{};
    for (int j = 0; j < quick_size; j++) {
        const SinCos c = coarse[j / 16], f = fine[j % 16];
        const SinCos v = {c.sin * f.cos + c.cos * f.sin, c.cos * f.cos - c.sin * f.sin};
        t.sin_hi[j] = v.sin.hi;
        t.sin_lo[j] = v.sin.lo;
        t.cos_hi[j] = v.cos.hi;
        t.cos_lo[j] = v.cos.lo;
    }
    return t;
}
} // namespace

namespace rounded {
constexpr QuickTable quick_table = make_quick_table();
} // namespace rounded

namespace {

dd quick_value(double a, bool want_cos)
{
    const int j = ((int)(a * quick_index_scale) + 1) >> 1;
    const double b = a - j * quick_step;
    return quick_sin_or_cos(b, quick_table.sin_hi[j], quick_table.sin_lo[j],
                            quick_table.cos_hi[j], quick_table.cos_lo[j], want_cos);
}

// The double nearest v; true if every value within relative distance eps
// of v rounds to it too.
bool round_if_certain(dd v, double eps, double &out)
{
    const double e = eps * std::fabs(v.hi);
    out = v.hi + v.lo;
    return v.hi + (v.lo + e) == v.hi + (v.lo - e);
}

constexpr double fast_bound = 0x1p-62, accurate_bound = 0x1p-98;

bool round_quick(dd v, double &out)
{
    const double e = quick_relative * std::fabs(v.hi) + quick_absolute;
    out = v.hi + v.lo;
    return v.hi + (v.lo + e) == v.hi + (v.lo - e);
}

// x - k pi / 2 with |result| <= pi / 4 (a hair more at the edges) and
// k mod 4, for finite x. Below 2^28 the reduction is exact to about
// 2^-150 absolute (k pi / 2 is formed from the four parts of pi / 2 with
// exact products); above, x is first reduced modulo two_pi.
dd reduce(double x, int &quadrant)
{
    quadrant = 0;
    if (std::fabs(x) <= 0.5 * pio2_1)
        return {x, 0.0};
    dd extra = {0.0, 0.0};
    if (!(std::fabs(x) < 0x1p28)) {
        const bool negative = x < 0.0;
        double a = std::fabs(x), lo = 0.0;
        while (a >= 0x1p900) // keeps k * two_pi finite and its product exact
            a *= 0x1p-60;
        // Each step takes an exact multiple of two_pi off (a - p.hi is exact:
        // they are close), and shrinks a by 2^51 until it is below 2^28.
        while (!(std::fabs(a) < 0x1p28)) {
            const dd p = two_prod(std::floor(a / two_pi), two_pi);
            const dd m = two_sum(a - p.hi, -p.lo);
            a = m.hi;
            lo = m.lo;
        }
        x = negative ? -a : a;
        extra = {negative ? -lo : lo, 0.0};
    }
    const double t = x * two_over_pi;
    const int k = t >= 0.0 ? (int)(t + 0.5) : -(int)(0.5 - t);
    quadrant = k & 3;
    dd r;
    if (k > -(1 << 20) && k < (1 << 20)) {
        // x - k pio2_33[0] is exact (within a factor 2), and so is every product.
        const dd s = two_sum(x - k * pio2_33[0], -k * pio2_33[1]);
        const dd u = two_sum(s.hi, -k * pio2_33[2]);
        const dd w = two_sum(u.hi, -k * pio2_33[3]);
        r = two_sum(w.hi, ((s.lo + u.lo) + w.lo) - k * pio2_33[4]);
    } else {
        const dd p1 = two_prod((double)k, pio2_1), p2 = two_prod((double)k, pio2_2),
                 p3 = two_prod((double)k, pio2_3);
        r = two_sum(x - p1.hi, -p1.lo); // x - p1.hi is exact: within a factor 2
        r = r - p2;
        r = r - dd{p3.hi, p3.lo + k * pio2_4};
    }
    return extra.hi == 0.0 ? r : r + extra;
}

// The value of sin x (want_cos false) or cos x from one stage, for a
// finite x above the tiny range.
dd sin_or_cos_value(double x, bool want_cos, RoundingStage stage)
{
    if (stage == RoundingStage::quick) {
        const dd v = quick_value(std::fabs(x), want_cos);
        return want_cos || x > 0.0 ? v : -v;
    }
    int quadrant;
    const dd r = reduce(x, quadrant);
    if (want_cos)
        quadrant = (quadrant + 1) & 3; // cos x = sin(x + pi / 2)
    // sin r, cos r, -sin r, -cos r by quadrant
    dd v;
    if (stage == RoundingStage::fast) {
        const FastArgument f = fast_argument(r);
        v = quadrant & 1 ? cos_fast(f) : sin_fast(f);
    } else {
        const SinCos both = sincos_accurate(r);
        v = quadrant & 1 ? both.cos : both.sin;
    }
    return quadrant & 2 ? -v : v;
}

double sin_or_cos(double x, bool want_cos, RoundingStage &stage)
{
    stage = RoundingStage::exact;
    if (!(std::fabs(x) <= 1.7976931348623157e308))
        return x - x; // NaN for NaN and the infinities
    // sin x = x - x^3/6 and cos x = 1 - x^2/2 round to x and 1 below these.
    if (std::fabs(x) < (want_cos ? 0x1p-27 : 0x1p-26))
        return want_cos ? 1.0 : x;
    double out;
    if (std::fabs(x) <= quick_limit) { // NaN and the infinities went above
        stage = RoundingStage::quick;
        if (round_quick(quick_value(std::fabs(x), want_cos), out))
            return want_cos || x > 0.0 ? out : -out;
    }
    stage = RoundingStage::fast;
    if (round_if_certain(sin_or_cos_value(x, want_cos, stage), fast_bound, out))
        return out;
    stage = RoundingStage::accurate;
    if (round_if_certain(sin_or_cos_value(x, want_cos, stage), accurate_bound, out))
        return out;
    stage = RoundingStage::undecided;
    return out;
}

// Coefficients of asin u = u + u^3/6 + 3u^5/40 + ..., c[n] for u^(2n+1).
struct AsinSeries {
    double c[15];
};
constexpr AsinSeries make_asin_series()
{
    AsinSeries s{};
    double term = 1.0; // (2n)! / (4^n (n!)^2)
    for (int n = 0; n < 15; n++) {
        s.c[n] = term / (2 * n + 1);
        term = term * (2 * n + 1) / (2 * n + 2);
    }
    return s;
}
constexpr AsinSeries asin_series = make_asin_series();

// sqrt of an exact double z >= 0 as a double-double (relative error 2^-104).
dd sqrt_dd(double z)
{
    if (z == 0.0)
        return {0.0, 0.0};
    const double h = std::sqrt(z); // correctly rounded by every IEEE platform
    const dd p = two_prod(h, h);
    return fast_two_sum(h, ((z - p.hi) - p.lo) / (2.0 * h)); // z - p.hi is exact
}

// One Newton step for y = asin s: y + (s - sin y) / cos y.
dd newton_asin(dd s, dd y, const SinCos &at_y)
{
    const dd residual = s - at_y.sin;
    return y + dd{(residual.hi + residual.lo) / at_y.cos.hi, 0.0};
}

// acos x from one stage, for x in [-1, 1]: acos x = pi/2 - asin x for
// |x| <= 1/2; else from asin s of s = sqrt((1 - |x|) / 2) <= 1/2, where
// 1 - |x| is exact. asin s comes from its series to about 2^-37, then one
// Newton step per stage.
dd acos_value(double x, RoundingStage stage)
{
    enum { middle, upper, lower } range = std::fabs(x) <= 0.5 ? middle : x > 0.0 ? upper : lower;
    const dd s = range == middle ? dd{x, 0.0} : sqrt_dd((1.0 - std::fabs(x)) * 0.5);
    // The series' tail c[1] + c[2] u^2 + ... + c[14] u^26 as two chains in
    // u^4, which overlap.
    const double u = s.hi, u2 = u * u, u4 = u2 * u2;
    double odd = asin_series.c[13], even = asin_series.c[14];
    for (int n = 11; n >= 1; n -= 2) {
        odd = odd * u4 + asin_series.c[n];
        even = even * u4 + asin_series.c[n + 1];
    }
    const dd y0 = {u + u * u2 * (odd + u2 * even), 0.0};
    dd y = newton_asin(s, y0, sincos_fast(y0));
    if (stage == RoundingStage::accurate)
        y = newton_asin(s, y, sincos_accurate(y));
    return range == middle ? pio2 - y : range == upper ? y + y : pi - (y + y);
}

} // namespace

double cr_sin(double x, RoundingStage &stage) { return sin_or_cos(x, false, stage); }
double cr_cos(double x, RoundingStage &stage) { return sin_or_cos(x, true, stage); }

double cr_acos(double x, RoundingStage &stage)
{
    stage = RoundingStage::exact;
    if (!(std::fabs(x) <= 1.0))
        return (x - x) / (x - x); // NaN outside [-1, 1] and for NaN
    if (x == 1.0)
        return 0.0;
    double out;
    stage = RoundingStage::fast;
    if (round_if_certain(acos_value(x, stage), fast_bound, out))
        return out;
    stage = RoundingStage::accurate;
    if (round_if_certain(acos_value(x, stage), accurate_bound, out))
        return out;
    stage = RoundingStage::undecided;
    return out;
}

UnroundedValue cr_sin_value(double x, RoundingStage stage)
{
    const dd v = sin_or_cos_value(x, false, stage);
    return {v.hi, v.lo};
}
UnroundedValue cr_cos_value(double x, RoundingStage stage)
{
    const dd v = sin_or_cos_value(x, true, stage);
    return {v.hi, v.lo};
}
UnroundedValue cr_acos_value(double x, RoundingStage stage)
{
    const dd v = acos_value(x, stage);
    return {v.hi, v.lo};
}

double cr_sin(double x)
{
    RoundingStage stage;
    return sin_or_cos(x, false, stage);
}
double cr_cos(double x)
{
    RoundingStage stage;
    return sin_or_cos(x, true, stage);
}
double cr_acos(double x)
{
    RoundingStage stage;
    return cr_acos(x, stage);
}
