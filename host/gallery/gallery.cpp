/*
 * Builds the gallery. make_gallery checks the options, finds the libraries and reads every extra
 * recipe list before it makes the output folder, then renders each item and writes the contact
 * sheet and index.html last. Items come from plugin_items (one per sub-type, then one per preset)
 * and from read_gallery_recipes. Each goes through render_item: compose_swatch, render_swatch,
 * sheet_pixels and an atomic PNG write. Pages are kept one per library path, plus one under the
 * empty key for materials. The `show` lambda appends to the page, the result and the shown list
 * together.
 */
#include "gallery/gallery.h"

#include "core/colour.h"
#include "core/hints.h"
#include "core/material_render.h"
#include "core/presets.h"
#include "core/values.h"
#include "gallery/page.h"
#include "output/atomic_file.h"
#include "output/bake.h"
#include "output/channel_pixels.h"
#include "output/pixels.h"
#include "output/png.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace texhost {

namespace {

// Creates each prefix of the path ending before a '/', then the whole path: "out/a/b" makes "out",
// "out/a" and "out/a/b". Existing folders are passed over, an existing file throws, and EEXIST
// from mkdir is not an error. An empty path makes nothing.
void make_folder(const std::string &path)
{
    std::string sofar;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        sofar = path.substr(0, pos);
        if (sofar.empty())
            continue;
        struct stat st;
        if (stat(sofar.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw HostError("cannot create folder \"" + path + "\": \"" + sofar +
                                "\" is a file");
            continue;
        }
        if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST)
            throw HostError("cannot create folder \"" + path + "\": " + std::strerror(errno));
    }
}

// Whether the intensity changes along the z axis through the origin.
bool varies_along_z(const Plugin &plugin, const ParamBlock &block, int stype, double extent)
{
    // Samples 17 points on the z axis from -extent/2 to +extent/2, comparing out[0] with the first
    // and stopping at the first difference. An extent of 4 samples -2 to 2 in steps of 0.25.
    float first = 0;
    for (int i = 0; i <= 16; i++) {
        const float p[3] = {0.0f, 0.0f, (float)(extent * (i / 16.0 - 0.5))};
        float out[8];
        plugin.sample(stype, block, p, nullptr, nullptr, out);
        if (i == 0)
            first = out[0];
        else if (out[0] != first)
            return true;
    }
    return false;
}

// One square output of o.size with the gallery's extent and threads. Its path is only the folder
// with a trailing '/'; render_item sets the file.
Recipe swatch_recipe(const std::string &stem, const GalleryOptions &o)
{
    Recipe r;
    r.plugin = stem;
    // In colour, through the ramp that suits the plug-in, where there is one.
    if (!default_ramp(stem).empty()) {
        RampChoice ramp;
        ramp.name = default_ramp(stem);
        r.ramp = ramp;
    }
    r.width = r.height = o.size;
    r.extent = o.extent;
    r.threads = o.threads;
    OutputSpec out;
    out.path = o.outdir + "/";
    r.outputs.push_back(out);
    return r;
}

// The built-in part of the list: each plug-in's sub-types with its
// defaults, then its presets, each seen as it names.
std::vector<GalleryItem> plugin_items(const Plugin &plugin, const GalleryOptions &o)
{
    std::vector<GalleryItem> items;
    const std::string stem = library_stem(plugin.path());
    // At least one pass, so a plug-in without sub-types still gets one swatch, with sub-type "0".
    const int stypes = std::max<int>(1, (int)plugin.subtypes().size());
    for (int s = 0; s < stypes; s++) {
        GalleryItem it;
        it.recipe = swatch_recipe(stem, o);
        it.recipe.shape = o.shape;
        it.recipe.subtype = std::to_string(s);
        it.subtype = plugin.subtype_name(s);
        it.file = swatch_file_name(file_name(plugin.path()), it.subtype);
        it.caption = plugin.name() + (it.subtype.empty() ? "" : " " + it.subtype);
        // Only default swatches on the plane may move to the height field; preset items keep
        // false.
        it.terrain_if_flat = o.shape == Shape::plane;
        items.push_back(it);
    }
    for (const Preset &preset : presets_for(stem)) {
        GalleryItem it;
        it.recipe = swatch_recipe(stem, o);
        it.recipe.preset = preset.name;
        // A preset that names its own shape keeps it; otherwise it takes the gallery's shape.
        if (preset.shape.empty())
            it.recipe.shape = o.shape;
        it.preset = preset.name;
        it.file = preset_swatch_file_name(file_name(plugin.path()), preset.name);
        items.push_back(it);
    }
    // Set after both loops, so sub-type and preset items alike carry the plug-in's display name
    // and library.
    for (GalleryItem &it : items) {
        it.plugin = display_name(plugin.description());
        it.library = file_name(plugin.path());
    }
    return items;
}

// The caption of a preset's swatch, once its sub-type and shape are known.
std::string preset_caption(const GalleryItem &it, const Composed &c)
{
    // For example: NAME preset "stone", SUBTYPE (on the sphere). Any shape other than plane and
    // sphere is called the height field.
    std::string caption = it.plugin + " preset \"" + it.preset + "\"";
    if (!it.subtype.empty())
        caption += ", " + it.subtype;
    if (c.view.shape != Shape::plane)
        caption += std::string(" (on the ") +
                   (c.view.shape == Shape::sphere ? "sphere)" : "height field)");
    return caption;
}

// The swatch's one output: the colours of a texture with a ramp or of a
// material (flat on the plane, lit on the sphere and the terrain), else the
// intensity; composed once the shape is known.
Composed compose_swatch(Recipe &r, PluginFolder &plugins)
{
    OutputSpec &out = r.outputs.at(0);
    // The first compose, done as intensity, only finds the shape, which a preset may set. The kind
    // is then chosen from that shape and composed again, so the result carries the final kind, 8
    // bits and PNG.
    out.kind = OutputKind::intensity;
    Composed c = compose(r, plugins, RenderLimits());
    out.bits = 8;
    out.format = FileFormat::png;
    if (r.material || r.ramp)
        out.kind = c.view.shape == Shape::plane ? OutputKind::albedo : OutputKind::lit;
    else
        out.kind = OutputKind::intensity;
    return compose(r, plugins, RenderLimits());
}

Rendering render_swatch(const Composed &c, PluginFolder &plugins)
{
    // A plain plug-in is told of changes and rendered. A material loads its layers, notifies them
    // and renders with its planes and any animation.
    if (!c.material) {
        std::shared_ptr<Plugin> plugin = plugins.loaded(*c.plugin);
        notify_changes(*plugin, c);
        return render(*plugin, c.block, c.view, c.options);
    }
    LoadedLayers layers(plugins, *c.material);
    layers.notify(*c.material);
    return render_material(layers.plugins(), *c.material, c.view, c.options, planes_for(c),
                           c.animation ? &*c.animation : nullptr);
}

// The swatch on the contact sheet: 8-bit RGB, colours sRGB encoded.
std::vector<uint8_t> sheet_pixels(const Composed &c, const Rendering &r)
{
    // Albedo is read with a stride of 4, its fourth channel dropped, and lit with a stride of 3.
    // An intensity fills all three channels, giving grey.
    const size_t n = (size_t)r.width * r.height;
    std::vector<uint8_t> rgb(n * 3);
    const OutputKind kind = c.outputs.at(0).kind;
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            rgb[i * 3 + k] = kind == OutputKind::albedo ? srgb_8bit(r.albedo[i * 4 + k])
                             : kind == OutputKind::lit  ? srgb_8bit(r.lit[i * 3 + k])
                                                        : to_8bit(r.value[i]);
    return rgb;
}

// Renders one entry and writes its swatch; the swatch carries its recipe.
Shown render_item(GalleryItem it, PluginFolder &plugins, const GalleryOptions &o)
{
    // Whatever outputs the recipe names, the gallery writes one, inside outdir under the item's
    // file name.
    it.recipe.outputs.resize(1);
    it.recipe.outputs[0].path = o.outdir + "/" + it.file;
    Composed c = compose_swatch(it.recipe, plugins);
    Rendering r = render_swatch(c, plugins);
    // A pattern that does not change across the slice z = 0 but does along z
    // (layers) says nothing as a flat swatch: it is shown on the height
    // field instead, where the layers cross the hills.
    if (it.terrain_if_flat && !r.value.empty() &&
        std::all_of(r.value.begin(), r.value.end(), [&](float v) { return v == r.value[0]; }) &&
        varies_along_z(*plugins.loaded(*c.plugin), c.block, c.options.stype, c.view.extent)) {
        it.recipe.shape = Shape::terrain;
        c = compose_swatch(it.recipe, plugins);
        r = render_swatch(c, plugins);
        it.caption += " (on the height field)";
    }
    // Taken from the composed plug-in, because a preset may choose the sub-type.
    it.subtype = c.plugin->subtype_name(c.options.stype);
    if (!it.preset.empty())
        it.caption = preset_caption(it, c);
    Shown shown{it, sheet_pixels(c, r)};
    const std::vector<uint8_t> png = encode_rendering(c, 0, r);
    write_file_atomically(it.recipe.outputs[0].path, std::string(png.begin(), png.end()));
    return shown;
}

PluginPage page_of(const Plugin &plugin)
{
    PluginPage page;
    page.name = display_name(plugin.description());
    page.library = file_name(plugin.path());
    page.version = plugin.version();
    page.reentrant = plugin.reentrant();
    page.widgets = plugin.widgets();
    return page;
}

} // namespace

// "vamorela_preset_stone_floor.png" for preset "Stone Floor" of vamorela.so.
std::string preset_swatch_file_name(const std::string &library, const std::string &preset)
{
    return library_stem(library) + "_preset_" + normalized_name(preset) + ".png";
}

std::string swatch_file_name(const std::string &library, const std::string &subtype)
{
    std::string stem = library_stem(library);
    if (!subtype.empty()) {
        std::string n = normalized_name(subtype);
        // When the sub-type's normalized name is empty, "subtype" takes its place.
        stem += "_" + (n.empty() ? std::string("subtype") : n);
    }
    return stem + ".png";
}

std::vector<GalleryItem> read_gallery_recipes(const std::string &path)
{
    Json list;
    try {
        // A JSON syntax error is rethrown as a HostError naming the file.
        list = Json::parse(read_text_file(path, "gallery recipe list"));
    } catch (const Json::parse_error &e) {
        throw HostError(path + ": not a list of recipes (" + one_line(e.what()) + ")");
    }
    if (!list.is_array())
        throw HostError(path + ": not a list of recipes");
    std::vector<GalleryItem> items;
    for (size_t i = 0; i < list.size(); i++) {
        const std::string where = path + ": [" + std::to_string(i) + "]";
        Json doc = list[i];
        if (!doc.is_object() || !doc.contains("name") || !doc["name"].is_string())
            throw HostError(where + ": each recipe needs \"name\", its swatch's file name");
        GalleryItem it;
        // The file comes from the normalized "name", and the caption defaults to the name. Both
        // are erased, so the fields left are the recipe's own.
        it.file = normalized_name(doc["name"].get<std::string>()) + ".png";
        it.caption = doc.value("caption", doc["name"].get<std::string>());
        doc.erase("name");
        doc.erase("caption");
        try {
            // {"recipe": "FILE"}: the recipe of a file beside the list.
            if (doc.size() == 1 && doc.contains("recipe") && doc["recipe"].is_string()) {
                std::string file = doc["recipe"].get<std::string>();
                if (!file.empty() && file[0] != '/')
                    file = folder_of(path) + "/" + file;
                it.recipe = read_recipe_file(file);
            } else {
                it.recipe = recipe_from_json(doc);
                rebase_paths(it.recipe, folder_of(path));
            }
        } catch (const HostError &e) {
            // Recipe errors gain the list's path and the entry's index, e.g. "list.json: [2]:
            // ...".
            throw HostError(where + ": " + e.what());
        }
        items.push_back(it);
    }
    return items;
}

GalleryResult make_gallery(const GalleryOptions &o,
                           const std::function<void(const std::string &)> &note)
{
    // Swatch sides from 8 to 2048 pixels.
    if (o.size < 8 || o.size > 2048)
        throw HostError("swatch size " + std::to_string(o.size) + " is not allowed (8 to 2048)");
    std::vector<std::string> libraries = scan_plugins(o.plugin_dir);
    if (libraries.empty())
        throw HostError("no plug-ins in \"" + o.plugin_dir +
                        "\" (use --plugin-dir or TEXHOST_PLUGIN_DIR)");
    std::vector<std::vector<GalleryItem>> extra;
    // Every list is read before the folder is made, so a bad list throws before anything is
    // written.
    for (const std::string &f : o.recipe_files)
        extra.push_back(read_gallery_recipes(f));
    make_folder(o.outdir);

    GalleryResult result;
    PluginFolder plugins(o.plugin_dir, /*allow_paths=*/true);
    std::vector<Shown> shown;
    std::vector<PluginPage> pages;
    std::map<std::string, size_t> page_of_library;
    auto show = [&](const GalleryItem &item, PluginPage &page) {
        Shown s = render_item(item, plugins, o);
        page.files.push_back(s.swatch.file);
        page.captions.push_back(s.swatch.caption);
        result.files.push_back(s.swatch.file);
        result.swatches.push_back(s.swatch);
        if (note)
            note(s.swatch.file);
        shown.push_back(std::move(s));
    };
    for (const std::string &lib : libraries) {
        std::shared_ptr<Plugin> plugin;
        try {
            // A library that fails to open is recorded in problems and skipped.
            plugin = plugins.open(lib);
        } catch (const HostError &e) {
            result.problems.push_back(std::string("skipped: ") + e.what());
            continue;
        }
        pages.push_back(page_of(*plugin));
        // Pages are keyed by the plug-in's path, so extra recipes naming the same plug-in join its
        // page.
        page_of_library[plugin->path()] = pages.size() - 1;
        for (const GalleryItem &item : plugin_items(*plugin, o)) {
            try {
                show(item, pages.back());
            } catch (const HostError &e) {
                // A failing default swatch ends the gallery; a failing preset is recorded and
                // skipped.
                if (item.preset.empty())
                    throw;
                result.problems.push_back(std::string("preset skipped: ") + e.what());
            }
        }
        result.plugins++;
    }
    for (const std::vector<GalleryItem> &list : extra)
        for (GalleryItem item : list) {
            // Every swatch of the sheet has one size; the gallery writes one
            // 8-bit image of each recipe, whatever outputs it names.
            item.recipe.width = item.recipe.height = o.size;
            item.recipe.outputs.assign(1, OutputSpec());
            if (item.recipe.material) {
                // Materials have a section of their own.
                item.plugin = "material";
                // The materials page sits under the empty key and is made on the first material
                // only.
                if (!page_of_library.count("")) {
                    pages.push_back(PluginPage());
                    pages.back().name = "Materials";
                    page_of_library[""] = pages.size() - 1;
                }
                show(item, pages[page_of_library[""]]);
                continue;
            }
            // An extra recipe's plug-in that fails to open is not caught here, so it ends the
            // gallery.
            std::shared_ptr<Plugin> plugin = plugins.open(item.recipe.plugin);
            item.plugin = display_name(plugin->description());
            item.library = file_name(plugin->path());
            if (!page_of_library.count(plugin->path())) {
                pages.push_back(page_of(*plugin));
                page_of_library[plugin->path()] = pages.size() - 1;
            }
            show(item, pages[page_of_library[plugin->path()]]);
        }
    // Nothing rendered at all throws, with the first problem as the likely reason.
    if (shown.empty())
        throw HostError("none of the libraries in \"" + o.plugin_dir + "\" is a usable plug-in" +
                        (result.problems.empty() ? "" : " (" + result.problems[0] + ")"));
    // The sheet and the index come last, once every swatch and page is known.
    write_contact_sheet(o.outdir + "/contact_sheet.png", shown, o.size);
    result.files.push_back("contact_sheet.png");
    write_index(o.outdir + "/index.html", o, pages);
    result.files.push_back("index.html");
    return result;
}

} // namespace texhost
