// texhost for Python: the stand-in host's loader, renderer and recipes as a
// module, with NumPy arrays in and out. Sampling and rendering run on every
// core with the interpreter lock released; every value comes from the
// plug-in's own entry point, one call per point, exactly as the host makes it.
#include "module.h"

#include "core/hints.h"


#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace texhost_py {

using namespace texhost;

namespace {

// The folder of this module's own file.
std::string module_dir()
{
    // The address of a static object inside this module is given to dladdr, which reports the
    // shared object that holds that address, so the name found is this extension's own file and
    // not the interpreter's.
    static const char anchor = 0;
    Dl_info info;
    // When dladdr cannot place the address or gives no file name, the current folder "." is used.
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return ".";
    // realpath follows symbolic links so that the folder is where the file really lies; with a
    // null buffer it allocates the result, which is freed once copied, and when it fails the
    // unresolved name is kept.
    char *real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    std::free(real);
    // Everything before the last slash is the folder: a bare name with no slash gives ".", and a
    // file at the root such as "/_texhost.so" gives "/" rather than an empty string.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string module_plugin_dir()
{
    // A variable that is set but empty counts as unset, so the search falls through to the folder
    // near the module.
    const char *env = std::getenv("TEXHOST_PLUGIN_DIR");
    if (env && *env)
        return env;
#ifdef TEXHOST_PLUGINS_FROM_MODULE
    // When the build defines TEXHOST_PLUGINS_FROM_MODULE, its value is passed to plugin_dir_near
    // along with the module's folder; otherwise only the folder is passed.
    return plugin_dir_near(module_dir(), TEXHOST_PLUGINS_FROM_MODULE);
#else
    return plugin_dir_near(module_dir());
#endif
}

// A str, bytes or os.PathLike as a file name.
std::string path_text(py::handle path)
{
    // os.fsdecode decodes bytes with the file system encoding and calls __fspath__ on path-like
    // objects, so every accepted form ends up as one std::string; any other type raises Python's
    // TypeError.
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

std::string plugin_dir_arg(py::handle dir)
{
    // None picks the default folder, so load and plugins search where default_plugin_dir says.
    return dir.is_none() ? module_plugin_dir() : path_text(dir);
}

// Only the class name, such as "list", for error messages.
std::string type_name(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")); }

namespace {

std::shared_ptr<Plugin> load(py::handle name_or_path, py::handle plugin_dir)
{
    // The name or path is resolved against the folder before it is opened; the shared_ptr that is
    // returned is the holder Params keeps to keep the plug-in loaded.
    return Plugin::open(resolve_plugin(path_text(name_or_path), plugin_dir_arg(plugin_dir)));
}

// The names of the libraries in the folder that load as texture plug-ins.
std::vector<std::string> plugin_names(py::handle plugin_dir)
{
    std::vector<std::string> names;
    // Each library that is found gets a trial open; one that fails with HostError is skipped
    // without a word, and other exceptions still propagate.
    for (const std::string &f : scan_plugins(plugin_dir_arg(plugin_dir))) {
        try {
            Plugin::open(f);
        } catch (const HostError &) {
            continue;
        }
        // Only the stem is listed, and the Plugin from the trial open is dropped at once.
        names.push_back(library_stem(f));
    }
    return names;
}

std::string widget_repr(const Widget &w)
{
    // A caption, whose has_value is false, shows only its index, label and kind; a parameter adds
    // its default and range.
    std::string s = "Widget(#" + std::to_string(w.index) + " \"" + w.label + "\", " +
                    kind_name(w.kind);
    if (w.has_value())
        s += ", default " + float_text(w.def) + ", " + float_text(w.min) + " to " +
             float_text(w.max);
    return s + ")";
}

} // namespace

} // namespace texhost_py

using namespace texhost_py;

PYBIND11_MODULE(_texhost, m)
{
    m.doc() = "The texture plug-ins as the stand-in host sees them, with NumPy arrays.";
    // A HostError thrown in C++ reaches Python as texhost's HostError, a subclass of RuntimeError,
    // so callers can catch either one.
    py::register_exception<HostError>(m, "HostError", PyExc_RuntimeError);

    py::class_<Widget>(m, "Widget", "One entry of a plug-in's parameter table.")
        .def_readonly("index", &Widget::index)
        .def_readonly("label", &Widget::label, "exactly as the plug-in spells it")
        .def_readonly("key", &Widget::key, "the name to set it by (the label, trimmed)")
        .def_property_readonly("kind", [](const Widget &w) { return kind_name(w.kind); },
                               "\"float\", \"int\", \"toggle\", \"label\" or \"other\"")
        .def_readonly("default", &Widget::def)
        .def_readonly("min", &Widget::min)
        .def_readonly("max", &Widget::max)
        .def_readonly("tip", &Widget::tip)
        .def("__repr__", &widget_repr);

    define_params(m);

    // The holder type std::shared_ptr<Plugin> matches what Plugin::open returns and what Params
    // stores, so Python's object and every Params made from it share ownership of one loaded
    // library.
    py::class_<Plugin, std::shared_ptr<Plugin>> plugin_class(m, "Plugin", "A loaded texture plug-in.");
    plugin_class
        .def_property_readonly("name", &Plugin::name)
        .def_property_readonly("path", &Plugin::path)
        .def_property_readonly("version", &Plugin::version)
        .def_property_readonly("subtypes", &Plugin::subtypes)
        .def_property_readonly("widgets", &Plugin::widgets)
        .def_property_readonly("kind", [](const Plugin &p) { return plugin_kind(p.description().id); },
                               "what the texture is (\"wood\"), or \"\" when the host knows none")
        .def_property_readonly("reentrant", &Plugin::reentrant,
                               "True when it exports plugin_tex_doit_r (samples on every core)")
        .def("defaults", [](std::shared_ptr<Plugin> p) { return Params(std::move(p)); })
        .def("__repr__", [](const Plugin &p) {
            return "<texhost.Plugin " + p.name() + " from " + p.path() + ">";
        });
    // The sampling methods are added to this same class object, which is why define_sampling takes
    // the class and not the module.
    define_sampling(plugin_class);

    m.def("load", &load, py::arg("name_or_path"), py::arg("plugin_dir") = py::none(),
          "a plug-in by deliverable or display name, or by path to its .so");
    m.def("plugins", &plugin_names, py::arg("plugin_dir") = py::none(),
          "the names of the plug-ins in the plug-in folder");
    m.def("default_plugin_dir", &module_plugin_dir,
          "$TEXHOST_PLUGIN_DIR, else the folder \"plugins\" beside the module's folder");
    define_images(m);
    define_recipes(m);
    define_tiles(m);
}
