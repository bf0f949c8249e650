// cr_sin and cr_cos over a run of arguments, N lanes at a time: the quick
// stage of rounded_math_quick.h in vector lanes (every lane performs exactly
// the scalar operations), and cr_sin or cr_cos itself for a lane whose
// rounding the quick stage cannot settle or whose argument lies outside its
// range (NaN and the infinities included).
//
// Included by each noise_lanes_<set>.cpp after noise_lanes.h, whose vector
// types and helpers it uses, and inside the region compiled for the set (so
// is rounded_math_quick.h, which that file must not include before).
// NOISE_GATHER4 and NOISE_GATHER8, where a file defines them, load the
// table's entries at the lanes' indices in one instruction.
#pragma once

#include "rounded_math.h"
#include "rounded_math_quick.h"

#include <cstdint>
#include <cstring>

namespace {

typedef int32_t v2i __attribute__((vector_size(8)));

// Lane types of a group of N arguments.
template <int N> struct RoundedLanes {
    typedef typename Lanes<N>::d D;
    typedef typename Lanes<N>::i I;
};
template <> struct RoundedLanes<2> {
    typedef v2d D;
    typedef v2i I;
};

#ifdef NOISE_GATHER2
VECTOR_INLINE v2d gather(const double *table, v2i index) { return NOISE_GATHER2(table, index); }
#else
VECTOR_INLINE v2d gather(const double *table, v2i index)
{
    return v2d{table[index[0]], table[index[1]]};
}
#endif
#ifdef NOISE_GATHER4
VECTOR_INLINE v4d gather(const double *table, v4i index) { return NOISE_GATHER4(table, index); }
#else
VECTOR_INLINE v4d gather(const double *table, v4i index)
{
    return v4d{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}
#endif
#ifdef NOISE_GATHER8
VECTOR_INLINE v8d gather(const double *table, v8i index) { return NOISE_GATHER8(table, index); }
#else
VECTOR_INLINE v8d gather(const double *table, v8i index)
{
    return v8d{table[index[0]], table[index[1]], table[index[2]], table[index[3]],
               table[index[4]], table[index[5]], table[index[6]], table[index[7]]};
}
#endif

// The N arguments at x replaced by their cr_sin (want_cos false) or cr_cos.
template <int N> VECTOR_INLINE void rounded_sin_or_cos_group(double *x, bool want_cos)
{
    typedef typename RoundedLanes<N>::D D;
    typedef typename RoundedLanes<N>::I I;
    typedef decltype(D{} < D{}) L;
    using namespace rounded;
    D v;
    std::memcpy(&v, x, sizeof v);
    const L sign = (L)v & (L{} + INT64_MIN);
    const D a = (D)((L)v ^ sign);
    const L in_range = (L)(a <= quick_limit); // false for NaN
    const D safe = select(in_range, a, D{});  // no conversion may overflow
    const I j = (__builtin_convertvector(safe * quick_index_scale, I) + 1) >> 1;
    const D b = safe - __builtin_convertvector(j, D) * quick_step;
    const Pair<D> value =
        quick_sin_or_cos(b, gather(quick_table.sin_hi, j), gather(quick_table.sin_lo, j),
                         gather(quick_table.cos_hi, j), gather(quick_table.cos_lo, j), want_cos);
    const D magnitude = (D)((L)value.hi & (L{} + INT64_MAX));
    const D e = quick_relative * magnitude + quick_absolute;
    const L settled = in_range & (L)(value.hi + (value.lo + e) == value.hi + (value.lo - e));
    D rounded = value.hi + value.lo;
    if (!want_cos)
        rounded = (D)((L)rounded ^ sign); // sin(-a) = -sin a
    std::memcpy(x, &rounded, sizeof rounded);
    if (!all_lanes(settled))
        for (int l = 0; l < N; l++)
            if (!settled[l])
                x[l] = want_cos ? cr_cos(v[l]) : cr_sin(v[l]);
}

// A run of any length: groups of N, the last one padded.
template <int N> void rounded_sin_or_cos_run(int n, double *x, bool want_cos)
{
    int i = 0;
    for (; i + N <= n; i += N)
        rounded_sin_or_cos_group<N>(x + i, want_cos);
    if (i < n) {
        double last[N];
        for (int l = 0; l < N; l++)
            last[l] = i + l < n ? x[i + l] : 1.0;
        rounded_sin_or_cos_group<N>(last, want_cos);
        std::memcpy(x + i, last, sizeof(double) * (size_t)(n - i));
    }
}

} // namespace
