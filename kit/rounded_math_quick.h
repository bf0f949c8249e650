// The error-free transformations of the rounded sin, cos and acos, and their
// quick stage, written once for a double and for a vector of doubles (the
// lanes of rounded_math_lanes.h), so that every lane performs exactly the
// operations of the scalar code. Internal to the kit.
#pragma once

namespace rounded {

// The table, defined in rounded_math.cpp.
constexpr int quick_steps = 128;
constexpr int quick_size = 4 * quick_steps + 1;
struct QuickTable { // separate arrays, so that lanes can gather each
    double sin_hi[quick_size], sin_lo[quick_size], cos_hi[quick_size], cos_lo[quick_size];
};
extern const QuickTable quick_table;

// Everything else has internal linkage, so that the copies compiled for
// different instruction sets never mix, and is inlined where it is used.
namespace {
#define ROUNDED_INLINE __attribute__((always_inline)) inline

// An unevaluated sum hi + lo.
template <class D> struct Pair {
    D hi, lo;
};

// The second operand takes the first one's type: a double constant, or a
// lane vector.
template <class T> struct Same {
    using type = T;
};
template <class T> using Like = typename Same<T>::type;

// Error-free transformations: the exact sum or product of two doubles as a
// double-double. Dekker's split, not a fused multiply-add, which not every
// target has (WebAssembly) and which must not depend on the compiler.
template <class D> ROUNDED_INLINE constexpr Pair<D> two_sum(D a, Like<D> b)
{
    const D s = a + b;
    const D bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
template <class D> ROUNDED_INLINE constexpr Pair<D> fast_two_sum(D a, Like<D> b) // |a| >= |b| or a == 0
{
    const D s = a + b;
    return {s, b - (s - a)};
}
template <class D> ROUNDED_INLINE constexpr Pair<D> split(D a) // for |a| < 2^996
{
    const D c = 134217729.0 * a; // 2^27 + 1
    const D hi = c - (c - a);
    return {hi, a - hi};
}
template <class D> ROUNDED_INLINE constexpr Pair<D> two_prod(D a, Like<D> b)
{
    const D p = a * b;
    const Pair<D> x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// The quick stage: sin and cos of 0 <= a <= quick_limit straight from a
// table at j / 128 (no reduction), in plain doubles with one exact product
// and two exact sums. With S + S_lo and C + C_lo the table's double-doubles
// at j / 128 and a = j / 128 + b, |b| <= 1/256,
//   sin a = S + C b + (S (cos b - 1) + C (sin b - b) + S_lo + C_lo b),
//   cos a = C - S b + (C (cos b - 1) - S (sin b - b) + C_lo - S_lo b),
// the bracket small enough for plain double arithmetic.
constexpr double quick_limit = 4.0;

// j / 128 nearest a, from the truncation m of a * 256 (exact): j = (m + 1) / 2.
// Then |b| <= 1/256 and, for j > 0, a lies within a factor 2 of j / 128, so
// that b = a - j / 128 is exact.
constexpr double quick_index_scale = 2 * quick_steps, quick_step = 1.0 / quick_steps;

// Taylor coefficients: sin b = b + b sb, cos b = 1 + cb.
constexpr double quick_s3 = -1.0 / 6.0, quick_s5 = 1.0 / 120.0, quick_s7 = -1.0 / 5040.0;
constexpr double quick_c4 = 1.0 / 24.0, quick_c6 = -1.0 / 720.0;

// sin a (want_cos false) or cos a from b and the table entries at j.
template <class D>
ROUNDED_INLINE Pair<D> quick_sin_or_cos(D b, D sh, D sl, D ch, D cl, bool want_cos)
{
    const D b2 = b * b;
    const D sb = b2 * (quick_s3 + b2 * (quick_s5 + b2 * quick_s7));
    const D cb = -0.5 * b2 + (b2 * b2) * (quick_c4 + b2 * quick_c6);
    if (want_cos) {
        const Pair<D> p = two_prod(sh, b);
        const Pair<D> s = two_sum(ch, -p.hi);
        return two_sum(s.hi, s.lo + (ch * cb - ((sh * (b * sb) - (cl - sl * b)) + p.lo)));
    }
    const Pair<D> p = two_prod(ch, b);
    const Pair<D> s = two_sum(sh, p.hi);
    return two_sum(s.hi, s.lo + (sh * cb + ((ch * (b * sb) + (sl + cl * b)) + p.lo)));
}

// The quick stage's error is below quick_relative |value| + quick_absolute.
// With |b| <= 2^-8 (b2 <= 2^-16, |cb| <= 2^-17, |b sb| <= 2^-26.5) and the
// table within 2^-100 relative + 2^-106 (the tests check every entry), for
// sin (cos alike, with S and C exchanged):
//  - cb is off by about 2^-69 (b2's rounding halved, one sum), so sh * cb,
//    its rounding and the sum it enters add at most |S| (2^-68.4 + 2^-70);
//  - the final s.lo + t (|t| <= |S| 2^-17 + 2^-26.4) at most
//    2^-106 |v| + |S| 2^-70 + 2^-79.4;
//  - every other product and sum is below 2^-26.4: their roundings and
//    sb's (times |C b| <= 2^-8) at most 2^-76; the series' truncation
//    2^-79 |S|, the table 2^-99 |S| + 2^-106.
// That is below |S| 2^-67.6 + 2^-75.9, and |S| <= (|v| + 2^-8)(1 + 2^-17)
// since S cos b = v - C sin b: below 2^-67.6 |v| + 2^-74.8, about two thirds
// of the bound used here (the tests measure the worst case under half of it).
// A value v rounds to v.hi + v.lo when every value within that bound rounds
// there too:
//   e = quick_relative |v.hi| + quick_absolute,
//   v.hi + (v.lo + e) == v.hi + (v.lo - e).
constexpr double quick_relative = 0x1p-67, quick_absolute = 0x1p-74;

} // namespace
} // namespace rounded
