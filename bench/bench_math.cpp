// The kit's correctly rounded sin, cos and acos against the C library's, on
// arguments formed as the plug-ins form them: 128 independent calls a
// round, one at a time and (sin, cos) as one run; time per call.
#include "rounded_math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Selects one of the three argument ranges that arguments() draws from.
enum Use { bricks_sin, marble_cos, terrain_acos };

// Builds 128 arguments from a fixed-seed 64-bit linear congruential generator, so each run of each
// benchmark with the same Use sees the same inputs in the same order.
std::vector<double> arguments(Use use)
{
    std::vector<double> xs(128);
    uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits of state, scaled by 2^-24, give a value in [0, 1) that a float holds
        // exactly; for example, state >> 40 = 8388608 gives 0.5.
        return (float)((state >> 40) * (1.0 / 16777216.0)); // a float in [0, 1)
    };
    for (double &x : xs) {
        const float t = next();
        // With t in [0, 1): bricks_sin spans 0.785 up to just under 1.57, marble_cos spans [0,
        // pi), and terrain_acos spans [-1, 1).
        x = use == bricks_sin ? (0.5 + 0.5 * (double)t) * 1.57 // r in [0.5, 1]
            : use == marble_cos ? t * 3.1415926
                                : 2.0 * t - 1.0;
    }
    return xs;
}

// Makes one call of f per argument and stores each result. Items are counted as calls, so the
// reported rate is per call.
void math_one(benchmark::State &state, double (*f)(double), Use use)
{
    const std::vector<double> xs = arguments(use);
    std::vector<double> out(xs.size());
    for (auto _ : state) {
        for (size_t i = 0; i < xs.size(); i++)
            out[i] = f(xs[i]);
        // DoNotOptimize and ClobberMemory keep the stores to out from being dropped as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)xs.size());
}

void math_run(benchmark::State &state, void (*f)(int, double *), Use use)
{
    const std::vector<double> xs = arguments(use);
    std::vector<double> run(xs.size());
    for (auto _ : state) {
        // Refills run from xs before each call, because f receives the array as writable. The copy
        // is inside the timed loop.
        run = xs;
        f((int)run.size(), run.data());
        benchmark::DoNotOptimize(run.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)xs.size());
}

// These wrappers turn each function into a plain double (*)(double) that math_one can take.
double library_sin(double x) { return std::sin(x); }
double library_cos(double x) { return std::cos(x); }
double library_acos(double x) { return std::acos(x); }
double rounded_sin(double x) { return cr_sin(x); }
double rounded_cos(double x) { return cr_cos(x); }
double rounded_acos(double x) { return cr_acos(x); }

BENCHMARK_CAPTURE(math_one, library_sin, library_sin, bricks_sin);
BENCHMARK_CAPTURE(math_one, cr_sin, rounded_sin, bricks_sin);
BENCHMARK_CAPTURE(math_run, cr_sin_run, cr_sin_run, bricks_sin);
BENCHMARK_CAPTURE(math_one, library_cos, library_cos, marble_cos);
BENCHMARK_CAPTURE(math_one, cr_cos, rounded_cos, marble_cos);
BENCHMARK_CAPTURE(math_run, cr_cos_run, cr_cos_run, marble_cos);
BENCHMARK_CAPTURE(math_one, library_acos, library_acos, terrain_acos);
BENCHMARK_CAPTURE(math_one, cr_acos, rounded_acos, terrain_acos);

} // namespace
