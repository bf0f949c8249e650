// Recipes from Python: the natives behind texhost.Recipe. A recipe travels
// as JSON text; composing, rendering and writing are the host's own, so a
// recipe gives the same files here as on the command line.
#include "module.h"

#include "core/recipe.h"
#include "output/bake.h"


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

// The recipe's image as arrays: (value (H, W), normal (H, W, 3) or None).
py::tuple render_arrays(const std::string &text, py::handle plugin_dir)
{
    Recipe r = parse(text);
    PluginFolder plugins(plugin_dir_arg(plugin_dir), true);
    Composed c = composed(r, plugins, false);
    std::shared_ptr<Plugin> plugin = plugins.open(r.plugin);
    c.options.normal_map = c.view.shape == Shape::plane;
    Rendering out;
    run_interruptible([&](const std::atomic<bool> &cancel) {
        c.options.cancel = &cancel;
        notify_changes(*plugin, c);
        out = render(*plugin, c.block, c.view, c.options);
    });
    const py::ssize_t h = out.height, w = out.width;
    py::object normal = py::none();
    if (c.options.normal_map)
        normal = owned(std::move(out.normal), {h, w, 3});
    return py::make_tuple(owned(std::move(out.value), {h, w}), normal);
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
    m.def("_recipe_from_image", &file_recipe_of, py::arg("path"));
    m.def("_recipe_from_file", &read_file, py::arg("path"));
}

} // namespace texhost_py
