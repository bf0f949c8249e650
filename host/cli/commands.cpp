/*
 * Carries out the texhost commands that print, render or hand off work. Each run_ function takes a
 * parsed CommandLine, gets the plug-in folder from plugin_dir_of, and returns an exit status,
 * letting HostError and UsageError reach the caller. render and animate follow one sequence: open
 * a PluginFolder, compose the recipe under RenderLimits, then either print the recipe as JSON or
 * connect a ProgressBar and the interrupt flag to the options before baking or animating. Local
 * helpers print the plug-in header, the widget table and the one-line summary after a bake.
 * gallery, ramps and serve copy command-line fields into their own option structs and pass them
 * on.
 */
#include "cli/commands.h"

#include "cli/progress.h"
#include "core/hints.h"
#include "gallery/gallery.h"
#include "output/animate.h"
#include "output/atomic_file.h"
#include "output/bake.h"
#include "serve/serve.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace texhost {

namespace {

// The widget table as the host shows it; with a block, its values as well.
void print_widgets(const PluginDescription &p, const ParamBlock *block)
{
    // Each row has eight fixed columns: index, label, kind, default, min, max, value and tip. The
    // value column is filled only when a block is passed.
    struct Row {
        std::string cells[8];
    };
    std::vector<Row> rows;
    // This is the header row. Without a block its value heading is empty, and column 6 is skipped
    // when printing anyway.
    rows.push_back({{"#", "label", "kind", "default", "min", "max", block ? "value" : "", "tip"}});
    for (const Widget &w : p.widgets) {
        Row r;
        r.cells[0] = std::to_string(w.index);
        // A widget without a value is shown by its label in quotes. A valued widget whose key
        // differs from its label is shown by its key with "(no label)".
        if (!w.has_value())
            r.cells[1] = "\"" + w.label + "\"";
        else
            r.cells[1] = w.key != w.label ? w.key + " (no label)" : w.label;
        r.cells[2] = kind_name(w.kind);
        // Default, range and value stay empty for widgets without a value, so those columns are
        // blank in their rows.
        if (w.has_value()) {
            r.cells[3] = float_text(w.def);
            r.cells[4] = float_text(w.min);
            r.cells[5] = float_text(w.max);
            if (block)
                r.cells[6] = block->value_text(w.index);
        }
        r.cells[7] = w.tip;
        rows.push_back(r);
    }
    // Each column's width is its longest cell over all rows, the header included.
    size_t width[8] = {};
    for (const Row &r : rows)
        for (int c = 0; c < 8; c++)
            width[c] = std::max(width[c], r.cells[c].size());
    for (const Row &r : rows) {
        std::string line = " ";
        for (int c = 0; c < 8; c++) {
            // Without a block the value column is left out, not printed blank.
            if (c == 6 && !block)
                continue;
            std::string cell = r.cells[c];
            // Every column except the last (tip) is padded to its width. The tip has nothing after
            // it, so it needs no padding.
            if (c < 7)
                cell.resize(width[c], ' ');
            line += " " + cell;
        }
        // An empty tip leaves the padded max column at the end of the line. Those trailing spaces
        // are trimmed.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void print_header(const PluginDescription &p)
{
    std::printf("%s  (%s)\n", display_name(p).c_str(), p.path.c_str());
    std::printf("  interface version %d, %d parameters, ", p.version, p.nvars());
    if (p.subtypes.empty()) {
        std::printf("no sub-types\n");
    } else {
        std::printf("sub-types:");
        for (size_t i = 0; i < p.subtypes.size(); i++)
            std::printf("%s %zu \"%s\"", i ? "," : "", i, p.subtypes[i].c_str());
        std::printf("\n");
    }
    std::printf("  per-sample entry: %s%s\n",
                p.reentrant ? "plugin_tex_doit_r (renders on every core)"
                            : "plugin_tex_doit only (renders on one thread)",
                p.batched ? "; plugin_tex_doit_batch (samples a row at a time)" : "");
}

// "wrote a.png and n.png: Pellosca Rings, plane 256x256, 8-bit, ..."
void print_summary(const Composed &c, const BakeResult &r)
{
    // Paths are joined with commas and a final "and": three outputs a, b, c give "a, b and c", and
    // two give "a and b".
    std::string written = c.outputs[0].path;
    for (size_t i = 1; i < c.outputs.size(); i++)
        written += (i + 1 == c.outputs.size() ? " and " : ", ") + c.outputs[i].path;
    const std::string sub = c.plugin->subtype_name(c.options.stype);
    const OutputSpec &first = c.outputs[0];
    // The depth is taken from the first output only. EXR is shown as 32-bit float and r16 as
    // 16-bit raw; anything else uses its bits field.
    const std::string depth = first.file_format() == FileFormat::exr   ? "32-bit float"
                              : first.file_format() == FileFormat::r16 ? "16-bit raw"
                                                                       : std::to_string(first.bits) + "-bit";
    std::string what = c.plugin->name + (sub.empty() ? "" : " " + sub);
    // A material from a recipe is described by its layer count instead of the plug-in name, for
    // example "a material of 2 layers" or "a material of 1 layer".
    if (c.material && c.material->from_recipe)
        what = "a material of " + std::to_string(c.material->layers.size()) + " layer" +
               (c.material->layers.size() == 1 ? "" : "s");
    std::printf("wrote %s: %s, %s %dx%d, %s%s, %ld samples in %.2f s "
                "(%s samples/s, %d thread%s)\n",
                written.c_str(), what.c_str(),
                shape_name(c.view.shape), c.view.width, c.view.height, depth.c_str(),
                c.options.tileable ? ", tileable" : "", r.samples, r.seconds,
                rate_text(r.seconds > 0 ? r.samples / r.seconds : 0).c_str(), r.threads,
                r.threads == 1 ? "" : "s");
}

} // namespace

std::string plugin_dir_of(const CommandLine &c)
{
    return c.plugin_dir.empty() ? default_plugin_dir() : c.plugin_dir;
}

int run_info(const CommandLine &c)
{
    // check_positional guarantees that info has exactly one positional argument, so positional[0]
    // exists here.
    auto plugin = Plugin::open(resolve_plugin(c.positional[0], plugin_dir_of(c)));
    print_header(plugin->description());
    print_widgets(plugin->description(), nullptr);
    return 0;
}

int run_plugins(const CommandLine &c)
{
    const std::string dir = plugin_dir_of(c);
    std::vector<std::string> found = scan_plugins(dir);
    // An empty folder is an error (status 1), not an empty listing.
    if (found.empty())
        throw HostError("no plug-ins in \"" + dir + "\"");
    for (const std::string &f : found) {
        // A plug-in that fails to open with HostError is listed as "(not usable)" and the scan
        // goes on; other exceptions are not caught here.
        try {
            auto p = Plugin::open(f);
            std::printf("%-34s %s\n", display_name(p->description()).c_str(), f.c_str());
        } catch (const HostError &e) {
            std::printf("%-34s %s: %s\n", "(not usable)", f.c_str(), e.what());
        }
    }
    return 0;
}

int run_render(const CommandLine &c)
{
    const bool writes = !c.recipe.outputs.empty();
    // A render with no outputs is allowed only when it lists, saves parameters or prints the
    // recipe.
    if (!writes && !c.list && c.save_params.empty() && !c.print_recipe)
        throw UsageError("render needs -o FILE.png (or FILE.exr), --normal-map FILE or --pack FILE");
    PluginFolder plugins(plugin_dir_of(c), /*allow_paths=*/true);
    RenderLimits limits;
    // With --print-recipe, outputs may lack paths, so a recipe can be printed before any file is
    // named.
    limits.outputs_need_paths = !c.print_recipe;
    Composed composed = compose(c.recipe, plugins, limits);
    // This returns before listing, saving or baking. It prints the recipe as the command line
    // built it, not the composed result.
    if (c.print_recipe) {
        std::printf("%s\n", recipe_to_json(c.recipe).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return 0;
    }
    if (c.list) {
        print_header(*composed.plugin);
        print_widgets(*composed.plugin, &composed.block);
    }
    // The parameter file is written before any bake, even when no image is written.
    if (!c.save_params.empty())
        write_file_atomically(c.save_params, composed.block.to_text());
    if (!writes)
        return 0;

    ProgressBar bar(!c.quiet);
    composed.options.progress = [&bar](int done, int total) { bar.update(done, total); };
    // cancel points at the interrupted flag before catch_interrupts is called, so the bake can
    // stop on an interrupt. main turns RenderCancelled into status 128 plus the signal.
    composed.options.cancel = &interrupted;
    catch_interrupts();
    BakeResult r;
    try {
        r = bake(plugins, composed);
    } catch (const HostError &) {
        bar.finish();
        throw;
    }
    bar.finish();
    if (!c.quiet)
        print_summary(composed, r);
    return 0;
}

int run_animate(const CommandLine &c)
{
    if (c.recipe.outputs.empty() && !c.print_recipe)
        throw UsageError("animate needs -o FILE.gif, FILE.mp4, FILE.webm or FILE_####.png");
    PluginFolder plugins(plugin_dir_of(c), /*allow_paths=*/true);
    RenderLimits limits;
    // Unlike render, animate caps the side length and the pixel count of the frames.
    limits.max_side = max_image_side;
    limits.max_pixels = max_image_pixels;
    limits.outputs_need_paths = !c.print_recipe;
    Composed composed = compose(c.recipe, plugins, limits);
    if (c.print_recipe) {
        std::printf("%s\n", recipe_to_json(c.recipe).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return 0;
    }
    std::shared_ptr<Plugin> plugin = plugins.open(c.recipe.plugin);
    ProgressBar bar(!c.quiet);
    composed.options.progress = [&bar](int done, int total) { bar.update(done, total); };
    composed.options.cancel = &interrupted;
    catch_interrupts();
    AnimateResult r;
    try {
        r = animate(*plugin, composed);
    } catch (const HostError &) {
        bar.finish();
        throw;
    }
    bar.finish();
    if (!c.quiet) {
        // finish_image_command always creates the animation for animate through animation_of, so
        // this dereference has an object.
        const Animation &a = *composed.animation;
        std::printf("wrote %d frames (%s, %g fps%s) of %s, %dx%d: %ld samples in %.2f s\n", r.frames,
                    motion_path_name(a.path), a.fps, composed.options.tileable ? ", tileable" : "",
                    composed.plugin->name.c_str(), composed.view.width, composed.view.height,
                    r.samples, r.seconds);
    }
    return 0;
}

int run_gallery(const CommandLine &c)
{
    GalleryOptions o;
    o.outdir = c.positional[0];
    o.plugin_dir = plugin_dir_of(c);
    o.size = c.swatch_size;
    o.extent = c.extent;
    o.threads = c.threads;
    if (c.shape)
        o.shape = *c.shape;
    o.recipe_files = c.gallery_recipes;
    auto start = std::chrono::steady_clock::now();
    // The callback names each file as it is written. It prints to stderr only when stderr is a
    // terminal and --quiet is off.
    GalleryResult g = make_gallery(o, [&](const std::string &file) {
        if (!c.quiet && isatty(2))
            std::fprintf(stderr, "  %s\n", file.c_str());
    });
    // The elapsed time covers make_gallery alone, measured with steady_clock.
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Problems do not stop the gallery. Each is printed on one line, and any problem makes the
    // exit status 1.
    for (const std::string &p : g.problems)
        std::fprintf(stderr, "texhost: %s\n", one_line(p).c_str());
    if (!c.quiet)
        std::printf("wrote %zu swatches of %d plug-ins, contact_sheet.png and index.html to %s "
                    "in %.2f s\n",
                    g.swatches.size(), g.plugins, o.outdir.c_str(), t);
    return g.problems.empty() ? 0 : 1;
}

int run_ramps(const CommandLine &)
{
    for (const NamedRamp &r : named_ramps()) {
        // When plugin_kind gives an empty string, the library is printed as it stands.
        const std::string kind = plugin_kind(r.library);
        std::string stops;
        for (const RampStop &s : r.ramp.stops)
            stops += " " + double_text(s.position) + ":" + colour_to_json(s.colour).dump();
        std::printf("%-18s %-16s %-10s%s\n", r.name.c_str(), kind.empty() ? r.library.c_str() : kind.c_str(),
                    interpolation_name(r.ramp.interpolation), stops.c_str());
    }
    return 0;
}

int run_serve(const CommandLine &c)
{
    ServeOptions o;
    o.port = c.port;
    o.host = c.host;
    o.open_browser = c.open_browser;
    o.plugin_dir = plugin_dir_of(c);
    // On Linux this names the running executable, so serve can start render processes from the
    // same binary, which main sends to serve_worker.
    o.executable = "/proc/self/exe";
    o.render_timeout = c.render_timeout;
    // The preview timeout is capped at 15 s, and a shorter render timeout wins: 60 gives 15, and 5
    // gives 5.
    o.preview_timeout = std::min(15.0, c.render_timeout);
    // Seconds become whole milliseconds, truncated: 2.5 gives 2500 ms.
    o.header_time = std::chrono::milliseconds((long long)(c.client_timeout * 1000));
    o.render_processes = c.render_processes;
    return serve(o);
}

} // namespace texhost
