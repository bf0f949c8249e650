// texhost tiles: a recipe's image built as a grid of tile files, with a
// manifest that lets the build resume and lets several runs share the grid.
#include "cli/commands.h"

#include "cli/progress.h"
#include "output/tiles.h"

#include <climits>
#include <csignal>
#include <cstdio>

namespace texhost {

namespace {

// With --json the summary is printed even under --quiet; only the text line is silenced by it.
void print_summary(const CommandLine &c, const TileBuild &build, size_t selected,
                   const TileRunResult &r)
{
    const TileGrid &g = build.grid();
    if (c.json) {
        Json j;
        j["manifest"] = build.manifest_path();
        j["image"] = {g.image_width(), g.image_height()};
        j["grid"] = {g.columns, g.rows};
        j["tile_size"] = {g.width, g.height};
        j["selected"] = selected;
        j["built"] = r.built;
        j["skipped"] = r.skipped;
        Json failed = Json::array();
        for (const TileRecord &f : r.failed)
            failed.push_back({{"index", f.index}, {"error", f.error}});
        j["failed"] = failed;
        j["samples"] = r.samples;
        j["seconds"] = r.seconds;
        // error_handler_t::replace makes the Json library put replacement characters where a
        // string, such as an error text, is not valid UTF-8, instead of throwing.
        std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return;
    }
    if (c.quiet)
        return;
    // The rate is 0 when no time was measured, which keeps it from dividing by zero.
    std::printf("tiles of %s: %zu built, %zu already done, %zu failed, of %zu selected "
                "(%dx%d tiles of %dx%d, image %dx%d); %ld samples in %.2f s (%s samples/s)\n",
                build.manifest_path().c_str(), r.built.size(), r.skipped.size(), r.failed.size(),
                selected, g.columns, g.rows, g.width, g.height, g.image_width(), g.image_height(),
                r.samples, r.seconds, rate_text(r.seconds > 0 ? r.samples / r.seconds : 0).c_str());
}

} // namespace

int run_tiles(const CommandLine &c)
{
    PluginFolder plugins(plugin_dir_of(c), /*allow_paths=*/true);
    Composed composed = compose_tiles(c.recipe, plugins, !c.print_recipe);
    // Returns after compose_tiles but before any TileBuild is made or tile rendered.
    if (c.print_recipe) {
        std::printf("%s\n", recipe_to_json(c.recipe).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return 0;
    }
    TileBuild build(c.recipe, composed);
    std::vector<int> selection;
    // No --tiles means every index from 0 to count() - 1.
    if (c.tile_selection.empty()) {
        for (int i = 0; i < build.count(); i++)
            selection.push_back(i);
    } else {
        selection = parse_tile_selection(c.tile_selection, build.count());
    }
    std::shared_ptr<Plugin> plugin = plugins.open(c.recipe.plugin);
    ProgressBar bar(!c.quiet && !c.json);
    RenderOptions run;
    run.threads = c.recipe.threads;
    run.cancel = &interrupted;
    // Installed just before the run, so an interrupt sets the flag run.cancel points to.
    catch_interrupts();
    TileRunResult r;
    try {
        r = run_tiles(*plugin, build, selection, run, [&bar](int place, int tiles, int done, int rows) {
            // Progress counts rows over all selected tiles in 64-bit: with 5000 tiles of 1000000
            // rows the total, 5e9, exceeds INT_MAX, so both values are scaled by about 0.43 to
            // keep their ratio within int.
            const long long total = (long long)tiles * rows, now = (long long)place * rows + done;
            const double scale = total > INT_MAX ? (double)INT_MAX / total : 1.0;
            bar.update((int)(now * scale), (int)(total * scale));
        });
    } catch (const RenderCancelled &) {
        bar.finish();
        std::fprintf(stderr, "texhost: interrupted; the tiles finished are kept, and a run again "
                             "goes on from them\n");
        // 128 plus the signal number, the shell's convention: 130 after Ctrl-C, and SIGINT's 130
        // too when no signal was recorded.
        return 128 + (interrupt_signal() ? interrupt_signal() : SIGINT);
    } catch (const HostError &) {
        // The bar is cleared before the error goes on, so its message does not share the bar's
        // line.
        bar.finish();
        throw;
    }
    bar.finish();
    // Failures are collected in r.failed rather than ending the run; each is reported here and the
    // exit status becomes 1.
    for (const TileRecord &f : r.failed)
        std::fprintf(stderr, "texhost: tile %d: %s\n", f.index, f.error.c_str());
    print_summary(c, build, selection.size(), r);
    return r.failed.empty() ? 0 : 1;
}

} // namespace texhost
