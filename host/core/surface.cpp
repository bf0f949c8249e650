// Where a pixel meets the shape it is seen on, and the light on it.
#include "core/render.h"

#include "core/camera.h"
#include "core/values.h"

#include <algorithm>
#include <cmath>

namespace texhost {

namespace {

constexpr double two_pi = 6.283185307179586;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void normalize(double v[3])
{
    double l = std::sqrt(dot(v, v));
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}

double pixel_size(const View &v) { return v.extent / std::max(v.image_width(), v.image_height()); }

// Texture-space x, y of a pixel centre on the plane and the terrain; column
// and row of the whole image.
void plane_xy(const View &v, int column, int row, double &x, double &y)
{
    double ps = pixel_size(v);
    x = v.center[0] + (column + 0.5 - v.image_width() * 0.5) * ps;
    y = v.center[1] + (v.image_height() * 0.5 - row - 0.5) * ps;
}

// The sphere's radius in pixels: it fills the shorter side.
double sphere_radius_px(const View &v) { return 0.5 * std::min(v.image_width(), v.image_height()); }

// A height map's height at image pixel (column, row) and its slopes from
// the neighbours (central differences, one-sided at the map's edges; rows
// go down, y up).
double map_height(const View &v, int column, int row, double &dhdx, double &dhdy)
{
    const HeightField &f = *v.heights;
    const double ps = pixel_size(v);
    const int l = std::max(column - 1, 0), r = std::min(column + 1, f.map_width - 1);
    const int u = std::max(row - 1, 0), d = std::min(row + 1, f.map_height - 1);
    dhdx = r > l ? ((double)f.at(r, row) - f.at(l, row)) / ((r - l) * ps) : 0.0;
    dhdy = d > u ? ((double)f.at(column, u) - f.at(column, d)) / ((d - u) * ps) : 0.0;
    return f.at(column, row);
}

} // namespace

const double light_direction[3] = {-0.4242640687119285, 0.4242640687119285, 0.8};

namespace {
const NamedValue<Shape> shapes[] = {
    {Shape::plane, "plane"}, {Shape::sphere, "sphere"}, {Shape::terrain, "terrain"}};
} // namespace

const char *shape_name(Shape shape) { return name_of(shapes, shape); }

Shape parse_shape(const std::string &s, const std::string &what)
{
    return parse_named(shapes, s, "shape", what);
}

namespace {
const NamedValue<Camera> cameras[] = {{Camera::above, "above"}, {Camera::oblique, "oblique"}};
} // namespace

const char *camera_name(Camera camera) { return name_of(cameras, camera); }

Camera parse_camera(const std::string &s, const std::string &what)
{
    return parse_named(cameras, s, "camera", what);
}

double terrain_relief(const View &v) { return v.relief < 0 ? v.extent * 0.25 : v.relief; }

double terrain_height(const View &v, double x, double y, double *dhdx, double *dhdy)
{
    // A few gentle waves across the view: heights within about ±relief,
    // slopes from flat to steep, the same for every plug-in.
    double a = terrain_relief(v);
    double u = (x - v.center[0]) / v.extent, w = (y - v.center[1]) / v.extent;
    double p = two_pi * (1.1 * u + 0.15), q = two_pi * (0.9 * w - 0.1);
    double r = two_pi * (2.3 * u + 1.7 * w), s = two_pi * (3.1 * w - 1.3 * u);
    double h = 0.6 * std::sin(p) * std::cos(q) + 0.3 * std::sin(r) + 0.1 * std::cos(s);
    double k = a * two_pi / v.extent;
    if (dhdx)
        *dhdx = k * (0.66 * std::cos(p) * std::cos(q) + 0.69 * std::cos(r) + 0.13 * std::sin(s));
    if (dhdy)
        *dhdy = k * (-0.54 * std::sin(p) * std::sin(q) + 0.51 * std::cos(r) - 0.31 * std::sin(s));
    return a * h;
}


namespace {

SurfacePoint plane_point(const View &v, int column, int row)
{
    SurfacePoint sp;
    double x, y;
    plane_xy(v, column, row, x, y);
    sp.hit = true;
    sp.texvec[0] = (float)x;
    sp.texvec[1] = (float)y;
    sp.texvec[2] = (float)v.center[2];
    if (v.footprint) {
        const double ps = pixel_size(v);
        sp.has_footprint = true;
        sp.dxt[0] = (float)ps;
        sp.dyt[1] = (float)ps;
    }
    return sp;
}

SurfacePoint sphere_point(const View &v, int column, int row)
{
    SurfacePoint sp;
    double rpx = sphere_radius_px(v);
    double sx = (column + 0.5 - v.image_width() * 0.5) / rpx;
    double sy = (v.image_height() * 0.5 - row - 0.5) / rpx;
    double d2 = sx * sx + sy * sy;
    if (d2 >= 1.0)
        return sp;
    double nz = std::sqrt(1.0 - d2);
    double radius = v.extent * 0.5, step = radius / rpx;
    sp.hit = true;
    sp.normal[0] = sx;
    sp.normal[1] = sy;
    sp.normal[2] = nz;
    for (int k = 0; k < 3; k++)
        sp.texvec[k] = (float)(v.center[k] + radius * sp.normal[k]);
    // One pixel to the right and one up, carried onto the sphere: the
    // derivatives of the surface point along the screen axes, both in
    // the tangent plane, and (1, 0, -sx/nz) x (0, 1, -sy/nz) = N / nz.
    sp.has_footprint = true;
    sp.dxt[0] = (float)step;
    sp.dxt[2] = (float)(-step * sx / nz);
    sp.dyt[1] = (float)step;
    sp.dyt[2] = (float)(-step * sy / nz);
    return sp;
}

SurfacePoint terrain_point(const View &v, int column, int row)
{
    SurfacePoint sp;
    const double ps = pixel_size(v);
    double x, y, hx, hy;
    plane_xy(v, column, row, x, y);
    double h = v.heights ? map_height(v, column, row, hx, hy) : terrain_height(v, x, y, &hx, &hy);
    sp.hit = true;
    sp.texvec[0] = (float)x;
    sp.texvec[1] = (float)y;
    sp.texvec[2] = (float)(v.center[2] + h);
    sp.height = h;
    // The surface's steps for one pixel along x and along y; their cross
    // product (-hx, -hy, 1) points up, out of the ground.
    sp.has_footprint = true;
    sp.dxt[0] = (float)ps;
    sp.dxt[2] = (float)(hx * ps);
    sp.dyt[1] = (float)ps;
    sp.dyt[2] = (float)(hy * ps);
    sp.normal[0] = -hx;
    sp.normal[1] = -hy;
    sp.normal[2] = 1.0;
    normalize(sp.normal);
    return sp;
}

} // namespace

SurfacePoint surface_point(const View &v, int column, int row)
{
    if (v.shape == Shape::terrain && v.camera == Camera::oblique)
        return oblique_terrain_point(v, column, row);
    column += v.grid_x;
    row += v.grid_y;
    switch (v.shape) {
    case Shape::plane:
        return plane_point(v, column, row);
    case Shape::sphere:
        return sphere_point(v, column, row);
    case Shape::terrain:
        return terrain_point(v, column, row);
    }
    return SurfacePoint();
}

void perturbed_normal(const double n[3], const float bump[3], double scale, double out[3])
{
    double b[3] = {bump[0] * scale, bump[1] * scale, bump[2] * scale};
    double along = dot(b, n);
    for (int k = 0; k < 3; k++)
        out[k] = n[k] - (b[k] - along * n[k]);
    normalize(out);
}

double diffuse(const double n[3])
{
    double l = dot(n, light_direction);
    return ambient_light + (1.0 - ambient_light) * (l > 0 ? l : 0.0);
}

} // namespace texhost
