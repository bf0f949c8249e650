// One plugin_tex_doit call per shading sample, through the loaded library as
// a host calls it, with each plug-in's defaults, with and without footprint;
// and the same samples through plugin_tex_doit_batch, 256 to a call.
#include "bench_points.h"
#include "plugin_api.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// Holds one library opened with dlopen: its info from plugin_getinfo, the batch entry if the
// library exports it, and the parameter block that default_block derives from info.
struct Plugin {
    void *handle = nullptr;
    PluginInfo info{};
    TexDoitBatch doit_batch = nullptr;
    std::vector<int> block;

    explicit Plugin(const char *deliverable)
    {
        std::string path = std::string(PLUGIN_DIR) + "/" + deliverable + ".so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // If the load fails, handle stays null and every other member keeps its default. run and
        // run_batch check handle and skip the benchmark.
        if (!handle)
            return;
        auto getinfo = (void (*)(PluginInfo *))dlsym(handle, "plugin_getinfo");
        getinfo(&info);
        // This is null when the library exports no batch entry; run_batch then skips.
        doit_batch = (TexDoitBatch)dlsym(handle, "plugin_tex_doit_batch");
        block = default_block(info);
    }
};

// Loads each named library on its first request and caches it in one of 8 slots, comparing by
// string. A failed load is cached too. Plugins are never freed, and a ninth distinct name gets
// nullptr.
Plugin *loaded_plugin(const char *deliverable)
{
    static Plugin *loaded[8] = {};
    static const char *names[8] = {};
    for (int k = 0; k < 8; k++) {
        if (names[k] && std::strcmp(names[k], deliverable) == 0)
            return loaded[k];
        if (!names[k]) {
            // Stores the caller's pointer, not a copy; here the names are string literals from
            // PLUGIN_BENCH.
            names[k] = deliverable;
            return loaded[k] = new Plugin(deliverable);
        }
    }
    return nullptr;
}

// Every sample has this footprint (when it has one) and texvec = point / 10.
const float sample_dxt[3] = {0.004f, 0.001f, 0.0f}, sample_dyt[3] = {-0.001f, 0.004f, 0.0005f};

// Makes one tex_doit call per iteration, so time per iteration is time per sample. The intensity
// is read from info.result[0].
void run(benchmark::State &state, const char *deliverable, bool footprint)
{
    Plugin *plugin = loaded_plugin(deliverable);
    if (!plugin->handle) {
        state.SkipWithError("plug-in not built");
        return;
    }
    const auto &pts = bench_points();
    float dxt[3], dyt[3];
    std::memcpy(dxt, sample_dxt, sizeof dxt);
    std::memcpy(dyt, sample_dyt, sizeof dyt);
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the first 4096 points; sample 4097 uses point 1.
        const BenchPoint &p = pts[i++ & 4095];
        float texvec[3] = {p.x * 0.1f, p.y * 0.1f, p.z * 0.1f};
        // Null dxt and dyt mean a sample without a footprint.
        int r = plugin->info.tex_doit(0, plugin->block.data(), texvec, footprint ? dxt : nullptr,
                                      footprint ? dyt : nullptr);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(plugin->info.result[0]);
    }
}

// The same stream of samples, 256 to a call of the batch entry; time per sample.
constexpr int batch_size = 256;
void run_batch(benchmark::State &state, const char *deliverable, bool footprint)
{
    Plugin *plugin = loaded_plugin(deliverable);
    if (!plugin->handle || !plugin->doit_batch) {
        state.SkipWithError("plug-in not built or without plugin_tex_doit_batch");
        return;
    }
    const auto &pts = bench_points();
    // Lays out every point's texvec and footprint as 3 floats each before timing, so the timed
    // loop holds only the batch call.
    std::vector<float> texvec(3 * pts.size()), dxt(3 * pts.size()), dyt(3 * pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        texvec[3 * i] = pts[i].x * 0.1f;
        texvec[3 * i + 1] = pts[i].y * 0.1f;
        texvec[3 * i + 2] = pts[i].z * 0.1f;
        std::memcpy(&dxt[3 * i], sample_dxt, sizeof sample_dxt);
        std::memcpy(&dyt[3 * i], sample_dyt, sizeof sample_dyt);
    }
    // Holds 8 floats per sample record.
    std::vector<float> out(8 * batch_size);
    size_t first = 0;
    for (auto _ : state) {
        int r = plugin->doit_batch(0, plugin->block.data(), batch_size, &texvec[3 * first],
                                   footprint ? &dxt[3 * first] : nullptr,
                                   footprint ? &dyt[3 * first] : nullptr, out.data());
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
        // Steps of 256 masked by 4095 go 0, 256, ..., 3840, then back to 0. Because 4096 is a
        // multiple of 256, a batch never reads past index 4095.
        first = (first + batch_size) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * batch_size);
}

// Registers four benchmarks per library: single and batch calls, each with and without a
// footprint. The token names the benchmark and, stringized, the .so file.
#define PLUGIN_BENCH(deliverable)                                                                  \
    BENCHMARK_CAPTURE(run, deliverable##_footprint, #deliverable, true);                           \
    BENCHMARK_CAPTURE(run, deliverable##_no_footprint, #deliverable, false);                     \
    BENCHMARK_CAPTURE(run_batch, deliverable##_footprint, #deliverable, true);                     \
    BENCHMARK_CAPTURE(run_batch, deliverable##_no_footprint, #deliverable, false);

PLUGIN_BENCH(harvoske)
PLUGIN_BENCH(quelmi)
PLUGIN_BENCH(pellosca)
PLUGIN_BENCH(delmorasquintava)
PLUGIN_BENCH(vamorela)

} // namespace
