// A recipe's material composed: each layer's texture as a recipe's own
// texture is (defaults, preset, parameter file, values), ramps resolved,
// masks found. And back: the material a file carries, written out in full.
#include "core/recipe.h"

#include <set>

namespace texhost {

namespace {

// Returns step's value; a HostError's message gets field and a dot in front, so "blend: …" becomes
// "material.layers[0].blend: …". Other exceptions pass through untouched.
template <class F> auto at_field(const std::string &field, F step) -> decltype(step())
{
    try {
        return step();
    } catch (const HostError &e) {
        throw HostError(field + "." + e.what());
    }
}

// Wraps the texture fields in a temporary Recipe and runs the ordinary compose on it, so a layer's
// texture gets the same defaults, preset, parameter file and values as a recipe's own texture.
ComposedTexture compose_texture(const TextureSpec &t, PluginSource &plugins,
                                const RenderLimits &limits)
{
    Recipe r;
    r.plugin = t.plugin;
    r.subtype = t.subtype;
    r.preset = t.preset;
    r.params_file = t.params_file;
    r.params = t.params;
    RenderLimits just_the_texture = limits;
    // The temporary recipe sets no outputs of its own, so the requirement for output paths is
    // switched off for it.
    just_the_texture.outputs_need_paths = false;
    Composed c = compose(r, plugins, just_the_texture);
    ComposedTexture out(c.plugin, c.block);
    out.changed = c.changed;
    out.stype = c.options.stype;
    // The mapping comes from the spec because the temporary recipe never receives it.
    out.mapping = t.mapping;
    return out;
}

// A ramp takes precedence over a colour; a named ramp is looked up by ramp_by_name, with files
// saying whether files may be read, and a whole ramp is copied.
void paint_of(const std::optional<RampChoice> &ramp, const std::optional<Colour> &colour,
              bool files, ComposedLayer &l)
{
    if (ramp) {
        l.paint = Paint::ramp;
        l.ramp = ramp->name.empty() ? ramp->ramp : ramp_by_name(ramp->name, files);
    } else if (colour) {
        l.paint = Paint::colour;
        l.colour = *colour;
    } else {
        l.paint = Paint::gray;
    }
}

// Unlike material_to_json this writes every field, defaults included; the mask is written as the
// masking layer's name, looked up in all by index.
Json layer_json(const ComposedLayer &l, const std::vector<ComposedLayer> &all)
{
    Json j;
    j["name"] = l.name;
    if (l.texture) {
        const PluginDescription &p = *l.texture->plugin;
        j["plugin"] = p.id;
        // A sub-type is written only for plug-ins that list sub-types.
        if (!p.subtypes.empty())
            j["subtype"] = p.subtype_name(l.texture->stype);
        j["params"] = params_in_full(l.texture->block);
        if (!l.texture->mapping.identity())
            j["mapping"] = mapping_to_json(l.texture->mapping);
    }
    if (l.paint == Paint::ramp)
        j["ramp"] = ramp_to_json(l.ramp);
    else if (l.paint == Paint::colour)
        j["color"] = colour_to_json(l.colour);
    j["blend"] = blend_name(l.blend);
    j["factor"] = l.factor;
    if (l.mask >= 0)
        j["mask"] = Json{{"layer", all[(size_t)l.mask].name}, {"invert", l.mask_invert}};
    Json channels = Json::array();
    // Same order and names as channel_names in material.cpp.
    for (auto c : {std::make_pair(channel_colour, "color"), std::make_pair(channel_bump, "bump"),
                   std::make_pair(channel_height, "height"),
                   std::make_pair(channel_roughness, "roughness")})
        if (l.channels & c.first)
            channels.push_back(c.second);
    j["channels"] = channels;
    j["height"] = {l.height[0], l.height[1]};
    j["roughness"] = {l.roughness[0], l.roughness[1]};
    return j;
}

} // namespace

// Works in two passes: the first builds every layer and its name, so the second can resolve masks,
// including masks naming a later layer.
ComposedMaterial compose_material(const MaterialSpec &spec, PluginSource &plugins,
                                  const RenderLimits &limits)
{
    ComposedMaterial m;
    m.from_recipe = true;
    m.base = spec.base;
    m.roughness = spec.roughness;
    m.height = spec.height;
    std::set<std::string> names;
    for (size_t i = 0; i < spec.layers.size(); i++) {
        const LayerSpec &s = spec.layers[i];
        const std::string f = "material.layers[" + std::to_string(i) + "]";
        ComposedLayer l;
        // Unnamed layers get 1-based names; an explicit "layer 2" can collide with such a name and
        // is then reported as naming two layers.
        l.name = s.name.empty() ? "layer " + std::to_string(i + 1) : s.name;
        if (!names.insert(l.name).second)
            throw HostError(f + ".name: \"" + l.name + "\" names two layers");
        if (s.texture)
            l.texture = at_field(f, [&] { return compose_texture(*s.texture, plugins, limits); });
        // at_field needs a value to return, hence the 0; the inner catch adds "ramp: " and
        // at_field the layer path, giving "material.layers[1].ramp: …".
        at_field(f, [&] {
            try {
                paint_of(s.ramp, s.colour, limits.files, l);
            } catch (const HostError &e) {
                throw HostError(std::string("ramp: ") + e.what());
            }
            return 0;
        });
        l.blend = s.blend;
        l.factor = s.factor;
        l.mask_invert = s.mask_invert;
        l.channels = s.channels;
        std::copy(s.height, s.height + 2, l.height);
        std::copy(s.roughness, s.roughness + 2, l.roughness);
        m.layers.push_back(std::move(l));
    }
    // The same indices serve both lists, since the first pass pushed one composed layer for each
    // spec layer.
    for (size_t i = 0; i < spec.layers.size(); i++) {
        const std::string &mask = spec.layers[i].mask;
        if (mask.empty())
            continue;
        const std::string f = "material.layers[" + std::to_string(i) + "].mask";
        int k = m.layer(mask);
        if (k < 0) {
            std::string list;
            for (const ComposedLayer &l : m.layers)
                list += (list.empty() ? "\"" : ", \"") + l.name + "\"";
            throw HostError(f + ": no layer \"" + mask + "\"; layers: " + list);
        }
        if (k == (int)i)
            throw HostError(f + ": a layer cannot mask itself");
        m.layers[i].mask = k;
    }
    // At least one textured layer is required, which first_texture relies on.
    bool textured = false;
    for (const ComposedLayer &l : m.layers)
        textured = textured || l.texture;
    if (!textured)
        throw HostError("material.layers: needs a layer with a texture (\"plugin\")");
    return m;
}

// Wraps a single-texture recipe as a one-layer material with a black base, painted through the
// recipe's ramp or as gray; from_recipe stays false.
ComposedMaterial texture_material(const Recipe &r, const Composed &c, const RenderLimits &limits)
{
    ComposedMaterial m;
    m.base = Colour{{0, 0, 0, 1}};
    ComposedTexture t(c.plugin, c.block);
    t.changed = c.changed;
    t.stype = c.options.stype;
    t.mapping = r.mapping;
    ComposedLayer l;
    l.name = "texture";
    l.texture = std::move(t);
    try {
        paint_of(r.ramp, std::nullopt, limits.files, l);
    } catch (const HostError &e) {
        throw HostError(std::string("ramp: ") + e.what());
    }
    m.layers.push_back(std::move(l));
    return m;
}

// True when any output needs colour or roughness: albedo, roughness, lit, height on a plane, or a
// packing other than the default "normal_height"; a recipe with a material also counts.
bool needs_material(const Recipe &r, Shape shape)
{
    for (const OutputSpec &o : r.outputs)
        if (o.kind == OutputKind::albedo || o.kind == OutputKind::roughness ||
            o.kind == OutputKind::lit || (o.kind == OutputKind::height && shape == Shape::plane) ||
            (o.kind == OutputKind::packed && !o.packing.empty() && o.packing != "normal_height"))
            return true;
    return r.material.has_value();
}

// May fill in o.layer: with layers, a mask output without a layer gets the first layer. "green" is
// accepted only on a normal map or a packing whose first source is normal_x, where an empty
// packing means "normal_height".
void check_material_output(OutputSpec &o, const std::string &f, const Composed &c)
{
    const bool layers = c.material && c.material->from_recipe;
    if (o.kind == OutputKind::mask && !layers && !o.layer.empty())
        throw HostError(f + ".layer: one texture has no layers: its mask is its intensity");
    if (o.kind == OutputKind::mask && layers) {
        const ComposedMaterial &m = *c.material;
        if (o.layer.empty())
            o.layer = m.layers[0].name;
        else if (m.layer(o.layer) < 0)
            throw HostError(f + ".layer: no layer \"" + o.layer + "\" in the material");
    }
    if (o.green != NormalGreen::opengl && o.kind != OutputKind::normal &&
        !(o.kind == OutputKind::packed &&
          find_packing(o.packing.empty() ? "normal_height" : o.packing, "").sources[0] ==
              Source::normal_x))
        throw HostError(f + ".green: belongs to a normal map");
}

// The full write-out, every layer included, through layer_json.
Json ComposedMaterial::to_json() const
{
    Json j;
    j["base"] = colour_to_json(base);
    j["roughness"] = roughness;
    j["height"] = height;
    Json list = Json::array();
    for (const ComposedLayer &l : layers)
        list.push_back(layer_json(l, layers));
    j["layers"] = list;
    return j;
}

} // namespace texhost
