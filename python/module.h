// What the parts of the texhost Python module share: arguments from Python
// checked and converted, parameter blocks bound to their plug-in, and long
// calls that Ctrl-C can stop.
#pragma once

#include "core/loader.h"
#include "core/render.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace texhost_py {

namespace py = pybind11;
using texhost::ParamBlock;
using texhost::Plugin;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The command line's limit on threads.
constexpr int max_threads = 1024;

// ---- where the plug-ins are (module.cpp)
// $TEXHOST_PLUGIN_DIR when set, otherwise the folder of plug-ins near the
// module: the build's plugins folder, or the installed one.
std::string module_plugin_dir();
// A str, bytes or os.PathLike as a file name.
std::string path_text(py::handle path);
std::string plugin_dir_arg(py::handle dir);
std::string type_name(py::handle obj);

// ---- parameters (params.cpp)
// A parameter block bound to the plug-in it belongs to, which it keeps loaded.
struct Params {
    std::shared_ptr<Plugin> plugin;
    ParamBlock block;

    explicit Params(std::shared_ptr<Plugin> p) : plugin(std::move(p)), block(plugin->description()) {}
};
void set_parameter(Params &p, const std::string &key, py::handle value);
py::object get_parameter(const Params &p, const std::string &key);
bool has_parameter(const Plugin &plugin, const std::string &key);
std::vector<std::string> parameter_keys(const Plugin &plugin);
py::dict parameter_dict(const Params &p);
void update_parameters(Params &p, py::handle mapping);
// The block a call uses: the plug-in's defaults, a Params of this plug-in, or
// the defaults changed by a mapping of label: value.
ParamBlock block_for(const std::shared_ptr<Plugin> &plugin, py::handle params);
std::string params_repr(const Params &p);
void define_params(py::module_ &m);

// ---- arguments (arrays.cpp)
int threads_arg(int threads);
// A sub-type by index or by name (case-insensitive).
int stype_arg(const Plugin &plugin, py::handle stype);
std::string shape_text(const py::array &a);
std::string dtype_text(const py::array &a);
// An array of real numbers as contiguous float32 (float64 rounded to the
// nearest float, as the host stores a coordinate).
FloatArray float32_array(py::handle obj, const std::string &what);
DoubleArray float64_array(py::handle obj, const std::string &what);
// Points: an (N, 3) array; with `one_allowed`, a single 3-vector stands for
// the same vector at every point.
FloatArray vectors_arg(py::handle obj, const std::string &what, bool one_allowed);
void define_images(py::module_ &m);

// ---- long calls (sampling.cpp)
// Runs `work` beside the calling thread with the interpreter lock released,
// while the calling thread looks for signals: Ctrl-C sets `cancel`, waits for
// the work and raises KeyboardInterrupt; an exception of the work is rethrown.
void run_interruptible(const std::function<void(const std::atomic<bool> &cancel)> &work);
void define_sampling(py::class_<Plugin, std::shared_ptr<Plugin>> &plugin_class);

// ---- recipes (recipes.cpp)
void define_recipes(py::module_ &m);

// ---- tile builds (tiles.cpp)
void define_tiles(py::module_ &m);

} // namespace texhost_py
