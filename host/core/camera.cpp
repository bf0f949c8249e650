#include "core/camera.h"

#include <algorithm>
#include <cmath>

namespace texhost {

namespace {

constexpr int max_steps = 256;

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

SurfacePoint oblique_terrain_point(const View &v, int column, int row)
{
    const double e = oblique_elevation_degrees * (3.141592653589793 / 180.0);
    const double ce = std::cos(e), se = std::sin(e);
    const double d[3] = {0, ce, -se};            // along the ray
    const double up[3] = {0, se, ce};            // the image's up, across the ray
    // Column and row of the whole image when the view is a window of one.
    column += v.grid_x;
    row += v.grid_y;
    const int W = v.image_width(), H = v.image_height();
    const double ps = v.extent / std::max(W, H);
    const double sx = (column + 0.5 - W * 0.5) * ps, sy = (H * 0.5 - row - 0.5) * ps;
    const double a = v.relief < 0 ? v.extent * 0.25 : v.relief;

    // The ray through the pixel, from where it is level with the highest
    // ground. Steps never pass the ground: the gap above it divided by the
    // ray's descent plus the steepest slope the hills have along y.
    const double o[3] = {v.center[0] + sx, v.center[1] + sy * up[1], v.center[2] + sy * up[2]};
    const double steepest = a * 2 * 3.141592653589793 / v.extent * 1.36;
    double t = (sy * ce - a) / se;
    double x = o[0], y = 0, h = 0, gap = 0;
    for (int i = 0; i < max_steps; i++) {
        y = o[1] + t * d[1];
        h = terrain_height(v, x, y, nullptr, nullptr);
        gap = o[2] + t * d[2] - v.center[2] - h;
        if (gap <= 1e-4 * ps)
            break;
        // Horizontal advance gap / (tan e + steepest), as a distance along the ray.
        t += gap / (se / ce + steepest) / ce;
    }
    double hx, hy;
    h = terrain_height(v, x, y, &hx, &hy);

    SurfacePoint sp;
    sp.hit = true;
    sp.texvec[0] = (float)x;
    sp.texvec[1] = (float)y;
    sp.texvec[2] = (float)(v.center[2] + h);
    sp.height = h;
    double n[3] = {-hx, -hy, 1.0};
    const double len = std::sqrt(dot3(n, n));
    for (double &c : n)
        c /= len;
    std::copy(n, n + 3, sp.normal);
    for (int k = 0; k < 3; k++)
        sp.eye[k] = -d[k];
    // The pixel's two sides on the screen carried along the ray onto the
    // ground's tangent plane; at grazing angles no more than twenty pixels
    // deep. (1, 0, 0) x up = -d, so dxt x dyt points out of the ground.
    const double nd = std::min(dot3(n, d), -0.05);
    const double right[3] = {1, 0, 0};
    for (int k = 0; k < 3; k++) {
        sp.dxt[k] = (float)(ps * (right[k] - d[k] * dot3(n, right) / nd));
        sp.dyt[k] = (float)(ps * (up[k] - d[k] * dot3(n, up) / nd));
    }
    sp.has_footprint = true;
    return sp;
}

} // namespace texhost
