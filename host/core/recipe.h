// The recipe: one document that says completely what to render and which
// files to write. Every way in (the command line, the preview server, the
// Python module, the gallery) translates its input into a Recipe, and
// compose() turns a recipe into settings the renderer takes: the defaults,
// then the preset, then the parameter file, then the values the recipe
// lists. As JSON (recipe_to_json), a recipe is what files carry inside and
// what `texhost render --recipe` reads; docs/recipe.md describes the format.
#pragma once

#include "core/channels.h"
#include "core/loader.h"
#include "core/material.h"
#include "core/render.h"
#include "core/seamless.h"
#include "core/tile_grid.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace texhost {

// Recipes keep the order of their fields: parameters apply in the order given.
using Json = nlohmann::ordered_json;

constexpr int recipe_version = 1;

// What an output file holds.
enum class OutputKind {
    intensity, // the plug-in's intensity (the shaded intensity on sphere and terrain)
    normal,    // tangent-space normal map, RGB
    packed,    // the normal map in RGB and the intensity in A (or another packing)
    height,    // terrain: the height above the centre's z (PNG, R16: from -relief to relief);
               // plane: a material's height channel, gray, linear
    mask,      // the plug-in's intensity at each pixel's point, unshaded (for a layer's mask);
               // a material's: where a layer paints (its cover)
    // A material's channels (a texture without one is a material of one layer):
    albedo,    // RGBA colour: sRGB PNG, linear OpenEXR
    roughness, // gray, linear
    lit,       // the lit colour on the view's shape: sRGB PNG, linear OpenEXR
};
// GIF, MP4 and WebM are animations (texhost animate); PNG and OpenEXR
// animations are numbered sequences of files. R16: raw little-endian 16-bit
// samples, row by row from the top, no header.
enum class FileFormat { png, exr, gif, mp4, webm, r16 };
// Lossless, all of them (OpenEXR only).
enum class ExrCompression { none, zip, piz };

const char *kind_name(OutputKind kind);
const char *format_name(FileFormat format);
const char *compression_name(ExrCompression compression);
// By name; throw HostError listing the valid names, with `what` in front.
OutputKind parse_output_kind(const std::string &s, const std::string &what = "");
FileFormat parse_format(const std::string &s, const std::string &what = "");
ExrCompression parse_exr_compression(const std::string &s, const std::string &what = "");
// ".exr", ".gif", ".mp4", ".webm" in any case name those formats, ".r16" and
// ".raw" R16; anything else PNG.
FileFormat format_of_path(const std::string &path);

struct OutputSpec {
    std::string path;             // "" in the recipe a file carries: it names no place
    OutputKind kind = OutputKind::intensity;
    std::optional<FileFormat> format; // unset: from the path's extension
    int bits = 8;                 // PNG samples: 8 or 16 (normal maps: 8; height maps: 16)
    ExrCompression compression = ExrCompression::piz;
    std::string layer;            // mask: the layer whose intensity it is ("": the first)
    std::string packing;          // packed: a named packing ("": normal_height)
    NormalGreen green = NormalGreen::opengl; // normal maps and packings with one

    FileFormat file_format() const { return format ? *format : format_of_path(path); }
};

// How an animation moves through the texture: the view's centre goes
// around a circle (the loop closes exactly: frame `frames` is frame 0) or
// drifts along a straight line, its last frames joined to the frames
// before the first so that it loops too. docs/animation.md.
enum class MotionPath { circle, drift };
const char *motion_path_name(MotionPath path);
MotionPath parse_motion_path(const std::string &s, const std::string &what = "");

struct Animation {
    int frames = 48;
    double fps = 24;
    MotionPath path = MotionPath::circle;
    // circle: its radius in texture units (0: a quarter of the extent) and
    // the direction around z, in degrees, of the plane it lies in with z.
    double radius = 0;
    double angle = 0;
    // drift: the centre's step per frame (all 0: extent / frames along x and z),
    // and the frames at the end that blend into the start (0: a quarter).
    double step[3] = {0, 0, 0};
    int join = 0;
    SeamlessMethod join_method = SeamlessMethod::histogram;
    int frame = -1;               // 0 or more: that frame alone, as a still image
};

struct Recipe {
    int version = recipe_version;

    // The texture: a plug-in by library name ("pellosca"), display name or,
    // where the way in allows it, a path to the library; its sub-type by
    // name or index; a preset by name (or file); a parameter file; and
    // values by label, applied in this order over the defaults.
    std::string plugin;
    std::string subtype;          // "": the preset's, else the first
    std::string preset;
    std::string params_file;
    std::vector<std::pair<std::string, Json>> params; // label: number, bool or text
    Mapping mapping;              // where the texture sits in texture space
    std::optional<RampChoice> ramp; // the texture's colours (albedo, lit)

    // Or a material: layers of textures, each with its own plug-in; then
    // `plugin` and the fields above stay empty.
    std::optional<MaterialSpec> material;

    // The view. The shape is the preset's when unset, else the plane.
    std::optional<Shape> shape;
    int width = 256, height = 256;
    double center[3] = {0, 0, 0};
    double extent = 4.0;
    bool footprint = false;
    double relief = -1;           // terrain: height of the hills; below 0: extent / 4
    double bump_scale = 1.0;
    Camera camera = Camera::above; // terrain: from above or oblique
    // Only this part of the image, [x, y, width, height] in its pixels:
    // the same pixels the whole image has there.
    std::optional<std::array<int, 4>> window;
    std::string heightmap;        // terrain: a height map (PNG or OpenEXR) instead of the hills

    // Options.
    bool tileable = false;
    int threads = 0;              // 0: every core; never changes a pixel
    bool host_entry = false;      // through plugin_tex_doit and `result`, one thread

    // Tileable images: how the border joins the opposite edge and how wide
    // it is. Unset: the plug-in's kind of texture decides (default_seamless_method).
    std::optional<SeamlessMethod> seamless_method;
    int seamless_band = 0;            // pixels; 0: default_seamless_band

    // Set for an animation (texhost animate).
    std::optional<Animation> animation;

    std::vector<OutputSpec> outputs;

    // A tile grid: the image (of the grid's size) built as tiles (output/tiles.h).
    std::optional<TileGrid> tiles;
};

// Reads a recipe; throws HostError naming the field ("view.size: ...").
// Relative paths in it stay as they are (see rebase_paths).
Recipe recipe_from_json(const Json &doc);
Recipe recipe_from_text(const std::string &text, const std::string &origin);
Recipe read_recipe_file(const std::string &path);
// The recipe as JSON: every field that differs from its default, and the
// version, plugin and outputs always.
Json recipe_to_json(const Recipe &recipe);
// Relative file names of a recipe read from `folder` made relative to the
// current folder instead (a recipe file names its files from where it is).
void rebase_paths(Recipe &recipe, const std::string &folder);

// Where a way in finds the plug-ins a recipe names.
class PluginSource {
public:
    virtual ~PluginSource() = default;
    // The plug-in `name` stands for; throws HostError when there is none.
    virtual std::shared_ptr<const PluginDescription> describe(const std::string &name) = 0;
};

// The limits a way in sets on what it renders.
struct RenderLimits {
    int max_side = 32768;
    long long max_pixels = 32768LL * 32768;
    bool files = true;            // may read parameter and preset files, and write outputs
    bool outputs_need_paths = true;
};

// A recipe with everything resolved: what the renderer and the writers take.
struct Composed {
    std::shared_ptr<const PluginDescription> plugin;
    ParamBlock block;
    std::vector<int> changed;     // widgets the recipe set, in order (to tell the plug-in)
    View view;
    RenderOptions options;        // stype, threads, tileable, bump scale, host entry
    std::vector<OutputSpec> outputs; // formats resolved
    // A material's layers, when the recipe has a material or a ramp, or an
    // output needs colour; then `plugin` and `block` are its first texture's.
    std::optional<ComposedMaterial> material;
    std::optional<Animation> animation; // defaults resolved for the view

    explicit Composed(std::shared_ptr<const PluginDescription> p)
        : plugin(std::move(p)), block(*plugin) {}
};

// Checks and composes a recipe. Every error is one HostError line that
// names the recipe field it concerns.
Composed compose(const Recipe &recipe, PluginSource &plugins, const RenderLimits &limits);

// Tells the plug-in about every widget the recipe changed, as a host does
// when the user sets one (plugin_but_changed). Plug-in code: call it only
// where plug-ins run.
void notify_changes(const Plugin &plugin, const Composed &composed);

// The plug-ins of a folder, loaded on first use and kept loaded: the
// PluginSource of the command line and the Python module. A name is a
// library name or a display name; a path to a library only when
// `allow_paths` (a path is anything with a '/' or ending in ".so").
class PluginFolder : public PluginSource {
public:
    PluginFolder(std::string dir, bool allow_paths) : dir_(std::move(dir)), allow_paths_(allow_paths) {}
    std::shared_ptr<const PluginDescription> describe(const std::string &name) override;
    // The loaded plug-in a description of this folder belongs to.
    std::shared_ptr<Plugin> open(const std::string &name);
    // The loaded plug-in whose description this folder gave.
    std::shared_ptr<Plugin> loaded(const PluginDescription &description);
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    bool allow_paths_;
    std::vector<std::shared_ptr<Plugin>> loaded_;
};

// The recipe a written file carries: the composed settings written out in
// full (every parameter, the resolved view) with the one output that file
// is, without its path, so that rendering it again gives the same bytes.
Json file_recipe(const Composed &composed, size_t output);
// Every parameter of a block by its key, floats as the shortest decimal that
// reads back to the same float.
Json params_in_full(const ParamBlock &block);
// The material of a recipe composed (core/material_compose.cpp): its
// layers' textures composed as a recipe's texture is, ramps resolved, masks
// found; errors name the field ("material.layers[1].mask: ...").
ComposedMaterial compose_material(const MaterialSpec &spec, PluginSource &plugins,
                                  const RenderLimits &limits);
// Whether a recipe's outputs on `shape` need the material path (colour or
// its channels; a height on the plane).
bool needs_material(const Recipe &recipe, Shape shape);
// Checks what an output asks of the material (its mask layer, its channels);
// `field` names the output.
void check_material_output(OutputSpec &output, const std::string &field, const Composed &composed);
// The one-layer material of a recipe's own texture and ramp.
ComposedMaterial texture_material(const Recipe &recipe, const Composed &composed,
                                  const RenderLimits &limits);
std::string file_recipe_text(const Composed &composed, size_t output);
// An output's mask layer, packing and green convention where set, into its JSON.
void output_extras_json(const OutputSpec &output, Json &j);

} // namespace texhost
