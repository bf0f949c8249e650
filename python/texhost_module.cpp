// texhost for Python: the stand-in host's loader and renderer as a module,
// with NumPy arrays in and out. Sampling and rendering run on every core with
// the interpreter lock released; every value comes from the plug-in's own
// entry point, one call per point, exactly as the host makes it.
#include "output/image.h"
#include "core/loader.h"
#include "core/render.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace py = pybind11;
using namespace texhost;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The command line's limit on threads.
constexpr int max_threads = 1024;

// ---- where the plug-ins are ----------------------------------------------

// The folder of this module's own file.
std::string module_dir()
{
    // A static object inside this module gives dladdr an address to look up, so dli_fname names
    // the shared object that holds this code rather than the interpreter that loaded it.
    static const char anchor = 0;
    Dl_info info;
    // When dladdr finds nothing or gives no file name, the current directory is used.
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return ".";
    // realpath follows symlinks so the folder is where the file really lives; given null it
    // allocates the result with malloc, hence std::free below, and if it fails the unresolved name
    // is kept.
    char *real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    std::free(real);
    // The folder is everything before the last slash, e.g. "/a/b/texhost.so" gives "/a/b"; a file
    // directly under the root has its slash at 0 and gives "/", and a bare file name gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// $TEXHOST_PLUGIN_DIR when set, otherwise "plugins" beside the module's folder
// (build/python/texhost...so finds build/plugins), as texhost does beside itself.
std::string module_plugin_dir()
{
    // An empty TEXHOST_PLUGIN_DIR counts as unset, so the module-relative folder is used.
    const char *env = std::getenv("TEXHOST_PLUGIN_DIR");
    if (env && *env)
        return env;
    return plugin_dir_near(module_dir());
}

// A str, bytes or os.PathLike as a file name.
std::string path_text(py::handle path)
{
    // os.fsdecode accepts str, bytes (decoded with the file-system encoding) and objects with
    // __fspath__; any other type raises its TypeError in Python.
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

std::string plugin_dir_arg(py::handle dir)
{
    // None selects the default folder; anything else must be path-like.
    return dir.is_none() ? module_plugin_dir() : path_text(dir);
}

// The Python type's bare name (e.g. "float"), used in every TypeError message here.
std::string type_name(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")); }

// ---- parameters --------------------------------------------------------------

// A parameter block bound to the plug-in it belongs to, which it keeps loaded.
struct Params {
    // Holding the shared_ptr keeps the plug-in's library loaded for as long as any Params from it
    // lives, even after the Python Plugin object is gone.
    std::shared_ptr<Plugin> plugin;
    ParamBlock block;

    // plugin is declared before block, so it is set first and *plugin is valid when the block is
    // built from it.
    explicit Params(std::shared_ptr<Plugin> p) : plugin(std::move(p)), block(*plugin) {}
};

// The index of the parameter `key` names; captions are not parameters.
int parameter_index(const Plugin &plugin, const std::string &key)
{
    // find_widget gives a negative index when no widget has this key; a found widget without a
    // value is a caption and is refused.
    int i = plugin.find_widget(key);
    if (i >= 0 && !plugin.widgets()[i].has_value())
        throw py::key_error("\"" + key + "\" of " + plugin.name() + " is a caption, not a parameter");
    if (i >= 0)
        return i;
    // For an unknown key, plugin.widget(key) is called only for its HostError, whose message
    // becomes the KeyError; if it does not throw, a bare KeyError with the key follows.
    try {
        plugin.widget(key);
    } catch (const HostError &e) {
        throw py::key_error(e.what());
    }
    throw py::key_error(key);
}

bool has_parameter(const Plugin &plugin, const std::string &key)
{
    // The non-throwing counterpart of parameter_index for __contains__: unknown keys and captions
    // are both false.
    int i = plugin.find_widget(key);
    return i >= 0 && plugin.widgets()[i].has_value();
}

// A Python value as the text the parameter parser reads: bools and integers
// exactly, a float rounded to the float the block stores, a string as given.
std::string value_text(py::handle v, const Widget &w)
{
    PyObject *o = v.ptr();
    // Order matters: strings pass verbatim, and bools are tested before integers because a bool
    // also passes PyIndex_Check; they become "1" or "0".
    if (py::isinstance<py::str>(v))
        return v.cast<std::string>();
    if (PyBool_Check(o))
        return o == Py_True ? "1" : "0";
    // Integers and objects with __index__ (such as NumPy integers) are written exactly through
    // PyNumber_Index, however large, and the parser judges the range.
    if (PyIndex_Check(o))
        return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(o)));
    if (PyFloat_Check(o) || PyObject_HasAttrString(o, "__float__")) {
        double d = py::float_(py::reinterpret_borrow<py::object>(v));
        // For a float widget a finite value within float range is rounded to float first, so the
        // text is the value the block will hold, e.g. 0.1 becomes the float nearest 0.1.
        if (w.is_float() && std::isfinite(d) && std::fabs(d) <= FLT_MAX)
            return float_text((float)d);
        // An int widget, NaN, infinity or a value beyond FLT_MAX goes as the double's repr, so the
        // parser's error names the value given.
        return py::repr(py::float_(d)); // the parser says what is wrong with it
    }
    throw py::type_error("\"" + w.key + "\" takes a number, a bool or a string, not " +
                         type_name(v));
}

void set_parameter(Params &p, const std::string &key, py::handle value)
{
    // The index is resolved first, so a bad key raises KeyError before the value's type is
    // examined.
    int i = parameter_index(*p.plugin, key);
    std::string text = value_text(value, p.plugin->widgets()[i]);
    try {
        // set_index parses and range-checks the text; its HostError surfaces as ValueError.
        p.block.set_index(i, text);
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

py::object get_parameter(const Params &p, const std::string &key)
{
    int i = parameter_index(*p.plugin, key);
    // Float widgets read back as float; every other kind, toggles included, reads back as int.
    if (p.plugin->widgets()[i].is_float())
        return py::float_(p.block.get_float(i));
    return py::int_(p.block.get_int(i));
}

std::vector<std::string> parameter_keys(const Plugin &plugin)
{
    // Keys come in widget-table order with captions skipped; __iter__, __len__, keys, to_dict and
    // repr all rely on this one list.
    std::vector<std::string> keys;
    for (const Widget &w : plugin.widgets())
        if (w.has_value())
            keys.push_back(w.key);
    return keys;
}

py::dict parameter_dict(const Params &p)
{
    py::dict d;
    for (const std::string &k : parameter_keys(*p.plugin))
        d[py::str(k)] = get_parameter(p, k);
    return d;
}

bool is_mapping(py::handle obj)
{
    // Any collections.abc.Mapping passes (dict, mappingproxy, registered mappings); a list of
    // pairs does not.
    return py::isinstance(obj, py::module_::import("collections.abc").attr("Mapping"));
}

// Settings from a mapping of label: value, in its order.
void update_parameters(Params &p, py::handle mapping)
{
    if (!is_mapping(mapping))
        throw py::type_error("parameters are given as a mapping of label: value, not " +
                             type_name(mapping));
    // Pairs are applied in the mapping's order, one at a time, so a failure part-way leaves the
    // earlier keys already set on p.
    for (py::handle item : mapping.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // Keyword arguments always pass this check; a plain mapping may hold non-string keys.
        if (!py::isinstance<py::str>(kv[0]))
            throw py::type_error("parameter labels are strings, not " + type_name(kv[0]));
        set_parameter(p, kv[0].cast<std::string>(), kv[1]);
    }
}

// The block a call uses: the plug-in's defaults, a Params of this plug-in, or
// the defaults changed by a mapping of label: value.
ParamBlock block_for(const std::shared_ptr<Plugin> &plugin, py::handle params)
{
    // p always starts from the plug-in's defaults, so a given Params is never modified and a
    // mapping changes only the keys it names.
    Params p(plugin);
    if (params.is_none())
        return p.block;
    if (py::isinstance<Params>(params)) {
        const Params &given = params.cast<const Params &>();
        // A Params is accepted only from a plug-in with the same path and block size; otherwise
        // the error names both plug-ins.
        if (given.plugin->path() != plugin->path() || given.block.size() != p.block.size())
            throw py::value_error("these parameters belong to " + given.plugin->name() + " (" +
                                  given.plugin->path() + "), not to " + plugin->name() + " (" +
                                  plugin->path() + ")");
        // A raw copy of 4 bytes per slot, the same layout tobytes returns; the equal sizes checked
        // above keep it within both blocks.
        std::memcpy(p.block.data(), given.block.data(), 4 * (size_t)p.block.size());
        return p.block;
    }
    if (!is_mapping(params))
        throw py::type_error("params is None, a Params from defaults() or a dict of "
                             "label: value, not " + type_name(params));
    update_parameters(p, params);
    return p.block;
}

// ---- arguments -----------------------------------------------------------------

int threads_arg(int threads)
{
    // Example: 0 on a machine reporting 8 cores gives 8; hardware_concurrency may report 0 when
    // unknown, hence the max with 1; -1 or 1025 is a ValueError.
    if (threads < 0 || threads > max_threads)
        throw py::value_error("threads is 0 (every core) or a count from 1 to " +
                              std::to_string(max_threads) + ", not " + std::to_string(threads));
    return threads > 0 ? threads : std::max(1, (int)std::thread::hardware_concurrency());
}

// A sub-type by index or by name (case-insensitive).
int stype_arg(const Plugin &plugin, py::handle stype)
{
    // An index is turned into its decimal text (2 gives "2"), so plugin.subtype resolves names and
    // indices through one path; bools are refused though they are integers.
    std::string text;
    if (py::isinstance<py::str>(stype))
        text = stype.cast<std::string>();
    else if (PyIndex_Check(stype.ptr()) && !PyBool_Check(stype.ptr()))
        text = py::str(py::reinterpret_steal<py::object>(PyNumber_Index(stype.ptr())));
    else
        throw py::type_error("stype is a sub-type's index or name, not " + type_name(stype));
    try {
        return plugin.subtype(text);
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
}

std::string shape_text(const py::array &a)
{
    // Spelled like a Python tuple: 0-D gives "()", 1-D "(5,)", 2-D "(4, 3)".
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); i++)
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array &a) { return py::str(a.dtype()); }

// An array of real numbers (floats or integers) as a C-ordered array of T:
// float64 is rounded to the nearest float for T = float, as the host stores a
// coordinate. A copy is made only when the array is not of T and contiguous.
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> real_array(py::handle obj,
                                                                      const std::string &what)
{
    // numpy.asarray accepts any array-like; the dtype kind then refuses bool, complex, object and
    // string arrays with a TypeError naming the dtype.
    py::array a = py::module_::import("numpy").attr("asarray")(obj);
    char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(what + " must hold real numbers, not " + dtype_text(a));
    // ensure converts dtype and memory order where needed and returns a null handle when it
    // cannot.
    auto converted = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!converted)
        throw py::type_error(what + " cannot be converted from " + dtype_text(a));
    return converted;
}

FloatArray float32_array(py::handle obj, const std::string &what)
{
    return real_array<float>(obj, what);
}

// Points: an (N, 3) array. With `one_allowed`, a single 3-vector stands for
// the same vector at every point.
FloatArray vectors_arg(py::handle obj, const std::string &what, bool one_allowed)
{
    FloatArray a = float32_array(obj, what);
    // Examples: (5, 3) always passes, (3,) only when one_allowed, and (3, 1) or (0, 2) never.
    bool one = one_allowed && a.ndim() == 1 && a.shape(0) == 3;
    if (!one && !(a.ndim() == 2 && a.shape(1) == 3))
        throw py::value_error(what + " must be an (N, 3) array" +
                              std::string(one_allowed ? " or one 3-vector" : "") + ", not shape " +
                              shape_text(a));
    return a;
}

// ---- sampling ------------------------------------------------------------------

// ---- long calls that Ctrl-C can stop ----------------------------------------

// Runs `work` on a thread of its own with the interpreter lock released, while
// the calling thread looks for signals a few times a second: the interpreter
// only runs its handlers (Ctrl-C raising KeyboardInterrupt) in the main thread
// and with the lock held. When a handler raises, `cancel` is set, the work is
// waited for, and the handler's exception propagates; otherwise an exception
// of the work is rethrown here.
void run_interruptible(const std::function<void(const std::atomic<bool> &cancel)> &work)
{
    // The worker reads cancel; only the calling thread sets it, after a signal handler raises.
    std::atomic<bool> cancel{false};
    // Written by the worker and read only after join, which orders the two.
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool interrupted = false;
    // Every exception of the work is caught here, since one escaping a std::thread would end the
    // process; done is set under the lock so the waiting predicate cannot miss it.
    auto run = [&]() {
        try {
            work(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        finished.notify_one();
    };
    {
        // The interpreter lock stays released for the whole wait, so other Python threads run; it
        // is taken back only briefly to check signals.
        py::gil_scoped_release unlocked;
        std::thread worker;
        try {
            // std::thread throws system_error when no thread can be started.
            worker = std::thread(run);
        } catch (const std::system_error &) {
            // In this case run has already set done, so the wait below returns at once and worker
            // is not joinable.
            run(); // no thread to spare: the work runs here, without Ctrl-C
        }
        std::unique_lock<std::mutex> hold(lock);
        // Each 50 ms timeout runs the body, so signals are checked up to about twenty times a
        // second until the work reports done.
        while (!finished.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; })) {
            // After an interrupt no more handlers run; the loop only waits for the work to notice
            // cancel and return.
            if (interrupted)
                continue;
            // The mutex is dropped before waiting for the interpreter lock, so the worker is never
            // held up setting done meanwhile.
            hold.unlock();
            {
                py::gil_scoped_acquire locked;
                // A nonzero result means a handler raised; its exception remains the current
                // Python error for error_already_set to take up.
                interrupted = PyErr_CheckSignals() != 0; // the exception stays set
            }
            // cancel is only a request: the work stops when it next reads the flag.
            if (interrupted)
                cancel = true;
            hold.lock();
        }
        hold.unlock();
        // The worker must be joined before this frame ends, since it refers to cancel, failure and
        // the mutex by reference.
        if (worker.joinable())
            worker.join();
    }
    // Thrown after the release scope has ended, with the interpreter lock held again; an interrupt
    // takes precedence, so any exception the cancelled work raised is dropped.
    if (interrupted)
        throw py::error_already_set();
    // Rethrown with the lock held, so pybind11 translates it, a HostError becoming
    // texhost.HostError.
    if (failure)
        std::rethrow_exception(failure);
}

struct SampleJob {
    // Borrowed from the shared_ptr plugin_sample holds for the whole call.
    const Plugin *plugin;
    int stype;
    bool shared;                  // through plugin_tex_doit and `result`
    // points holds 3 * n floats in C order.
    size_t n;
    const float *points;
    const float *dxt, *dyt;       // null without a footprint
    size_t dxt_step, dyt_step;    // 3, or 0 for one vector for all points
    // n intensities and 3 * n bump components, written straight into the NumPy arrays
    // plugin_sample creates.
    float *intensity, *bump;
};

// Points [begin, end): the intensity, and the bump vector where the plug-in
// says it wrote one (zero otherwise).
void sample_range(const SampleJob &job, const ParamBlock &block, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; i++) {
        const float *p = job.points + 3 * i;
        // A step of 0 repeats one vector for every point: with dxt of shape (3,), point i reads
        // dxt[0..2] for all i.
        const float *dx = job.dxt ? job.dxt + job.dxt_step * i : nullptr;
        const float *dy = job.dyt ? job.dyt + job.dyt_step * i : nullptr;
        // out[0] is read as the intensity and out[5..7] as the bump vector, the latter only when
        // the plug-in returns RESULT_HAS_NORMAL.
        float out[8];
        // Only the non-shared path may run on several threads at once; see run_sample.
        int r = job.shared ? job.plugin->sample_shared(job.stype, block, p, dx, dy, out)
                           : job.plugin->sample(job.stype, block, p, dx, dy, out);
        job.intensity[i] = out[0];
        // Writing zeros when no normal is reported keeps whatever the buffer held from leaking
        // into the result.
        for (int k = 0; k < 3; k++)
            job.bump[3 * i + k] = r == RESULT_HAS_NORMAL ? out[5 + k] : 0.0f;
    }
}

// Chunks of points handed out to the threads as they come free, until all
// are done or `cancel` is set.
void run_sample(const SampleJob &job, const ParamBlock &block, int threads,
                const std::atomic<bool> &cancel)
{
    constexpr size_t chunk = 4096;
    // Example: n = 10000 gives 3 chunks (4096, 4096, 1808 points); 8 threads are then cut to 3,
    // and n = 0 gives one thread that takes no chunk.
    const size_t chunks = (job.n + chunk - 1) / chunk;
    if (job.shared)
        threads = 1; // the shared `result` allows one call at a time
    threads = (int)std::min<size_t>((size_t)threads, std::max<size_t>(chunks, 1));
    std::atomic<size_t> next{0};
    auto work = [&]() {
        ParamBlock own = block; // each thread hands the plug-in its own block
        // fetch_add hands out each chunk index exactly once; cancel is checked before each chunk,
        // so a thread stops within one chunk of it being set.
        for (size_t c; !cancel && (c = next.fetch_add(1)) < chunks;)
            sample_range(job, own, c * chunk, std::min(job.n, (c + 1) * chunk));
    };
    std::vector<std::thread> pool;
    // threads - 1 helpers start here; the calling thread does its share below.
    for (int t = 1; t < threads; t++) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            // The remaining chunks simply go to the threads already running and to this one.
            break; // fewer threads do the same work
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
}

py::tuple plugin_sample(const std::shared_ptr<Plugin> &plugin, py::handle points_arg,
                        py::handle dxt_arg, py::handle dyt_arg, py::handle stype_arg_,
                        py::handle params, int threads, bool host_entry)
{
    // Points are read as C-ordered float32, converted first when given in another layout or number
    // type.
    FloatArray points = vectors_arg(points_arg, "points", false);
    const size_t n = (size_t)points.shape(0);
    if (dxt_arg.is_none() != dyt_arg.is_none())
        throw py::value_error("a footprint needs both dxt and dyt");
    const bool footprint = !dxt_arg.is_none();
    FloatArray dxt, dyt;
    if (footprint) {
        dxt = vectors_arg(dxt_arg, "dxt", true);
        dyt = vectors_arg(dyt_arg, "dyt", true);
        // An (N, 3) footprint must have exactly N rows; a single 3-vector is 1-D and passes.
        for (const FloatArray *d : {&dxt, &dyt})
            if (d->ndim() == 2 && (size_t)d->shape(0) != n)
                throw py::value_error(std::string(d == &dxt ? "dxt" : "dyt") + " has " +
                                      std::to_string(d->shape(0)) + " rows for " +
                                      std::to_string(n) + " points");
    }
    SampleJob job{};
    job.plugin = plugin.get();
    job.stype = stype_arg(*plugin, stype_arg_);
    // Using the host entry, or a plug-in without a reentrant entry, makes the job shared, which
    // run_sample limits to one thread.
    job.shared = host_entry || !plugin->reentrant();
    int nthreads = threads_arg(threads);
    // The block and both output arrays are made while the interpreter lock is held; the work then
    // writes only through raw pointers, without it.
    ParamBlock block = block_for(plugin, params);

    py::array_t<float> intensity(std::vector<py::ssize_t>{(py::ssize_t)n});
    py::array_t<float> bump({(py::ssize_t)n, (py::ssize_t)3});
    job.n = n;
    job.points = points.data();
    if (footprint) {
        job.dxt = dxt.data();
        job.dyt = dyt.data();
        // Step 0 marks a single 3-vector reused at every point.
        job.dxt_step = dxt.ndim() == 2 ? 3 : 0;
        job.dyt_step = dyt.ndim() == 2 ? 3 : 0;
    }
    job.intensity = intensity.mutable_data();
    job.bump = bump.mutable_data();
    // points, dxt and dyt stay alive as locals here until the work is done; after Ctrl-C the
    // partly filled arrays are never returned.
    run_interruptible(
        [&](const std::atomic<bool> &cancel) { run_sample(job, block, nthreads, cancel); });
    return py::make_tuple(intensity, bump);
}

// ---- rendering -----------------------------------------------------------------

// A vector handed to NumPy without a copy: the array owns it.
py::array_t<float> owned_array(std::vector<float> &&values, std::vector<py::ssize_t> shape)
{
    // The vector moves to the heap; the capsule deletes it when NumPy drops its last reference,
    // and since it is never resized its data pointer stays valid.
    auto *held = new std::vector<float>(std::move(values));
    py::capsule owner(held, [](void *p) { delete static_cast<std::vector<float> *>(p); });
    return py::array_t<float>(shape, held->data(), owner);
}

int side_arg(py::handle v)
{
    // Bools are refused although they are integers; other integers and __index__ objects are
    // accepted.
    if (!PyIndex_Check(v.ptr()) || PyBool_Check(v.ptr()))
        throw py::type_error("size is a whole number or (width, height), not " + type_name(v));
    // PyNumber_Index returns a new reference, which whole takes over.
    py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    // Values too large for long long set overflow and are refused like any other side outside 1 to
    // max_image_side.
    if (overflow || n < 1 || n > max_image_side)
        throw py::value_error("image side " + std::string(py::str(whole)) + " is not allowed (1 to " +
                              std::to_string(max_image_side) + " pixels)");
    return (int)n;
}

void size_arg(py::handle size, View &view)
{
    // A single whole number makes a square, e.g. 256 gives 256 by 256.
    if (PyIndex_Check(size.ptr())) {
        view.width = view.height = side_arg(size);
        return;
    }
    // A two-character string is a sequence too; its items then fail side_arg with a TypeError.
    if (!PySequence_Check(size.ptr()) || py::len(size) != 2)
        throw py::type_error("size is a whole number or (width, height)");
    py::sequence s = py::reinterpret_borrow<py::sequence>(size);
    view.width = side_arg(s[0]);
    view.height = side_arg(s[1]);
}

double finite_arg(double v, const char *what)
{
    // Rejects NaN and both infinities.
    if (!std::isfinite(v))
        throw py::value_error(std::string(what) + " must be a finite number");
    return v;
}

py::tuple plugin_render(const std::shared_ptr<Plugin> &plugin, py::handle size, double extent,
                        std::vector<double> center, py::handle stype, py::handle params,
                        const std::string &shape, bool footprint, bool tileable, int threads,
                        double bump_scale, py::handle relief, bool host_entry)
{
    View view;
    RenderOptions options;
    size_arg(size, view);
    view.extent = extent;
    if (center.size() != 3)
        throw py::value_error("center is three numbers (x, y, z), not " +
                              std::to_string(center.size()));
    std::copy(center.begin(), center.end(), view.center);
    view.footprint = footprint;
    // None keeps the View's own relief; otherwise it must cast to a finite, non-negative number.
    if (!relief.is_none()) {
        view.relief = finite_arg(relief.cast<double>(), "relief");
        if (view.relief < 0)
            throw py::value_error("relief must not be negative");
    }
    try {
        view.shape = parse_shape(shape);
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
    options.stype = stype_arg(*plugin, stype);
    options.threads = threads_arg(threads);
    // Only the plane shape yields a normal map; for any other shape the second result is None.
    options.normal_map = view.shape == Shape::plane;
    options.bump_scale = finite_arg(bump_scale, "bump_scale");
    options.host_entry = host_entry;
    options.tileable = tileable;
    // Built while the interpreter lock is held, since a mapping or Params is a Python object.
    ParamBlock block = block_for(plugin, params);

    Rendering r;
    try {
        run_interruptible([&](const std::atomic<bool> &cancel) {
            // options.cancel points at run_interruptible's local flag, valid only while the work
            // runs.
            options.cancel = &cancel;
            r = render(*plugin, block, view, options);
        });
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
    const py::ssize_t h = r.height, w = r.width;
    py::object normal = py::none();
    if (options.normal_map)
        normal = owned_array(std::move(r.normal), {h, w, 3});
    return py::make_tuple(owned_array(std::move(r.value), {h, w}), normal);
}

// ---- images --------------------------------------------------------------------

// Intensities to the 8-bit or 16-bit levels texhost render writes.
py::array quantize(py::handle image, int bits)
{
    if (bits != 8 && bits != 16)
        throw py::value_error("bits is 8 or 16, not " + std::to_string(bits));
    // Any real-number array is read as C-ordered float64; the result keeps its shape, e.g. (H, W)
    // in gives (H, W) uint8 or uint16 out.
    DoubleArray v = real_array<double>(image, "image");
    std::vector<py::ssize_t> shape(v.shape(), v.shape() + v.ndim());
    const double *in = v.data();
    const size_t n = (size_t)v.size();
    if (bits == 8) {
        py::array_t<uint8_t> out(shape);
        std::transform(in, in + n, out.mutable_data(), [](double x) { return to_8bit(x); });
        return out;
    }
    py::array_t<uint16_t> out(shape);
    std::transform(in, in + n, out.mutable_data(), [](double x) { return to_16bit(x); });
    return out;
}

// Normals to the RGB texels of the normal map texhost render writes.
py::array_t<uint8_t> encode_normal_map(py::handle normal)
{
    FloatArray a = float32_array(normal, "normal");
    // Any leading shape is allowed as long as the last axis is 3, e.g. (H, W, 3) or (N, 3); a 0-D
    // array is refused.
    if (a.ndim() < 1 || a.shape(a.ndim() - 1) != 3)
        throw py::value_error("normal must be an array of 3-vectors (last axis 3), not shape " +
                              shape_text(a));
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    // The normals go to encode_normals as one flat copy; the bytes are laid back out in the
    // input's shape.
    std::vector<uint8_t> rgb = encode_normals(std::vector<float>(a.data(), a.data() + a.size()));
    py::array_t<uint8_t> out(shape);
    std::copy(rgb.begin(), rgb.end(), out.mutable_data());
    return out;
}

template <typename T> std::vector<T> pixel_vector(const py::array &a)
{
    // The dtype has already been matched by the caller, so ensure here changes at most the memory
    // order.
    auto c = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    return std::vector<T>(c.data(), c.data() + c.size());
}

// uint8 (H, W): 8-bit gray; uint16 (H, W): 16-bit gray; uint8 (H, W, 3): RGB.
void write_png(py::handle path_arg, py::array pixels)
{
    const std::string path = path_text(path_arg);
    // Only a last axis of 3 counts as RGB; (H, W, 4) and other 3-D shapes are refused below.
    const bool rgb = pixels.ndim() == 3 && pixels.shape(2) == 3;
    if (pixels.ndim() != 2 && !rgb)
        throw py::value_error("write_png takes an (H, W) or (H, W, 3) array, not shape " +
                              shape_text(pixels));
    if (pixels.shape(0) < 1 || pixels.shape(1) < 1 || pixels.shape(0) > max_image_side ||
        pixels.shape(1) > max_image_side)
        throw py::value_error("image shape " + shape_text(pixels) + " is not allowed (1 to " +
                              std::to_string(max_image_side) + " pixels a side)");
    const int h = (int)pixels.shape(0), w = (int)pixels.shape(1);
    // The isinstance checks test the dtype only: uint8 may be gray or RGB, uint16 only gray, and
    // anything else, such as render's float32, is a TypeError.
    if (py::isinstance<py::array_t<uint8_t>>(pixels)) {
        std::vector<uint8_t> px = pixel_vector<uint8_t>(pixels);
        if (rgb)
            write_png_rgb8(path, w, h, px);
        else
            write_png_gray8(path, w, h, px);
    } else if (py::isinstance<py::array_t<uint16_t>>(pixels) && !rgb) {
        write_png_gray16(path, w, h, pixel_vector<uint16_t>(pixels));
    } else {
        throw py::type_error("write_png takes uint8 (gray or RGB) or uint16 (gray) pixels, not " +
                             dtype_text(pixels) + (rgb ? " RGB" : "") + "; see texhost.quantize");
    }
}

// ---- plug-ins ------------------------------------------------------------------

std::shared_ptr<Plugin> load(py::handle name_or_path, py::handle plugin_dir)
{
    // resolve_plugin finds the file from a name or path and the folder; a failure to open arrives
    // as texhost.HostError.
    return Plugin::open(resolve_plugin(path_text(name_or_path), plugin_dir_arg(plugin_dir)));
}

// The names of the libraries in the folder that load as texture plug-ins.
std::vector<std::string> plugin_names(py::handle plugin_dir)
{
    std::vector<std::string> names;
    for (const std::string &f : scan_plugins(plugin_dir_arg(plugin_dir))) {
        try {
            // Each scanned file is opened as a test; those failing with HostError are skipped, and
            // any other exception propagates.
            Plugin::open(f);
        } catch (const HostError &) {
            continue;
        }
        // The name is the file name after the last slash (the whole string when there is none)
        // with its last three characters removed.
        std::string file = f.substr(f.rfind('/') + 1);
        names.push_back(file.substr(0, file.size() - 3));
    }
    return names;
}

std::string widget_repr(const Widget &w)
{
    // Index, label and kind always; default and range only for widgets that hold a value.
    std::string s = "Widget(#" + std::to_string(w.index) + " \"" + w.label + "\", " +
                    kind_name(w.kind);
    if (w.has_value())
        s += ", default " + float_text(w.def) + ", " + float_text(w.min) + " to " +
             float_text(w.max);
    return s + ")";
}

std::string params_repr(const Params &p)
{
    // Lists only value-holding widgets as key=value, in table order, with the block's current text
    // for each.
    std::string s = "Params(" + p.plugin->name() + ": ";
    bool first = true;
    for (const Widget &w : p.plugin->widgets())
        if (w.has_value()) {
            s += (first ? "" : ", ") + w.key + "=" + p.block.value_text(w.index);
            first = false;
        }
    return s + ")";
}

} // namespace

PYBIND11_MODULE(texhost, m)
{
    m.doc() = "The texture plug-ins as the stand-in host sees them, with NumPy arrays.";
    // Registered as texhost.HostError, a subclass of RuntimeError; every HostError not turned into
    // ValueError reaches Python as this.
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

    py::class_<Params>(m, "Params",
                       "A plug-in's parameter block, changed by label and checked against "
                       "the widget ranges.")
        .def("__getitem__", &get_parameter)
        .def("__setitem__", &set_parameter)
        .def("__contains__",
             [](const Params &p, py::handle key) {
                 // A non-string key gives False instead of raising.
                 return py::isinstance<py::str>(key) &&
                        has_parameter(*p.plugin, key.cast<std::string>());
             })
        .def("__iter__",
             [](const Params &p) { return py::iter(py::cast(parameter_keys(*p.plugin))); })
        .def("__len__", [](const Params &p) { return parameter_keys(*p.plugin).size(); })
        .def("keys", [](const Params &p) { return parameter_keys(*p.plugin); })
        .def("to_dict", &parameter_dict, "{key: value} of every parameter")
        .def(
            "update",
            [](Params &p, py::handle mapping, py::kwargs kw) {
                // The mapping is applied first and the keywords after it, so a keyword wins over
                // the same key in the mapping.
                if (!mapping.is_none())
                    update_parameters(p, mapping);
                update_parameters(p, kw);
            },
            py::arg("mapping") = py::none())
        .def("copy", [](const Params &p) { return Params(p); })
        .def("to_text", [](const Params &p) { return p.block.to_text(); },
             "the parameter file texhost reads: one \"label = value\" a line")
        .def(
            "apply_text",
            [](Params &p, const std::string &text) {
                try {
                    // The label "text" is the source name the parser's messages refer to.
                    p.block.apply_text(text, "text");
                } catch (const HostError &e) {
                    throw py::value_error(e.what());
                }
            },
            "applies the settings of a parameter file's text")
        .def("tobytes",
             [](const Params &p) {
                 // The same raw layout block_for copies when given a Params.
                 return py::bytes((const char *)p.block.data(), 4 * (size_t)p.block.size());
             },
             "the block as the plug-in reads it: one 4-byte slot per widget")
        .def(
            "__eq__",
            [](const Params &a, const Params &b) {
                // Equal when the plug-in file and every slot match; with is_operator, comparing
                // with a non-Params gives NotImplemented instead of a TypeError.
                return a.plugin->path() == b.plugin->path() && a.block.slots() == b.block.slots();
            },
            py::is_operator())
        .def_property_readonly("plugin", [](const Params &p) { return p.plugin; })
        .def("__repr__", &params_repr);

    // Held by shared_ptr, so Python objects and Params share ownership of the loaded library.
    py::class_<Plugin, std::shared_ptr<Plugin>>(m, "Plugin", "A loaded texture plug-in.")
        .def_property_readonly("name", &Plugin::name)
        .def_property_readonly("path", &Plugin::path)
        .def_property_readonly("version", &Plugin::version)
        .def_property_readonly("subtypes", &Plugin::subtypes)
        .def_property_readonly("widgets", &Plugin::widgets)
        .def_property_readonly("reentrant", &Plugin::reentrant,
                               "True when it exports plugin_tex_doit_r (samples on every core)")
        .def("defaults", [](std::shared_ptr<Plugin> p) { return Params(std::move(p)); })
        .def("sample", &plugin_sample, py::arg("points"), py::arg("dxt") = py::none(),
             py::arg("dyt") = py::none(), py::arg("stype") = 0, py::arg("params") = py::none(),
             py::arg("threads") = 0, py::arg("host_entry") = false,
             "(intensity (N,), bump (N, 3)) float32 for (N, 3) points, one plug-in call each")
        .def("render", &plugin_render, py::arg("size"), py::arg("extent") = 4.0,
             py::arg("center") = std::vector<double>{0, 0, 0}, py::arg("stype") = 0,
             py::arg("params") = py::none(), py::arg("shape") = "plane",
             py::arg("footprint") = false, py::arg("tileable") = false, py::arg("threads") = 0, py::arg("bump_scale") = 1.0,
             py::arg("relief") = py::none(), py::arg("host_entry") = false,
             "(intensity (H, W), normal (H, W, 3) or None) float32, as texhost render")
        .def("__repr__", [](const Plugin &p) {
            return "<texhost.Plugin " + p.name() + " from " + p.path() + ">";
        });

    m.def("load", &load, py::arg("name_or_path"), py::arg("plugin_dir") = py::none(),
          "a plug-in by deliverable or display name, or by path to its .so");
    m.def("plugins", &plugin_names, py::arg("plugin_dir") = py::none(),
          "the names of the plug-ins in the plug-in folder");
    // The same lookup every plugin_dir=None argument falls back to.
    m.def("default_plugin_dir", &module_plugin_dir,
          "$TEXHOST_PLUGIN_DIR, else the folder \"plugins\" beside the module's folder");
    // Any real-number array is accepted, with its shape kept.
    m.def("quantize", &quantize, py::arg("image"), py::arg("bits") = 8,
          "intensities in [0, 1] to the uint8 or uint16 levels texhost render writes");
    m.def("encode_normal_map", &encode_normal_map, py::arg("normal"),
          "normals to the uint8 RGB texels texhost render writes");
    // The dtype and shape pick the PNG format; see write_png.
    m.def("write_png", &write_png, py::arg("path"), py::arg("pixels"),
          "writes uint8 gray, uint16 gray or uint8 RGB pixels as texhost render does");
}
