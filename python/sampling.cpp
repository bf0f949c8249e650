// Sampling and rendering from Python: NumPy arrays in and out, the work on
// every core with the interpreter lock released, stoppable with Ctrl-C.
#include "module.h"

#include "core/seamless.h"

#include "core/parallel.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace texhost_py {

using namespace texhost;

// The work runs on a thread of its own, while the calling thread looks for
// signals a few times a second: the interpreter only runs its handlers
// (Ctrl-C raising KeyboardInterrupt) in the main thread and with the lock held.
void run_interruptible(const std::function<void(const std::atomic<bool> &cancel)> &work)
{
    std::atomic<bool> cancel{false};
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool interrupted = false;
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
        py::gil_scoped_release unlocked;
        std::thread worker;
        try {
            worker = std::thread(run);
        } catch (const std::system_error &) {
            run(); // no thread to spare: the work runs here, without Ctrl-C
        }
        std::unique_lock<std::mutex> hold(lock);
        while (!finished.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; })) {
            if (interrupted)
                continue;
            hold.unlock();
            {
                py::gil_scoped_acquire locked;
                interrupted = PyErr_CheckSignals() != 0; // the exception stays set
            }
            if (interrupted)
                cancel = true;
            hold.lock();
        }
        hold.unlock();
        if (worker.joinable())
            worker.join();
    }
    if (interrupted)
        throw py::error_already_set();
    if (failure)
        std::rethrow_exception(failure);
}

struct SampleJob {
    const Plugin *plugin;
    int stype;
    bool shared;                  // through plugin_tex_doit and `result`
    size_t n;
    const float *points;
    const float *dxt, *dyt;       // null without a footprint
    size_t dxt_step, dyt_step;    // 3, or 0 for one vector for all points
    float *intensity, *bump;
};

// The arrays of one batch call, per thread.
struct BatchArrays {
    std::vector<float> points, dxt, dyt, out;
    std::vector<int> ret;
};

// Points [begin, end): the intensity, and the bump vector where the plug-in
// says it wrote one (zero otherwise). Through the host entry one point at a
// time, otherwise in one Plugin::sample_batch call (the bits of one call per
// point), the vectors copied into arrays of the plug-in's own.
static void sample_range(const SampleJob &job, const ParamBlock &block, size_t begin, size_t end,
                         BatchArrays &a)
{
    if (job.shared) {
        for (size_t i = begin; i < end; i++) {
            const float *p = job.points + 3 * i;
            const float *dx = job.dxt ? job.dxt + job.dxt_step * i : nullptr;
            const float *dy = job.dyt ? job.dyt + job.dyt_step * i : nullptr;
            float out[8];
            int r = job.plugin->sample_shared(job.stype, block, p, dx, dy, out);
            job.intensity[i] = out[0];
            for (int k = 0; k < 3; k++)
                job.bump[3 * i + k] = r == RESULT_HAS_NORMAL ? out[5 + k] : 0.0f;
        }
        return;
    }
    const size_t n = end - begin;
    a.points.assign(job.points + 3 * begin, job.points + 3 * end);
    a.dxt.resize(job.dxt ? 3 * n : 0);
    a.dyt.resize(job.dxt ? 3 * n : 0);
    a.out.resize(8 * n);
    a.ret.resize(n);
    if (job.dxt)
        for (size_t i = 0; i < n; i++)
            for (int k = 0; k < 3; k++) {
                a.dxt[3 * i + k] = job.dxt[job.dxt_step * (begin + i) + k];
                a.dyt[3 * i + k] = job.dyt[job.dyt_step * (begin + i) + k];
            }
    job.plugin->sample_batch(job.stype, block, (int)n, a.points.data(),
                             job.dxt ? a.dxt.data() : nullptr, job.dxt ? a.dyt.data() : nullptr,
                             a.out.data(), a.ret.data());
    for (size_t i = 0; i < n; i++) {
        job.intensity[begin + i] = a.out[8 * i];
        for (int k = 0; k < 3; k++)
            job.bump[3 * (begin + i) + k] =
                a.ret[i] == RESULT_HAS_NORMAL ? a.out[8 * i + 5 + k] : 0.0f;
    }
}

// Chunks of points handed out to the threads as they come free, until all
// are done or `cancel` is set.
static void run_sample(const SampleJob &job, const ParamBlock &block, int threads,
                       const std::atomic<bool> &cancel)
{
    constexpr size_t chunk = 4096;
    const size_t chunks = (job.n + chunk - 1) / chunk;
    if (job.shared)
        threads = 1; // the shared `result` allows one call at a time
    threads = (int)std::min<size_t>((size_t)threads, std::max<size_t>(chunks, 1));
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&]() {
        ParamBlock own = block; // each thread hands the plug-in its own block
        BatchArrays arrays;
        for (size_t c; !cancel && !stop && (c = next.fetch_add(1)) < chunks;)
            sample_range(job, own, c * chunk, std::min(job.n, (c + 1) * chunk), arrays);
    };
    run_on_threads(threads, work, &stop);
}

static py::tuple plugin_sample(const std::shared_ptr<Plugin> &plugin, py::handle points_arg,
                        py::handle dxt_arg, py::handle dyt_arg, py::handle stype_arg_,
                        py::handle params, int threads, bool host_entry)
{
    FloatArray points = vectors_arg(points_arg, "points", false);
    const size_t n = (size_t)points.shape(0);
    if (dxt_arg.is_none() != dyt_arg.is_none())
        throw py::value_error("a footprint needs both dxt and dyt");
    const bool footprint = !dxt_arg.is_none();
    FloatArray dxt, dyt;
    if (footprint) {
        dxt = vectors_arg(dxt_arg, "dxt", true);
        dyt = vectors_arg(dyt_arg, "dyt", true);
        for (const FloatArray *d : {&dxt, &dyt})
            if (d->ndim() == 2 && (size_t)d->shape(0) != n)
                throw py::value_error(std::string(d == &dxt ? "dxt" : "dyt") + " has " +
                                      std::to_string(d->shape(0)) + " rows for " +
                                      std::to_string(n) + " points");
    }
    SampleJob job{};
    job.plugin = plugin.get();
    job.stype = stype_arg(*plugin, stype_arg_);
    job.shared = host_entry || !plugin->reentrant();
    int nthreads = threads_arg(threads);
    ParamBlock block = block_for(plugin, params);

    py::array_t<float> intensity(std::vector<py::ssize_t>{(py::ssize_t)n});
    py::array_t<float> bump({(py::ssize_t)n, (py::ssize_t)3});
    job.n = n;
    job.points = points.data();
    if (footprint) {
        job.dxt = dxt.data();
        job.dyt = dyt.data();
        job.dxt_step = dxt.ndim() == 2 ? 3 : 0;
        job.dyt_step = dyt.ndim() == 2 ? 3 : 0;
    }
    job.intensity = intensity.mutable_data();
    job.bump = bump.mutable_data();
    run_interruptible(
        [&](const std::atomic<bool> &cancel) { run_sample(job, block, nthreads, cancel); });
    return py::make_tuple(intensity, bump);
}

// A vector handed to NumPy without a copy: the array owns it.
static py::array_t<float> owned_array(std::vector<float> &&values, std::vector<py::ssize_t> shape)
{
    auto *held = new std::vector<float>(std::move(values));
    py::capsule owner(held, [](void *p) { delete static_cast<std::vector<float> *>(p); });
    return py::array_t<float>(shape, held->data(), owner);
}

static int side_arg(py::handle v)
{
    if (!PyIndex_Check(v.ptr()) || PyBool_Check(v.ptr()))
        throw py::type_error("size is a whole number or (width, height), not " + type_name(v));
    py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow || n < 1 || n > max_image_side)
        throw py::value_error("image side " + std::string(py::str(whole)) + " is not allowed (1 to " +
                              std::to_string(max_image_side) + " pixels)");
    return (int)n;
}

static void size_arg(py::handle size, View &view)
{
    if (PyIndex_Check(size.ptr())) {
        view.width = view.height = side_arg(size);
        return;
    }
    if (!PySequence_Check(size.ptr()) || py::len(size) != 2)
        throw py::type_error("size is a whole number or (width, height)");
    py::sequence s = py::reinterpret_borrow<py::sequence>(size);
    view.width = side_arg(s[0]);
    view.height = side_arg(s[1]);
}

static double finite_arg(double v, const char *what)
{
    if (!std::isfinite(v))
        throw py::value_error(std::string(what) + " must be a finite number");
    return v;
}

static py::tuple plugin_render(const std::shared_ptr<Plugin> &plugin, py::handle size, double extent,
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
    options.normal_map = view.shape == Shape::plane;
    options.bump_scale = finite_arg(bump_scale, "bump_scale");
    options.host_entry = host_entry;
    options.tileable = tileable;
    // The join the command line and recipes give this plug-in by default.
    options.seamless_method = default_seamless_method(plugin->description().id);
    options.seamless_band = default_seamless_band(view.width, view.height);
    ParamBlock block = block_for(plugin, params);

    Rendering r;
    try {
        run_interruptible([&](const std::atomic<bool> &cancel) {
            options.cancel = &cancel;
            r = render(*plugin, block, view, options);
        });
    } catch (const ResourceError &) {
        throw; // the system's shortage, not a bad argument: texhost.HostError
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
    const py::ssize_t h = r.height, w = r.width;
    py::object normal = py::none();
    if (options.normal_map)
        normal = owned_array(std::move(r.normal), {h, w, 3});
    return py::make_tuple(owned_array(std::move(r.value), {h, w}), normal);
}

void define_sampling(py::class_<Plugin, std::shared_ptr<Plugin>> &plugin_class)
{
    plugin_class
        .def("sample", &plugin_sample, py::arg("points"), py::arg("dxt") = py::none(),
             py::arg("dyt") = py::none(), py::arg("stype") = 0, py::arg("params") = py::none(),
             py::arg("threads") = 0, py::arg("host_entry") = false,
             "(intensity (N,), bump (N, 3)) float32 for (N, 3) points, one plug-in call each")
        .def("render", &plugin_render, py::arg("size"), py::arg("extent") = 4.0,
             py::arg("center") = std::vector<double>{0, 0, 0}, py::arg("stype") = 0,
             py::arg("params") = py::none(), py::arg("shape") = "plane",
             py::arg("footprint") = false, py::arg("tileable") = false, py::arg("threads") = 0, py::arg("bump_scale") = 1.0,
             py::arg("relief") = py::none(), py::arg("host_entry") = false,
             "(intensity (H, W), normal (H, W, 3) or None) float32, as texhost render");
}

} // namespace texhost_py
