#include "gallery/gallery.h"

#include "core/presets.h"
#include "core/values.h"
#include "gallery/page.h"
#include "output/pixels.h"
#include "output/png.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace texhost {

namespace {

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

Recipe swatch_recipe(const std::string &stem, const GalleryOptions &o)
{
    Recipe r;
    r.plugin = stem;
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
    const int stypes = std::max<int>(1, (int)plugin.subtypes().size());
    for (int s = 0; s < stypes; s++) {
        GalleryItem it;
        it.recipe = swatch_recipe(stem, o);
        it.recipe.shape = o.shape;
        it.recipe.subtype = std::to_string(s);
        it.subtype = plugin.subtype_name(s);
        it.file = swatch_file_name(file_name(plugin.path()), it.subtype);
        it.caption = plugin.name() + (it.subtype.empty() ? "" : " " + it.subtype);
        it.terrain_if_flat = o.shape == Shape::plane;
        items.push_back(it);
    }
    for (const Preset &preset : presets_for(stem)) {
        GalleryItem it;
        it.recipe = swatch_recipe(stem, o);
        it.recipe.preset = preset.name;
        if (preset.shape.empty())
            it.recipe.shape = o.shape;
        it.preset = preset.name;
        it.file = preset_swatch_file_name(file_name(plugin.path()), preset.name);
        items.push_back(it);
    }
    for (GalleryItem &it : items) {
        it.plugin = plugin.name();
        it.library = file_name(plugin.path());
    }
    return items;
}

// The caption of a preset's swatch, once its sub-type and shape are known.
std::string preset_caption(const GalleryItem &it, const Composed &c)
{
    std::string caption = it.plugin + " preset \"" + it.preset + "\"";
    if (!it.subtype.empty())
        caption += ", " + it.subtype;
    if (c.view.shape != Shape::plane)
        caption += std::string(" (on the ") +
                   (c.view.shape == Shape::sphere ? "sphere)" : "height field)");
    return caption;
}

// Renders one entry and writes its swatch; the swatch carries its recipe.
Shown render_item(GalleryItem it, PluginFolder &plugins, const GalleryOptions &o)
{
    it.recipe.outputs[0].path = o.outdir + "/" + it.file;
    Composed c = compose(it.recipe, plugins, RenderLimits());
    std::shared_ptr<Plugin> plugin = plugins.open(it.recipe.plugin);
    notify_changes(*plugin, c);
    Rendering r = render(*plugin, c.block, c.view, c.options);
    // A pattern that does not change across the slice z = 0 but does along z
    // (layers) says nothing as a flat swatch: it is shown on the height
    // field instead, where the layers cross the hills.
    if (it.terrain_if_flat && !r.value.empty() &&
        std::all_of(r.value.begin(), r.value.end(), [&](float v) { return v == r.value[0]; }) &&
        varies_along_z(*plugin, c.block, c.options.stype, c.view.extent)) {
        it.recipe.shape = Shape::terrain;
        c = compose(it.recipe, plugins, RenderLimits());
        r = render(*plugin, c.block, c.view, c.options);
        it.caption += " (on the height field)";
    }
    it.subtype = c.plugin->subtype_name(c.options.stype);
    if (!it.preset.empty())
        it.caption = preset_caption(it, c);
    Shown shown{it, gray8_pixels(r)};
    write_png_gray8(it.recipe.outputs[0].path, c.view.width, c.view.height, shown.pixels,
                    file_recipe_text(c, 0));
    return shown;
}

PluginPage page_of(const Plugin &plugin)
{
    PluginPage page;
    page.name = plugin.name();
    page.library = file_name(plugin.path());
    page.version = plugin.version();
    page.reentrant = plugin.reentrant();
    page.widgets = plugin.widgets();
    return page;
}

} // namespace

std::string preset_swatch_file_name(const std::string &library, const std::string &preset)
{
    return library_stem(library) + "_preset_" + normalized_name(preset) + ".png";
}

std::string swatch_file_name(const std::string &library, const std::string &subtype)
{
    std::string stem = library_stem(library);
    if (!subtype.empty()) {
        std::string n = normalized_name(subtype);
        stem += "_" + (n.empty() ? std::string("subtype") : n);
    }
    return stem + ".png";
}

std::vector<GalleryItem> read_gallery_recipes(const std::string &path)
{
    Json list;
    try {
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
        it.file = normalized_name(doc["name"].get<std::string>()) + ".png";
        it.caption = doc.value("caption", doc["name"].get<std::string>());
        doc.erase("name");
        doc.erase("caption");
        try {
            it.recipe = recipe_from_json(doc);
        } catch (const HostError &e) {
            throw HostError(where + ": " + e.what());
        }
        rebase_paths(it.recipe, folder_of(path));
        items.push_back(it);
    }
    return items;
}

GalleryResult make_gallery(const GalleryOptions &o,
                           const std::function<void(const std::string &)> &note)
{
    if (o.size < 8 || o.size > 2048)
        throw HostError("swatch size " + std::to_string(o.size) + " is not allowed (8 to 2048)");
    std::vector<std::string> libraries = scan_plugins(o.plugin_dir);
    if (libraries.empty())
        throw HostError("no plug-ins in \"" + o.plugin_dir +
                        "\" (use --plugin-dir or TEXHOST_PLUGIN_DIR)");
    std::vector<std::vector<GalleryItem>> extra;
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
            plugin = plugins.open(lib);
        } catch (const HostError &e) {
            result.problems.push_back(std::string("skipped: ") + e.what());
            continue;
        }
        pages.push_back(page_of(*plugin));
        page_of_library[plugin->path()] = pages.size() - 1;
        for (const GalleryItem &item : plugin_items(*plugin, o)) {
            try {
                show(item, pages.back());
            } catch (const HostError &e) {
                if (item.preset.empty())
                    throw;
                result.problems.push_back(std::string("preset skipped: ") + e.what());
            }
        }
        result.plugins++;
    }
    for (const std::vector<GalleryItem> &list : extra)
        for (GalleryItem item : list) {
            std::shared_ptr<Plugin> plugin = plugins.open(item.recipe.plugin);
            // Every swatch of the sheet has one size; the gallery writes one
            // 8-bit image of each recipe, whatever outputs it names.
            item.recipe.width = item.recipe.height = o.size;
            item.recipe.outputs.assign(1, OutputSpec());
            item.plugin = plugin->name();
            item.library = file_name(plugin->path());
            if (!page_of_library.count(plugin->path())) {
                pages.push_back(page_of(*plugin));
                page_of_library[plugin->path()] = pages.size() - 1;
            }
            show(item, pages[page_of_library[plugin->path()]]);
        }
    if (shown.empty())
        throw HostError("none of the libraries in \"" + o.plugin_dir + "\" is a usable plug-in" +
                        (result.problems.empty() ? "" : " (" + result.problems[0] + ")"));
    write_contact_sheet(o.outdir + "/contact_sheet.png", shown, o.size);
    result.files.push_back("contact_sheet.png");
    write_index(o.outdir + "/index.html", o, pages);
    result.files.push_back("index.html");
    return result;
}

} // namespace texhost
