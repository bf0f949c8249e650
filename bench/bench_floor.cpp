// What the processor allows the noise lanes: its clock, measured by a chain
// of dependent integer multiplies (3 cycles each on every recent x86), the
// throughput of the double <-> float conversions that round every stored
// value, of the double divisions by the cell size, and of gathering
// gradient rows, 8 lanes at a time (AVX-512). With
// the noise's own cost per lane in long runs (BM_turbulence_run), the table
// of tools/bench.sh puts cycles per lane per corner beside these floors.
#include "bench_points.h"
#include "noise.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Turbulence at the bench's points, 128 to a run, one octave: every lane a
// whole turb of 8 corners. Time per lane.
void BM_turbulence_run(benchmark::State &state)
{
    const int octaves_wanted = (int)state.range(0);
    const auto &pts = bench_points();
    const TurbulenceOctaves octaves = turbulence_octaves(0.25f, 0.5f, octaves_wanted - 1);
    float x[max_turbulence_run], y[max_turbulence_run], z[max_turbulence_run];
    float vec[max_turbulence_run][3];
    size_t first = 0;
    for (auto _ : state) {
        for (int i = 0; i < max_turbulence_run; i++) {
            const BenchPoint &p = pts[(first + i) & 4095];
            x[i] = p.x;
            y[i] = p.y;
            z[i] = p.z;
        }
        first += max_turbulence_run;
        point_turbulance_run(octaves, 0, max_turbulence_run, x, y, z, vec, 0);
        benchmark::DoNotOptimize(vec);
    }
    state.SetItemsProcessed(state.iterations() * max_turbulence_run * octaves.count);
}
BENCHMARK(BM_turbulence_run)->ArgName("octaves")->Arg(1)->Arg(3);

#if defined(__x86_64__)
// 3 cycles a multiply: the clock is 3 / (time per multiply).
void BM_clock_imul_chain(benchmark::State &state)
{
    uint64_t x = 1, m = 3;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++)
            asm volatile("imul %1, %0\n\timul %1, %0\n\timul %1, %0\n\timul %1, %0\n\t"
                         "imul %1, %0\n\timul %1, %0\n\timul %1, %0\n\timul %1, %0\n\t"
                         "imul %1, %0\n\timul %1, %0"
                         : "+r"(x)
                         : "r"(m));
    }
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_clock_imul_chain);

bool has_avx512() { return __builtin_cpu_supports("avx512f"); }

// Eight independent round trips double -> float -> double of 8 lanes each
// (vcvtpd2ps, vcvtps2pd on 512 bits): throughput. Time per lane round trip.
__attribute__((target("avx512f"))) void convert_throughput(benchmark::State &state)
{
    __m512d v[8];
    for (int k = 0; k < 8; k++)
        v[k] = _mm512_set1_pd(1.0 + k);
    for (auto _ : state) {
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 8; k++) {
                v[k] = _mm512_cvtps_pd(_mm512_cvtpd_ps(v[k]));
                asm volatile("" : "+v"(v[k]));
            }
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(state.iterations() * 16 * 8 * 8);
}
void BM_convert_round_trip_throughput(benchmark::State &state)
{
    if (!has_avx512()) {
        state.SkipWithError("no AVX-512");
        return;
    }
    convert_throughput(state);
}
BENCHMARK(BM_convert_round_trip_throughput);

// One chain of round trips: latency per round trip (of 8 lanes).
__attribute__((target("avx512f"))) void convert_latency(benchmark::State &state)
{
    __m512d v = _mm512_set1_pd(1.5);
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            v = _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
            asm volatile("" : "+v"(v));
        }
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(state.iterations() * 100);
}
void BM_convert_round_trip_latency(benchmark::State &state)
{
    if (!has_avx512()) {
        state.SkipWithError("no AVX-512");
        return;
    }
    convert_latency(state);
}
BENCHMARK(BM_convert_round_trip_latency);

// Eight independent chains of 8-lane double divisions (vdivpd), as the
// noise divides each coordinate by the cell size: throughput. Time per lane.
__attribute__((target("avx512f"))) void divide_throughput(benchmark::State &state)
{
    __m512d v[8];
    const __m512d s = _mm512_set1_pd(1.0000001);
    for (int k = 0; k < 8; k++)
        v[k] = _mm512_set1_pd(1.0 + k);
    for (auto _ : state) {
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 8; k++) {
                v[k] = _mm512_div_pd(v[k], s);
                asm volatile("" : "+v"(v[k]));
            }
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(state.iterations() * 16 * 8 * 8);
}
void BM_divide_throughput(benchmark::State &state)
{
    if (!has_avx512()) {
        state.SkipWithError("no AVX-512");
        return;
    }
    divide_throughput(state);
}
BENCHMARK(BM_divide_throughput);

// Independent gathers of 8 doubles from the gradient table at rows spread
// like the noise's (vgatherdpd): throughput. Time per gathered lane.
__attribute__((target("avx512f"))) void gather_throughput(benchmark::State &state)
{
    alignas(64) int32_t offsets[64][8];
    uint32_t r = 12345;
    for (auto &row : offsets)
        for (int32_t &o : row) {
            r = r * 1103515245u + 12345u;
            o = (int32_t)(4 * ((r >> 16) & 255));
        }
    __m512d sum[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                      _mm512_setzero_pd()};
    for (auto _ : state) {
        for (int g = 0; g < 64; g++) {
            const __m256i index = _mm256_load_si256((const __m256i *)offsets[g]);
            sum[g & 3] = _mm512_add_pd(sum[g & 3], _mm512_i32gather_pd(index, hashvectf_wide, 8));
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 64 * 8);
}
void BM_gather_throughput(benchmark::State &state)
{
    if (!has_avx512()) {
        state.SkipWithError("no AVX-512");
        return;
    }
    gather_throughput(state);
}
BENCHMARK(BM_gather_throughput);
#endif

} // namespace
