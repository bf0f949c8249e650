// From a recipe to what the renderer takes: the plug-in found, its block
// composed (defaults, preset, parameter file, values), the view and the
// outputs checked. And back: the recipe a written file carries.
#include "core/recipe.h"

#include "core/frames.h"
#include "core/recipe_fields.h"

#include "core/presets.h"
#include "core/values.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>

namespace texhost {

namespace {

// Runs `step`; its HostError gets the recipe field in front.
template <class F> auto at_field(const std::string &field, F step) -> decltype(step())
{
    try {
        // The decltype return lets one wrapper serve steps that yield a value (the plug-in
        // description, the sub-type) and steps that only check and return 0. Only HostError is
        // caught and prefixed; any other exception passes unchanged.
        return step();
    } catch (const HostError &e) {
        throw HostError(field + ": " + e.what());
    }
}

// A recipe's value for a widget as the text the parameter parser reads: a
// JSON number for a float widget rounded to the float the block holds (as
// a Python float is), a whole number exactly, true and false as 1 and 0.
std::string value_text(const Json &v, const Widget &w)
{
    // Booleans are tested first so true and false reach the parser as 1 and 0.
    if (v.is_boolean())
        return v.get<bool>() ? "1" : "0";
    // Unsigned and signed integers are printed through their own types, so large values keep every
    // digit instead of passing through double.
    if (v.is_number_integer())
        return v.is_number_unsigned() ? std::to_string(v.get<unsigned long long>())
                                      : std::to_string(v.get<long long>());
    if (v.is_number()) {
        double d = v.get<double>();
        // Only finite values within float range are narrowed for a float widget; anything else,
        // and any number for an int widget, is written as a double.
        if (w.is_float() && std::isfinite(d) && std::fabs(d) <= FLT_MAX)
            return float_text((float)d);
        return double_text(d);
    }
    return v.get<std::string>();
}

// Defaults, then the preset, then the parameter file, then the values.
// Returns the preset's sub-type (or -1) and shape (or "").
void compose_block(const Recipe &r, const RenderLimits &limits, Composed &c, int &preset_stype,
                   std::string &preset_shape)
{
    const PluginDescription &p = *c.plugin;
    preset_stype = -1;
    // The order of steps is the precedence: each later source overwrites slots the earlier ones
    // set, so "params" beats the parameter file, which beats the preset.
    if (!r.preset.empty()) {
        at_field("preset", [&] {
            // Without file access a name with a slash or a ".txt" ending is refused before lookup,
            // leaving only built-in presets.
            if (!limits.files && (r.preset.find('/') != std::string::npos || ends_with(r.preset, ".txt")))
                throw HostError("only the built-in presets can be named here");
            Preset preset = find_preset(p.id, r.preset);
            preset_stype = apply_preset(preset, p, c.block);
            preset_shape = preset.shape;
            return 0;
        });
    }
    if (!r.params_file.empty()) {
        at_field("params_file", [&] {
            if (!limits.files)
                throw HostError("no files are read here; give the values in \"params\"");
            c.block.load_file(r.params_file);
            return 0;
        });
    }
    for (const auto &kv : r.params) {
        at_field("params", [&] {
            // Any HostError from resolving the key or parsing the text gets the "params: " prefix.
            int i = p.widget(kv.first);
            c.block.set_index(i, value_text(kv.second, p.widgets[i]));
            return 0;
        });
    }
    // Changed slots are found by comparing the final block with a fresh default block slot by
    // slot, so a value set back to its default is not listed; notify_changes reports exactly these
    // indices.
    const ParamBlock defaults = p.defaults();
    for (int i = 0; i < c.block.size(); i++)
        if (c.block.slots()[i] != defaults.slots()[i])
            c.changed.push_back(i);
}

// The image's size, and the part of it rendered.
void compose_window(const Recipe &r, View &v)
{
    // With a tile grid the given size must be the grid's image size.
    if (r.tiles && (r.width != r.tiles->image_width() || r.height != r.tiles->image_height()))
        throw HostError("view.size: " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                        ", but the tile grid makes a " + std::to_string(r.tiles->image_width()) +
                        "x" + std::to_string(r.tiles->image_height()) + " image: leave it out");
    v.width = r.width;
    v.height = r.height;
    if (!r.window)
        return;
    const std::array<int, 4> &w = *r.window;
    // The sums are taken in long long so large offsets cannot overflow int; e.g. window [900, 0,
    // 200, 100] on a 1024-wide image fails, as 1100 > 1024.
    if ((long long)w[0] + w[2] > r.width || (long long)w[1] + w[3] > r.height)
        throw HostError("view.window: [" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " +
                        std::to_string(w[2]) + ", " + std::to_string(w[3]) + "] lies outside the " +
                        std::to_string(r.width) + "x" + std::to_string(r.height) + " image");
    // With a window, grid_* hold the whole image and width/height the rendered part; the oblique
    // camera adds grid_x and grid_y to reach whole-image pixels.
    v.grid_x = w[0];
    v.grid_y = w[1];
    v.grid_width = r.width;
    v.grid_height = r.height;
    v.width = w[2];
    v.height = w[3];
}

void compose_view(const Recipe &r, const RenderLimits &limits, const std::string &preset_shape,
                  Composed &c)
{
    View &v = c.view;
    // Shape precedence: the recipe's, then terrain when a height map is given, then the preset's,
    // else the plane.
    v.shape = r.shape                 ? *r.shape
              : !r.heightmap.empty()  ? Shape::terrain
              : preset_shape.empty()  ? Shape::plane
                                      : parse_shape(preset_shape, "preset");
    compose_window(r, v);
    // Limits apply to the rendered part (the window when there is one); the pixel count is taken
    // in long long.
    if (v.width > limits.max_side || v.height > limits.max_side ||
        (long long)v.width * v.height > limits.max_pixels)
        throw HostError(std::string(r.window ? "view.window: " : "view.size: ") +
                        std::to_string(v.width) + "x" + std::to_string(v.height) +
                        " is not allowed (1 to " + std::to_string(limits.max_side) +
                        " pixels a side, at most " + std::to_string(limits.max_pixels) + " pixels)");
    // Written as !(extent > 0) so a NaN fails as well.
    if (!(r.extent > 0) || !std::isfinite(r.extent))
        throw HostError("view.extent: must be above 0");
    v.extent = r.extent;
    for (int k = 0; k < 3; k++) {
        if (!std::isfinite(r.center[k]))
            throw HostError("view.center: needs three finite numbers");
        v.center[k] = r.center[k];
    }
    v.footprint = r.footprint;
    v.camera = r.camera;
    if (v.camera == Camera::oblique && v.shape != Shape::terrain)
        throw HostError("view.camera: the oblique camera looks at the terrain only (view.shape "
                        "\"terrain\")");
    if (!std::isfinite(r.relief))
        throw HostError("view.relief: needs a finite number");
    // Every negative relief is stored as -1; the oblique camera then uses a quarter of the extent
    // as the relief.
    v.relief = r.relief < 0 ? -1 : r.relief;
    if (!r.heightmap.empty()) {
        if (!limits.files)
            throw HostError("view.heightmap: no files are read here");
        if (v.shape != Shape::terrain)
            throw HostError("view.heightmap: a height map is a terrain (use --shape terrain)");
        v.heightmap = r.heightmap;
    }
    if (!std::isfinite(r.bump_scale))
        throw HostError("view.bump_scale: needs a finite number");
}

void compose_seamless(const Recipe &r, Composed &c)
{
    RenderOptions &o = c.options;
    // Without a method in the recipe the plug-in's default is used.
    o.seamless_method = r.seamless_method ? *r.seamless_method : default_seamless_method(c.plugin->id);
    const int most = max_seamless_band(c.view.width, c.view.height);
    // The upper bound holds only for tileable images; a negative band is always refused. Band 0
    // means automatic and is replaced by the default for the size.
    if (r.seamless_band < 0 || (r.tileable && r.seamless_band > most))
        throw HostError("seamless.band: needs a whole number from 0 (automatic) to " +
                        std::to_string(most) + " for a " + std::to_string(c.view.width) + "x" +
                        std::to_string(c.view.height) + " image, not " + std::to_string(r.seamless_band));
    o.seamless_band = r.seamless_band ? r.seamless_band : default_seamless_band(c.view.width, c.view.height);
    if (r.animation) {
        const Animation &a = *r.animation;
        // Only frames past the end are refused here, e.g. 10 frames allow 0 to 9; a negative frame
        // passes, and check_animation_output treats frame < 0 as the whole animation.
        if (a.frame >= a.frames)
            throw HostError("animation.frame: frame " + std::to_string(a.frame) + " of " +
                            std::to_string(a.frames) + " does not exist (0 to " +
                            std::to_string(a.frames - 1) + ")");
        c.animation = resolved_animation(a, c.view);
    }
}

void compose_options(const Recipe &r, Composed &c)
{
    RenderOptions &o = c.options;
    o.bump_scale = r.bump_scale;
    o.threads = r.threads;
    if (r.threads < 0 || r.threads > 1024)
        throw HostError("options.threads: needs a whole number from 0 to 1024");
    o.host_entry = r.host_entry;
    o.tileable = r.tileable;
    if (r.tileable && c.view.shape != Shape::plane)
        throw HostError("options.tileable: tileable images are made on the plane only "
                        "(use --shape plane)");
    // Runs after tileable is set, since its band limit reads r.tileable, and before the check
    // below, which reads the method it chooses.
    compose_seamless(r, c);
    // The joins but the linear one are made on the whole image's border.
    if (r.tileable && o.seamless_method != SeamlessMethod::linear && (r.window || r.tiles))
        throw HostError(std::string(r.window ? "view.window" : "tiles") +
                        ": windows and tiles of a seamless image are made with seamless.method "
                        "\"linear\" only (the other joins work on the whole image's border)");
}

// Two names for one file: the same path once made absolute and tidied.
std::string file_identity(const std::string &path)
{
    std::error_code ec;
    // On any error the path is compared as given; otherwise weakly_canonical resolves the existing
    // part, so "a/../b.png" and "b.png" from the same directory match.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.lexically_normal().string();
}

void check_animation_output(const Recipe &r, const std::string &f, const OutputSpec &o)
{
    const FileFormat format = *o.format;
    // Moving formats need the whole animation, so a recipe without one, or with a single frame
    // chosen (frame >= 0), is refused.
    const bool moving = format == FileFormat::gif || format == FileFormat::mp4 ||
                        format == FileFormat::webm;
    if (moving && (!r.animation || r.animation->frame >= 0))
        throw HostError(f + ": \"" + o.path + "\": GIF, MP4 and WebM files are animations "
                        "(texhost animate, or an animation section in the recipe)");
    if (format == FileFormat::gif && o.kind != OutputKind::intensity)
        throw HostError(f + ".kind: a GIF animation holds the intensity only");
    if ((format == FileFormat::mp4 || format == FileFormat::webm) && o.kind == OutputKind::packed)
        throw HostError(f + ".kind: a video holds the intensity or the normal map, not both");
}

void compose_outputs(const Recipe &r, const RenderLimits &limits, Composed &c)
{
    for (size_t i = 0; i < r.outputs.size(); i++) {
        const std::string f = "outputs[" + std::to_string(i) + "]";
        OutputSpec o = r.outputs[i];
        // Filled first so every later check can dereference *o.format.
        o.format = o.file_format();
        if (limits.outputs_need_paths && o.path.empty())
            throw HostError(f + ".path: missing: where is the file to go?");
        const bool picture = o.kind == OutputKind::normal || o.kind == OutputKind::packed;
        if (picture && *o.format != FileFormat::png)
            throw HostError(f + ": \"" + o.path + "\": normal maps and packed images are PNG files; "
                            "the OpenEXR image (-o FILE.exr) holds the bump vector");
        if (picture && c.view.shape != Shape::plane)
            throw HostError(f + ": a normal map is baked on the plane only (use --shape plane)");
        if ((o.kind == OutputKind::albedo || o.kind == OutputKind::roughness) &&
            c.view.shape != Shape::plane)
            throw HostError(f + ": a" + (o.kind == OutputKind::albedo ? "n albedo" : " roughness") +
                            " map is baked on the plane only (use --shape plane)");
        // On the terrain a height output needs 16 bits in PNG and a relief above 0; on any shape
        // but the terrain and the plane, heights are refused.
        if (o.kind == OutputKind::height && c.view.shape == Shape::terrain) {
            if (*o.format == FileFormat::png && o.bits != 16)
                throw HostError(f + ".bits: height maps have 16 bits");
            if (!(terrain_relief(c.view) > 0))
                throw HostError("view.relief: a height map needs a relief above 0");
        } else if (o.kind == OutputKind::height && c.view.shape != Shape::plane) {
            throw HostError(f + ": heights are the terrain's, or a material's on the plane (use "
                                "--shape terrain or plane)");
        }
        if (*o.format == FileFormat::r16 && o.kind != OutputKind::intensity &&
            o.kind != OutputKind::height && o.kind != OutputKind::mask)
            throw HostError(f + ": R16 files hold one channel: the intensity, a height or a mask");
        check_material_output(o, f, c);
        if (*o.format == FileFormat::png && o.bits != 8 && o.bits != 16)
            throw HostError(f + ".bits: PNG images have 8 or 16 bits, not " + std::to_string(o.bits));
        if (o.kind == OutputKind::normal && o.bits != 8)
            throw HostError(f + ".bits: the normal map has 8 bits per channel");
        check_animation_output(r, f, o);
        // Each output is compared only with those already accepted, by file identity, so two
        // spellings of one file are caught; an output without a path skips this.
        for (const OutputSpec &earlier : c.outputs)
            if (!o.path.empty() && file_identity(earlier.path) == file_identity(o.path))
                throw HostError(f + ".path: \"" + o.path + "\" is named for two outputs");
        c.outputs.push_back(o);
    }
}

// A material's Composed: its first texture stands for it where one plug-in
// is asked for.
Composed material_composed(const Recipe &r, PluginSource &plugins, const RenderLimits &limits)
{
    ComposedMaterial m = compose_material(*r.material, plugins, limits);
    // first refers into m, so its fields are copied into c before m is moved in.
    const ComposedTexture &first = m.first_texture();
    Composed c(first.plugin);
    c.block = first.block;
    c.changed = first.changed;
    c.options.stype = first.stype;
    c.material = std::move(m);
    return c;
}

} // namespace

Composed compose(const Recipe &r, PluginSource &plugins, const RenderLimits &limits)
{
    if (r.material) {
        Composed c = material_composed(r, plugins, limits);
        // A material passes no preset shape, so the shape comes from the recipe, the height map or
        // the plane; no block is composed and no mapping is set here.
        compose_view(r, limits, "", c);
        compose_options(r, c);
        compose_outputs(r, limits, c);
        return c;
    }
    if (r.plugin.empty())
        throw HostError("plugin: missing: a recipe names its plug-in");
    Composed c(at_field("plugin", [&] { return plugins.describe(r.plugin); }));
    int preset_stype;
    std::string preset_shape;
    compose_block(r, limits, c, preset_stype, preset_shape);
    // A sub-type named in the recipe wins, else the preset's; with neither, max(-1, 0) gives 0.
    if (!r.subtype.empty())
        c.options.stype = at_field("subtype", [&] { return c.plugin->subtype(r.subtype); });
    else
        c.options.stype = std::max(preset_stype, 0);
    compose_view(r, limits, preset_shape, c);
    compose_options(r, c);
    c.options.mapping = r.mapping;
    // compose_outputs comes last because its checks read c.view and c.material.
    if (r.ramp || needs_material(r, c.view.shape))
        c.material = texture_material(r, c, limits);
    compose_outputs(r, limits, c);
    return c;
}

void notify_changes(const Plugin &plugin, const Composed &c)
{
    // Reports each slot that differs from the defaults, in slot order.
    for (int i : c.changed)
        plugin.notify_changed(i);
}

Json params_in_full(const ParamBlock &block)
{
    Json params = Json::object();
    for (const Widget &w : block.plugin().widgets) {
        // Widgets that hold no value are left out of the parameters.
        if (!w.has_value())
            continue;
        // strtod turns the shortest text back into a double so the JSON holds a number, not a
        // string.
        if (w.is_float()) // the shortest decimal that reads back to the same float
            params[w.key] = std::strtod(float_text(block.get_float(w.index)).c_str(), nullptr);
        else
            params[w.key] = block.get_int(w.index);
    }
    return params;
}

Json file_recipe(const Composed &c, size_t output)
{
    const PluginDescription &p = *c.plugin;
    Json doc;
    doc["version"] = recipe_version;
    // A material that came from a recipe is written whole; otherwise the plug-in form, with a ramp
    // when the first layer is painted with one.
    if (c.material && c.material->from_recipe) {
        doc["material"] = c.material->to_json();
    } else {
        doc["plugin"] = p.id;
        if (!p.subtypes.empty())
            doc["subtype"] = p.subtype_name(c.options.stype);
        doc["params"] = params_in_full(c.block);
        if (!c.options.mapping.identity())
            doc["mapping"] = mapping_to_json(c.options.mapping);
        if (c.material && c.material->layers[0].paint == Paint::ramp)
            doc["ramp"] = ramp_to_json(c.material->layers[0].ramp);
    }
    const View &v = c.view;
    Json view;
    view["shape"] = shape_name(v.shape);
    view["size"] = {v.image_width(), v.image_height()};
    // "size" is always the whole image; "window" appears only when compose_window set a grid.
    if (v.grid_width > 0)
        view["window"] = {v.grid_x, v.grid_y, v.width, v.height};
    view["center"] = {v.center[0], v.center[1], v.center[2]};
    view["extent"] = v.extent;
    view["footprint"] = v.footprint;
    if (v.shape == Shape::terrain)
        view["relief"] = terrain_relief(v);
    // Made absolute so the recipe finds the file from any working directory; on error the path is
    // kept as given.
    if (!v.heightmap.empty()) // where it is from wherever the recipe is used
    {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(v.heightmap, ec);
        view["heightmap"] = ec ? v.heightmap : p.lexically_normal().string();
    }
    view["bump_scale"] = c.options.bump_scale;
    // The default camera is left out.
    if (v.camera != Camera::above)
        view["camera"] = camera_name(v.camera);
    doc["view"] = view;
    doc["options"] = {{"tileable", c.options.tileable}};
    if (c.options.tileable && c.options.seamless_method != SeamlessMethod::linear)
        doc["seamless"] = {{"method", seamless_method_name(c.options.seamless_method)},
                           {"band", c.options.seamless_band}};
    // write_animation takes a Recipe, so a throwaway one carries just the animation.
    if (c.animation) {
        Recipe r;
        r.animation = c.animation;
        write_animation(r, doc);
    }
    // at() throws for an index out of range; the document lists only this one output.
    const OutputSpec &o = c.outputs.at(output);
    Json out;
    out["kind"] = kind_name(o.kind);
    out["format"] = format_name(o.file_format());
    // Bits belong to PNG only and compression to OpenEXR only.
    if (o.file_format() == FileFormat::png)
        out["bits"] = o.bits;
    else if (o.file_format() == FileFormat::exr)
        out["compression"] = compression_name(o.compression);
    output_extras_json(o, out);
    doc["outputs"] = Json::array({out});
    return doc;
}

std::string file_recipe_text(const Composed &c, size_t output)
{
    // Plug-in texts need not be UTF-8: bytes that are not are replaced.
    return file_recipe(c, output).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const PluginDescription> PluginFolder::describe(const std::string &name)
{
    std::shared_ptr<Plugin> p = open(name);
    // The aliasing constructor shares ownership of the plug-in while pointing at its description,
    // so a held description keeps the plug-in loaded.
    return std::shared_ptr<const PluginDescription>(p, &p->description());
}

std::shared_ptr<Plugin> PluginFolder::loaded(const PluginDescription &d)
{
    // Matched by the description object itself or by path.
    for (const std::shared_ptr<Plugin> &p : loaded_)
        if (&p->description() == &d || p->path() == d.path)
            return p;
    throw HostError("internal: \"" + d.path + "\" was not loaded by this plug-in folder");
}

std::shared_ptr<Plugin> PluginFolder::open(const std::string &name)
{
    // A slash or a ".so" ending makes the name a path; only then is allow_paths_ consulted.
    const bool is_path = name.find('/') != std::string::npos || ends_with(name, ".so");
    if (is_path && !allow_paths_)
        throw HostError("a plug-in is named here, not given as a file: \"" + name + "\"");
    std::string path = resolve_plugin(name, dir_);
    // Loaded plug-ins are reused by resolved path, so each file is opened once per folder.
    for (const std::shared_ptr<Plugin> &p : loaded_)
        if (p->path() == path)
            return p;
    loaded_.push_back(std::shared_ptr<Plugin>(Plugin::open(path)));
    return loaded_.back();
}

} // namespace texhost
