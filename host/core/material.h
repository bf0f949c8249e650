// Materials: a base colour and an ordered list of layers, each a texture
// painted through a ramp (or in one colour) onto the channels a renderer
// uses: colour (albedo), bump, height and roughness. Every layer's samples
// of a band are taken first, then combined pixel by pixel, in layer order;
// docs/materials.md gives the formulas.
#pragma once

#include "core/colour.h"
#include "core/loader.h"
#include "core/mapping.h"
#include "core/ramp.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace texhost {

enum class BlendMode { mix, multiply, add, subtract, screen, overlay, lighten, darken };
const char *blend_name(BlendMode mode);
BlendMode parse_blend(const std::string &s, const std::string &what = "");
// The mode's result for the value below, a, and the layer's, b, before the
// layer's weight mixes it in.
double blend(BlendMode mode, double a, double b);

// The channels a layer paints.
enum LayerChannel : unsigned {
    channel_colour = 1,
    channel_bump = 2,
    channel_height = 4,
    channel_roughness = 8,
};
constexpr unsigned default_channels = channel_colour | channel_bump | channel_height;

// ---- as a recipe gives them

// A ramp named (built in, or a file where files may be read) or given whole.
struct RampChoice {
    std::string name;  // "" when given whole
    Ramp ramp;
};

// The texture of a layer: as a recipe's own texture fields.
struct TextureSpec {
    std::string plugin, subtype, preset, params_file;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> params;
    Mapping mapping;
};

struct LayerSpec {
    std::string name;                    // "" gets "layer N"
    std::optional<TextureSpec> texture;  // none: intensity 1 everywhere, no bump
    std::optional<RampChoice> ramp;      // neither ramp nor colour: the intensity as gray
    std::optional<Colour> colour;        // sRGB encoded
    BlendMode blend = BlendMode::mix;
    double factor = 1.0;
    std::string mask;                    // another layer's name
    bool mask_invert = false;
    unsigned channels = default_channels;
    double height[2] = {0, 1};           // the height at intensity 0 and 1
    double roughness[2] = {0, 1};        // the roughness at intensity 0 and 1
};

struct MaterialSpec {
    Colour base{{0.5, 0.5, 0.5, 1}};     // sRGB encoded
    double roughness = 0.8;  // matte
    double height = 0.0;
    std::vector<LayerSpec> layers;
};

// Reads "material"; throws HostError naming the field.
MaterialSpec material_from_json(const nlohmann::ordered_json &v, const std::string &field);
nlohmann::ordered_json material_to_json(const MaterialSpec &m);
// A ramp field: a name or file (a text) or a whole ramp (an object).
RampChoice ramp_choice_from_json(const nlohmann::ordered_json &v, const std::string &field);
nlohmann::ordered_json ramp_choice_to_json(const RampChoice &r);

// ---- composed

// A texture ready to sample: the plug-in described, its block composed.
struct ComposedTexture {
    std::shared_ptr<const PluginDescription> plugin;
    ParamBlock block;
    std::vector<int> changed;   // widgets set, to tell the plug-in
    int stype = 0;
    Mapping mapping;

    ComposedTexture(std::shared_ptr<const PluginDescription> p, ParamBlock b)
        : plugin(std::move(p)), block(std::move(b)) {}
    // The same samples: one plug-in, block, sub-type and mapping.
    bool same_samples(const ComposedTexture &o) const;
};

enum class Paint { ramp, colour, gray };

struct ComposedLayer {
    std::string name;
    std::optional<ComposedTexture> texture;
    Paint paint = Paint::gray;
    Ramp ramp;                  // with Paint::ramp: resolved
    Colour colour;              // with Paint::colour: sRGB encoded
    BlendMode blend = BlendMode::mix;
    double factor = 1.0;
    int mask = -1;              // the layer whose intensity masks this one, or -1
    bool mask_invert = false;
    unsigned channels = default_channels;
    double height[2] = {0, 1};
    double roughness[2] = {0, 1};
};

struct ComposedMaterial {
    Colour base{{0.5, 0.5, 0.5, 1}};
    double roughness = 0.8;  // matte
    double height = 0.0;
    std::vector<ComposedLayer> layers;
    bool from_recipe = false;   // a recipe's "material", not a texture's own ramp

    // The index of the layer `name`, or -1.
    int layer(const std::string &name) const;
    // The first layer with a texture (a material has at least one).
    const ComposedTexture &first_texture() const;
    // The composed material written out in full, every texture's parameters
    // and every ramp included: the "material" of the recipe a file carries.
    nlohmann::ordered_json to_json() const;
};

} // namespace texhost
