// Tile builds from Python: the host's own tile functions, so that the Dask
// driver (texhost/tiles.py) writes the same tiles and the same manifest as
// `texhost tiles`. A recipe travels as JSON text with absolute paths, so
// that a worker on another machine or in another folder finds its files.
#include "module.h"

#include "output/tiles.h"

#include <unistd.h>

namespace texhost_py {

using namespace texhost;

namespace {

std::string dumped(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A recipe's tile build, and its plug-ins.
struct Build {
    PluginFolder plugins;
    Recipe recipe;
    std::unique_ptr<TileBuild> build;

    Build(const std::string &text, py::handle plugin_dir)
        : plugins(plugin_dir_arg(plugin_dir), true)
    {
        try {
            recipe = recipe_from_text(text, "recipe");
            if (!recipe.tiles)
                throw HostError("tiles: missing: the recipe has no tile grid");
            build.reset(new TileBuild(recipe, compose_tiles(recipe, plugins)));
        } catch (const HostError &e) {
            throw py::value_error(e.what());
        }
    }
    int index(int i) const
    {
        if (i < 0 || i >= build->count())
            throw py::index_error("tile " + std::to_string(i) + " does not exist (0 to " +
                                  std::to_string(build->count() - 1) + ")");
        return i;
    }
};

// The recipe with every file named from the root, read as the host reads it
// from a file in `folder` (relative names are from there).
std::string absolute_recipe(const std::string &text, py::handle folder)
{
    try {
        Recipe r = recipe_from_text(text, "recipe");
        std::string f = folder.is_none() ? "." : path_text(folder);
        if (f.empty() || f[0] != '/') {
            std::vector<char> cwd(4096);
            if (!getcwd(cwd.data(), cwd.size()))
                throw HostError("cannot tell the current folder");
            f = std::string(cwd.data()) + (f == "." ? "" : "/" + f);
        }
        rebase_paths(r, f);
        return dumped(recipe_to_json(r));
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

// The recipe `texhost tiles FILE` builds: a recipe file, or a tile
// manifest; its files named from the current folder.
std::string tiles_recipe_from_file(py::handle path)
{
    try {
        return dumped(recipe_to_json(read_tiles_recipe(path_text(path))));
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

// The manifest this build starts from, and the files of each tile.
py::dict plan(const std::string &text, py::handle plugin_dir)
{
    Build b(text, plugin_dir);
    py::dict d;
    d["manifest_path"] = b.build->manifest_path();
    d["manifest"] = dumped(b.build->fresh_manifest());
    d["count"] = b.build->count();
    return d;
}

// Makes or checks the manifest: (tiles to build, tiles skipped).
py::tuple prepare(const std::string &text, py::object selection, py::handle plugin_dir)
{
    Build b(text, plugin_dir);
    std::vector<int> chosen;
    if (selection.is_none()) {
        for (int i = 0; i < b.build->count(); i++)
            chosen.push_back(i);
    } else if (py::isinstance<py::str>(selection)) {
        try {
            chosen = parse_tile_selection(selection.cast<std::string>(), b.build->count());
        } catch (const HostError &e) {
            throw py::value_error(e.what());
        }
    } else {
        for (py::handle i : selection)
            chosen.push_back(b.index(i.cast<int>()));
    }
    std::vector<int> todo, skipped;
    {
        py::gil_scoped_release unlocked;
        todo = b.build->prepare(chosen, skipped);
    }
    return py::make_tuple(todo, skipped);
}

// Renders tile `index` to its files; its record as JSON text.
std::string build_tile(const std::string &text, int index, int threads, py::handle plugin_dir)
{
    Build b(text, plugin_dir);
    b.index(index);
    std::shared_ptr<Plugin> plugin = b.plugins.open(b.recipe.plugin);
    TileRecord record;
    const int nthreads = threads_arg(threads);
    run_interruptible([&](const std::atomic<bool> &cancel) {
        RenderOptions run;
        run.threads = nthreads;
        run.cancel = &cancel;
        record = b.build->build(*plugin, index, run);
    });
    return dumped(tile_record_json(record));
}

void record_tile(const std::string &text, const std::string &record, py::handle plugin_dir)
{
    Build b(text, plugin_dir);
    TileRecord r;
    try {
        r = tile_record_from_json(Json::parse(record));
    } catch (const Json::exception &e) {
        throw py::value_error(std::string("not a tile record: ") + e.what());
    }
    b.index(r.index);
    py::gil_scoped_release unlocked;
    b.build->record(r);
}

// Tile `index`'s samples: [(output name, array (H, W) or (H, W, C))].
py::list tile_arrays(const std::string &text, int index, int threads, py::handle plugin_dir)
{
    Build b(text, plugin_dir);
    b.index(index);
    std::shared_ptr<Plugin> plugin = b.plugins.open(b.recipe.plugin);
    std::vector<TileSamples> samples;
    const int nthreads = threads_arg(threads);
    run_interruptible([&](const std::atomic<bool> &cancel) {
        RenderOptions run;
        run.threads = nthreads;
        run.cancel = &cancel;
        samples = tile_samples(*plugin, *b.build, index, run);
    });
    const TileGrid::Tile t = b.build->grid().tile(index);
    py::list out;
    for (TileSamples &s : samples) {
        std::vector<py::ssize_t> shape = {t.height, t.width};
        if (s.channels > 1)
            shape.push_back(s.channels);
        py::array a = s.bits == 32 ? py::array(py::array_t<float>(shape, s.f32.data()))
                      : s.bits == 16 ? py::array(py::array_t<uint16_t>(shape, s.u16.data()))
                                     : py::array(py::array_t<uint8_t>(shape, s.u8.data()));
        out.append(py::make_tuple(s.name, a));
    }
    return out;
}

} // namespace

void define_tiles(py::module_ &m)
{
    m.def("_recipe_absolute", &absolute_recipe, py::arg("text"), py::arg("folder") = py::none());
    m.def("_tiles_recipe_from_file", &tiles_recipe_from_file, py::arg("path"));
    m.def("_tiles_select", [](const std::string &text, int count) {
        try {
            return parse_tile_selection(text, count);
        } catch (const HostError &e) {
            throw py::value_error(e.what());
        }
    }, py::arg("text"), py::arg("count"));
    m.def("_tiles_plan", &plan, py::arg("text"), py::arg("plugin_dir") = py::none());
    m.def("_tiles_prepare", &prepare, py::arg("text"), py::arg("selection") = py::none(),
          py::arg("plugin_dir") = py::none());
    m.def("_tile_build", &build_tile, py::arg("text"), py::arg("index"), py::arg("threads") = 0,
          py::arg("plugin_dir") = py::none());
    m.def("_tiles_record", &record_tile, py::arg("text"), py::arg("record"),
          py::arg("plugin_dir") = py::none());
    m.def("_tile_arrays", &tile_arrays, py::arg("text"), py::arg("index"), py::arg("threads") = 0,
          py::arg("plugin_dir") = py::none());
}

} // namespace texhost_py
