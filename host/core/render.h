// Rendering a texture through a loaded plug-in: a flat slice of texture
// space, a lit sphere or a lit height field, optionally with a tangent-space
// normal map baked from the bump vector; rows are shared among threads.
#pragma once

#include "core/heightfield.h"
#include "core/loader.h"
#include "core/mapping.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace texhost {

enum class Shape { plane, sphere, terrain };
const char *shape_name(Shape shape);
// "plane", "sphere" or "terrain"; throws HostError otherwise, with `what` in front.
Shape parse_shape(const std::string &s, const std::string &what = "");

// Where the terrain is seen from: straight above (the image is the map), or
// obliquely from the south, so that its relief reads (core/camera.h).
enum class Camera { above, oblique };
const char *camera_name(Camera camera);
Camera parse_camera(const std::string &s, const std::string &what = "");

// What is seen and how it maps to texture space.
struct View {
    int width = 256, height = 256;
    double extent = 4.0;             // texture-space width of the square (plane, terrain)
                                     // or diameter of the sphere
    double center[3] = {0, 0, 0};    // texture-space point at the image centre
    Shape shape = Shape::plane;
    bool footprint = false;          // plane: pass the pixel's size as dxt, dyt
    double relief = -1;              // terrain: amplitude of the hills; below 0: extent / 4
    Camera camera = Camera::above;   // terrain only

    // The view as a window of a larger image: its pixel (column, row) is
    // pixel (grid_x + column, grid_y + row) of an image grid_width x
    // grid_height (0: the view's own size), sampled exactly where that
    // image samples it, so a window is the matching crop to the bit.
    int grid_x = 0, grid_y = 0, grid_width = 0, grid_height = 0;
    int image_width() const { return grid_width > 0 ? grid_width : width; }
    int image_height() const { return grid_height > 0 ? grid_height : height; }

    // Terrain: a height map (PNG or OpenEXR) instead of the built-in hills,
    // and its part this view needs once read (output/heightmap.h).
    std::string heightmap;
    std::shared_ptr<const HeightField> heights;
};

// One pixel's sample: where it hits the surface and what the plug-in gets.
struct SurfacePoint {
    bool hit = false;                // false outside the sphere
    float texvec[3] = {0, 0, 0};
    bool has_footprint = false;
    float dxt[3] = {0, 0, 0}, dyt[3] = {0, 0, 0};
    double normal[3] = {0, 0, 1};    // unit surface normal, towards the viewer
    double eye[3] = {0, 0, 1};       // unit direction from the point to the viewer
    double height = 0;               // terrain: height above the centre's z
};

// The sample of pixel (column, row), row 0 at the top. Plane and terrain look
// down the z axis with x to the right and y up; the sphere is seen from +z.
// Pixel (c, r) of a W x H image samples plane and terrain at
//   x = cx + (c + 0.5 - W/2) p,  y = cy + (H/2 - r - 0.5) p,  p = extent / max(W, H)
// (c, r, W, H those of the whole image when the view is a window of one).
// Sphere and terrain always carry a footprint: the pixel's extent along the
// surface's two tangent directions, ordered so that dxt x dyt points outwards.
SurfacePoint surface_point(const View &view, int column, int row);

// The terrain's height above center z at (x, y), and its slope.
double terrain_height(const View &view, double x, double y, double *dhdx, double *dhdy);
// The terrain's relief: view.relief, or extent / 4 when that is below 0.
double terrain_relief(const View &view);

// Direction towards the light of the shaded previews, unit length.
extern const double light_direction[3];
constexpr double ambient_light = 0.15;

// The surface normal tilted by the bump vector: its part across the normal is
// taken off, so the surface rises where the intensity grows.
void perturbed_normal(const double normal[3], const float bump[3], double scale, double out[3]);
// Lambert shading with the ambient floor, for a unit normal.
double diffuse(const double normal[3]);

// Thrown by render when options.cancel became true; the render stops within a row.
class RenderCancelled : public HostError {
public:
    RenderCancelled();
};

// How a tileable image continues into itself (docs/seamless.md): today's
// four-point blend over the whole image, or a plain image whose border band
// is joined to the texture beyond the opposite edge by a variance-preserving
// blend, a histogram-preserving blend or a minimum-error cut.
enum class SeamlessMethod { linear, variance, histogram, cut };
const char *seamless_method_name(SeamlessMethod method);
SeamlessMethod parse_seamless_method(const std::string &s, const std::string &what = "");

struct RenderOptions {
    int stype = 0;
    int threads = 0;           // 0: every core
    bool normal_map = false;   // plane only
    bool host_entry = false;   // use plugin_tex_doit and `result` even if plugin_tex_doit_r exists
    double bump_scale = 1.0;   // strength of the bump vector in shading and normal maps
    bool bump = false;         // keep the bump vector per pixel (Rendering::bump)
    bool heights = false;      // terrain: keep the height per pixel (Rendering::heights)
    bool mask = false;         // keep the unshaded intensity per pixel (Rendering::mask)
    // Called now and then with the rows done so far, from any render thread.
    std::function<void(int done, int total)> progress;
    const std::atomic<bool> *cancel = nullptr; // checked at least once per row
    // Plane only: the image repeats without a seam when laid edge to edge.
    // Every pixel mixes the texture at its own point and at the points one
    // image width to the left, one image height up and both, with weights
    // that go linearly across the image (see tileable_weights).
    bool tileable = false;
    SeamlessMethod seamless_method = SeamlessMethod::linear;
    int seamless_band = 0;         // the joined border's width in pixels, for every method but linear
    // Where the texture sits in texture space: applied to the texture
    // coordinate and the footprint before the call, and back to the bump
    // vector after it; the identity passes them on untouched.
    Mapping mapping;
    // Sphere and terrain: the plug-in's intensity in `value`, not shaded.
    bool unshaded = false;
    // The surface points of the rows rendered, row-major, when the caller
    // has them already (several textures on one view); else computed.
    const SurfacePoint *points = nullptr;
};

struct Rendering {
    int width = 0, height = 0;
    // Per pixel: the plug-in's intensity (plane; the bits of `result` element
    // 0, which lies in [0, 1]; anything outside is clipped, NaN reads as 0),
    // or the shaded intensity (sphere, terrain).
    std::vector<float> value;
    std::vector<float> normal; // with normal_map: tangent-space x, y, z per pixel
    std::vector<float> bump;   // with bump: `result` elements 5 to 7 per pixel (0 without them)
    std::vector<float> heights; // with heights (terrain): height above centre z per pixel
    // With mask: the plug-in's intensity, unshaded (mask_layers 1); of a
    // material, each layer's cover (mask_layers of them) per pixel.
    std::vector<float> mask;
    int mask_layers = 0;
    // A material's channels (core/material.h), each where an output needs it:
    std::vector<float> albedo;    // linear red, green, blue and alpha
    std::vector<float> heightmap; // the material's height, 0 to 1
    std::vector<float> roughness; // 0 to 1
    std::vector<float> lit;       // the lit colour, linear red, green, blue
    int threads = 1;
    long samples = 0;          // plug-in calls made
    double seconds = 0;

    // Every per-pixel plane that holds data, with its components per pixel:
    // what code that treats all channels alike (joins, crops) walks over.
    template <class F> void for_each_plane(F f)
    {
        for (auto plane : {std::make_pair(&value, 1), std::make_pair(&normal, 3),
                           std::make_pair(&bump, 3), std::make_pair(&heights, 1),
                           std::make_pair(&mask, mask_layers), std::make_pair(&albedo, 4),
                           std::make_pair(&heightmap, 1), std::make_pair(&roughness, 1),
                           std::make_pair(&lit, 3)})
            if (!plane.first->empty())
                f(*plane.first, plane.second);
    }
};

// Throws HostError for a view or option that cannot be rendered, and
// RenderCancelled when options.cancel becomes true.
Rendering render(const Plugin &plugin, const ParamBlock &block, const View &view,
                 const RenderOptions &options);

// Throws HostError when the view or options cannot be rendered at all, or
// when a side exceeds `max_side` or the image `max_pixels`.
void check_renderable(const Plugin &plugin, const View &view, const RenderOptions &options,
                      int max_side, long long max_pixels);

// Renders rows first_row .. first_row + band.height - 1 of the view into
// `band` (band.width must be view.width; the buffers are resized), with the
// same values the whole image has there. options.progress receives the rows
// of this band done. Stops with RenderCancelled when options.cancel or
// `stop` becomes true. Does not check the view: see check_renderable.
void render_band(const Plugin &plugin, const ParamBlock &block, const View &view,
                 const RenderOptions &options, int first_row, Rendering &band,
                 const std::atomic<bool> *stop = nullptr);

// As render_band for the band.width x band.height pixels from (first_col,
// first_row) on, which may lie outside the image: the texture beyond its
// edges. With a tileable method other than linear, both give the plain
// pixels; the border is joined afterwards (SeamlessJoin in core/seamless.h).
void render_region(const Plugin &plugin, const ParamBlock &block, const View &view,
                   const RenderOptions &options, int first_col, int first_row, Rendering &band,
                   const std::atomic<bool> *stop = nullptr);

// What renders the plain pixels of a region of a view, as render_region
// does: one texture's plug-in and block, or a material's layers
// (core/material_render.h). Tiles and frames render through it.
using RegionRenderer =
    std::function<void(const View &view, const RenderOptions &options, int first_col,
                       int first_row, Rendering &band, const std::atomic<bool> *stop)>;
RegionRenderer texture_region(const Plugin &plugin, const ParamBlock &block);

// Rows of a band for images `width` pixels wide: about a million pixels, so
// that a streamed image holds little memory and every band keeps all cores busy.
inline int band_rows_for(int width) { return width >= (1 << 20) ? 1 : (1 << 20) / width; }

// The weights of a tileable image's four points for pixel (column, row):
// the pixel's own point, one width to the left (x - W), one height up the
// image (texture y + H) and both. They go linearly from the top left corner,
// where the pixel's own point has nearly all the weight, to the bottom right,
// where the point shifted both ways has it, so that the last column flows
// into the first and the last row into the first.
void tileable_weights(int width, int height, int column, int row, double weights[4]);

// Largest image side and pixel count accepted.
constexpr int max_image_side = 16384;
constexpr long max_image_pixels = 64L * 1024 * 1024;

} // namespace texhost
