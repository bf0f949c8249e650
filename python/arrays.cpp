// Arguments from Python checked and converted, and the host's images:
// quantisation, normal-map texels and PNG files.
#include "module.h"

#include "core/parallel.h"
#include "output/pixels.h"
#include "output/png.h"

#include <algorithm>

namespace texhost_py {

using namespace texhost;

int threads_arg(int threads)
{
    if (threads < 0 || threads > max_threads)
        throw py::value_error("threads is 0 (every core) or a count from 1 to " +
                              std::to_string(max_threads) + ", not " + std::to_string(threads));
    return thread_count(threads);
}

// A sub-type by index or by name (case-insensitive).
int stype_arg(const Plugin &plugin, py::handle stype)
{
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
static py::array_t<T, py::array::c_style | py::array::forcecast> real_array(py::handle obj,
                                                                      const std::string &what)
{
    py::array a = py::module_::import("numpy").attr("asarray")(obj);
    char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(what + " must hold real numbers, not " + dtype_text(a));
    // Converted by NumPy itself, so that its own errors come through as they
    // are: running out of memory for the copy is a MemoryError, never the
    // TypeError of a failed conversion.
    py::array c = py::module_::import("numpy").attr("ascontiguousarray")(a, py::dtype::of<T>());
    auto converted = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(c);
    if (!converted)
        throw py::type_error(what + " cannot be converted from " + dtype_text(a));
    return converted;
}

FloatArray float32_array(py::handle obj, const std::string &what)
{
    return real_array<float>(obj, what);
}

DoubleArray float64_array(py::handle obj, const std::string &what)
{
    return real_array<double>(obj, what);
}

// Points: an (N, 3) array. With `one_allowed`, a single 3-vector stands for
// the same vector at every point.
FloatArray vectors_arg(py::handle obj, const std::string &what, bool one_allowed)
{
    FloatArray a = float32_array(obj, what);
    bool one = one_allowed && a.ndim() == 1 && a.shape(0) == 3;
    if (!one && !(a.ndim() == 2 && a.shape(1) == 3))
        throw py::value_error(what + " must be an (N, 3) array" +
                              std::string(one_allowed ? " or one 3-vector" : "") + ", not shape " +
                              shape_text(a));
    return a;
}

// Intensities to the 8-bit or 16-bit levels texhost render writes.
static py::array quantize(py::handle image, int bits)
{
    if (bits != 8 && bits != 16)
        throw py::value_error("bits is 8 or 16, not " + std::to_string(bits));
    DoubleArray v = float64_array(image, "image");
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
static py::array_t<uint8_t> encode_normal_map(py::handle normal)
{
    FloatArray a = float32_array(normal, "normal");
    if (a.ndim() < 1 || a.shape(a.ndim() - 1) != 3)
        throw py::value_error("normal must be an array of 3-vectors (last axis 3), not shape " +
                              shape_text(a));
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    std::vector<uint8_t> rgb = encode_normals(std::vector<float>(a.data(), a.data() + a.size()));
    py::array_t<uint8_t> out(shape);
    std::copy(rgb.begin(), rgb.end(), out.mutable_data());
    return out;
}

template <typename T> static std::vector<T> pixel_vector(const py::array &a)
{
    auto c = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    return std::vector<T>(c.data(), c.data() + c.size());
}

// uint8 (H, W): 8-bit gray; uint16 (H, W): 16-bit gray; uint8 (H, W, 3): RGB.
static void write_png(py::handle path_arg, py::array pixels)
{
    const std::string path = path_text(path_arg);
    const bool rgb = pixels.ndim() == 3 && pixels.shape(2) == 3;
    if (pixels.ndim() != 2 && !rgb)
        throw py::value_error("write_png takes an (H, W) or (H, W, 3) array, not shape " +
                              shape_text(pixels));
    if (pixels.shape(0) < 1 || pixels.shape(1) < 1 || pixels.shape(0) > max_image_side ||
        pixels.shape(1) > max_image_side)
        throw py::value_error("image shape " + shape_text(pixels) + " is not allowed (1 to " +
                              std::to_string(max_image_side) + " pixels a side)");
    const int h = (int)pixels.shape(0), w = (int)pixels.shape(1);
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

void define_images(py::module_ &m)
{
    m.def("quantize", &quantize, py::arg("image"), py::arg("bits") = 8,
          "intensities in [0, 1] to the uint8 or uint16 levels texhost render writes");
    m.def("encode_normal_map", &encode_normal_map, py::arg("normal"),
          "normals to the uint8 RGB texels texhost render writes");
    m.def("write_png", &write_png, py::arg("path"), py::arg("pixels"),
          "writes uint8 gray, uint16 gray or uint8 RGB pixels as texhost render does");
}

} // namespace texhost_py
