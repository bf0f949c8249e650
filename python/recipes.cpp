// Recipes from Python: the natives behind texhost.Recipe. A recipe travels
// as JSON text; composing, rendering and writing are the host's own, so a
// recipe gives the same files here as on the command line.
#include "module.h"

#include "core/hints.h"
#include "core/material_render.h"
#include "core/frames.h"
#include "core/recipe.h"
#include "output/animate.h"
#include "output/bake.h"
#include "output/heightmap.h"


namespace texhost_py {

using namespace texhost;

namespace {

// The recipe a text holds, as the host reads it; its faults are ValueErrors
// that name the field.
Recipe parse(const std::string &text)
{
    try {
        return recipe_from_text(text, "recipe");
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

Composed composed(const Recipe &r, PluginFolder &plugins, bool need_paths)
{
    RenderLimits limits;
    limits.outputs_need_paths = need_paths;
    try {
        return compose(r, plugins, limits);
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

std::string normalized(const std::string &text)
{
    return recipe_to_json(parse(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void check(const std::string &text, py::handle plugin_dir)
{
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    composed(parse(text), plugins, false);
}

// Writes every output of the recipe; the summary of the bake.
py::dict render_files(const std::string &text, py::handle plugin_dir)
{
    Recipe r = parse(text);
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    Composed c = composed(r, plugins, true);
    if (c.outputs.empty())
        throw py::value_error("outputs: the recipe names no file to write (see Recipe.arrays)");
    BakeResult result;
    run_interruptible([&](const std::atomic<bool> &cancel) {
        c.options.cancel = &cancel;
        result = bake(plugins, c);
    });
    py::list files;
    for (const OutputSpec &o : c.outputs)
        files.append(o.path);
    py::dict d;
    d["files"] = files;
    d["samples"] = result.samples;
    d["seconds"] = result.seconds;
    d["threads"] = result.threads;
    return d;
}

py::array_t<float> owned(std::vector<float> &&values, std::vector<py::ssize_t> shape)
{
    auto *held = new std::vector<float>(std::move(values));
    py::capsule owner(held, [](void *p) { delete static_cast<std::vector<float> *>(p); });
    return py::array_t<float>(shape, held->data(), owner);
}

// The recipe's image in memory: one texture's, or every channel of a
// material's (all planes filled).
Rendering render_rendering(Composed &c, PluginFolder &plugins)
{
    Rendering out;
    c.options.normal_map = c.view.shape == Shape::plane;
    if (!c.material) {
        std::shared_ptr<Plugin> plugin = plugins.loaded(*c.plugin);
        run_interruptible([&](const std::atomic<bool> &cancel) {
            c.options.cancel = &cancel;
            notify_changes(*plugin, c);
            c.view = with_heights(c.view);
            out = render_image(*plugin, c);
        });
        return out;
    }
    LoadedLayers layers(plugins, *c.material);
    MaterialPlanes planes;
    planes.normal = c.options.normal_map;
    planes.albedo = planes.height = planes.roughness = planes.mask = planes.lit = true;
    run_interruptible([&](const std::atomic<bool> &cancel) {
        c.options.cancel = &cancel;
        layers.notify(*c.material);
        c.view = with_heights(c.view);
        out = render_material(layers.plugins(), *c.material, c.view, c.options, planes,
                              c.animation ? &*c.animation : nullptr);
    });
    return out;
}

// The recipe's image as arrays: (value (H, W), normal (H, W, 3) or None).
py::tuple render_arrays(const std::string &text, py::handle plugin_dir)
{
    Recipe r = parse(text);
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    Composed c = composed(r, plugins, false);
    Rendering out = render_rendering(c, plugins);
    const py::ssize_t h = out.height, w = out.width;
    py::object normal = py::none();
    if (c.options.normal_map)
        normal = owned(std::move(out.normal), {h, w, 3});
    return py::make_tuple(owned(std::move(out.value), {h, w}), normal);
}

// Every channel of the recipe's material (a texture without one is a
// material of one layer, gray unless it has a ramp) as arrays.
py::dict render_channels(const std::string &text, py::handle plugin_dir)
{
    Recipe r = parse(text);
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    Composed c = composed(r, plugins, false);
    if (!c.material) {
        RenderLimits limits;
        c.material = texture_material(r, c, limits);
    }
    Rendering out = render_rendering(c, plugins);
    const py::ssize_t h = out.height, w = out.width;
    py::dict d;
    d["value"] = owned(std::move(out.value), {h, w});
    d["albedo"] = owned(std::move(out.albedo), {h, w, 4});
    d["height"] = owned(std::move(out.heightmap), {h, w});
    d["roughness"] = owned(std::move(out.roughness), {h, w});
    d["mask"] = owned(std::move(out.mask), {h, w, (py::ssize_t)out.mask_layers});
    d["lit"] = owned(std::move(out.lit), {h, w, 3});
    d["normal"] = c.options.normal_map ? py::object(owned(std::move(out.normal), {h, w, 3}))
                                       : py::object(py::none());
    py::list names;
    for (const ComposedLayer &l : c.material->layers)
        names.append(l.name);
    d["layers"] = names;
    return d;
}

// The built-in ramps: name, the plug-in they suit and the ramp as a recipe holds it.
py::list ramp_list()
{
    py::module_ json = py::module_::import("json");
    py::list out;
    for (const NamedRamp &r : named_ramps()) {
        py::dict d;
        d["name"] = r.name;
        d["library"] = r.library;
        d["kind"] = plugin_kind(r.library);
        d["ramp"] = json.attr("loads")(ramp_to_json(r.ramp).dump());
        out.append(d);
    }
    return out;
}

// Writes every frame of an animation recipe; the summary.
py::dict animate_files(const std::string &text, py::handle plugin_dir)
{
    Recipe r = parse(text);
    if (!r.animation)
        r.animation = Animation();
    r.animation->frame = -1;
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    Composed c = composed(r, plugins, true);
    if (c.outputs.empty())
        throw py::value_error("outputs: the recipe names no file to write");
    std::shared_ptr<Plugin> plugin = plugins.open(r.plugin);
    AnimateResult result;
    run_interruptible([&](const std::atomic<bool> &cancel) {
        c.options.cancel = &cancel;
        result = animate(*plugin, c);
    });
    py::dict d;
    d["frames"] = result.frames;
    d["samples"] = result.samples;
    d["seconds"] = result.seconds;
    return d;
}

std::string file_recipe_of(py::handle path_arg)
{
    return recipe_to_json(recipe_from_image(path_text(path_arg)))
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string read_file(py::handle path_arg)
{
    return recipe_to_json(read_recipe_file(path_text(path_arg)))
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

void define_recipes(py::module_ &m)
{
    m.def("_recipe_normalize", &normalized, py::arg("text"),
          "the recipe JSON as the host reads it; ValueError naming the field");
    m.def("_recipe_check", &check, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("_recipe_render", &render_files, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("_recipe_arrays", &render_arrays, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("_recipe_channels", &render_channels, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("ramps", &ramp_list, "the built-in colour ramps: name, library, kind and the ramp");
    m.def("_recipe_from_image", &file_recipe_of, py::arg("path"));
    const auto seamless_defaults = [](const std::string &library, int width, int height) {
        if (width < 1 || height < 1)
            throw py::value_error("the image needs at least one pixel a side");
        py::dict d;
        d["method"] = seamless_method_name(default_seamless_method(library));
        d["band"] = default_seamless_band(width, height);
        return d;
    };
    const char *seamless_doc = "the seamless method and band width a plug-in (by library name) gets by default";
    m.def("seamless_defaults", seamless_defaults, py::arg("plugin"), py::arg("width"), py::arg("height"),
          seamless_doc);
    // Its name before the section was called "seamless"; scripts may still use it.
    m.def("tile_defaults", seamless_defaults, py::arg("plugin"), py::arg("width"), py::arg("height"),
          seamless_doc);
    m.def("_recipe_animate", &animate_files, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("_recipe_from_file", &read_file, py::arg("path"));
}

} // namespace texhost_py
