// Blend modes, and materials as JSON: what a recipe gives and what a file
// carries.
#include "core/material.h"

#include "core/values.h"

#include <algorithm>
#include <cmath>

namespace texhost {

namespace {

using Json = nlohmann::ordered_json;

// The table parse_named and name_of use: each blend mode with its JSON name, in the enum's order.
const NamedValue<BlendMode> blend_modes[] = {
    {BlendMode::mix, "mix"},         {BlendMode::multiply, "multiply"},
    {BlendMode::add, "add"},         {BlendMode::subtract, "subtract"},
    {BlendMode::screen, "screen"},   {BlendMode::overlay, "overlay"},
    {BlendMode::lighten, "lighten"}, {BlendMode::darken, "darken"}};

// channels_json walks this table in order, so a written list always reads color, bump, height,
// roughness, whatever order it was given in.
const NamedValue<LayerChannel> channel_names[] = {{channel_colour, "color"},
                                             {channel_bump, "bump"},
                                             {channel_height, "height"},
                                             {channel_roughness, "roughness"}};

// Builds the dotted path that every error message starts with.
std::string sub(const std::string &field, const std::string &name) { return field + "." + name; }

// Only rejects non-objects and unknown keys; missing keys are allowed, and the values of present
// keys are checked later by the caller.
void check_fields(const Json &obj, const std::string &field, std::initializer_list<const char *> known)
{
    if (!obj.is_object())
        throw HostError(field + ": needs an object");
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return it.key() == k; }))
            throw HostError(sub(field, it.key()) + ": unknown field");
}

// The negated range test also rejects NaN, since every comparison with NaN is false; both bounds
// are inclusive, and the message quotes the offending JSON.
double number(const Json &v, const std::string &field, double lo, double hi)
{
    if (!v.is_number() || !(v.get<double>() >= lo && v.get<double>() <= hi))
        throw HostError(field + ": needs a number from " + double_text(lo) + " to " +
                        double_text(hi) + ", not " + v.dump());
    return v.get<double>();
}

std::string text(const Json &v, const std::string &field)
{
    if (!v.is_string())
        throw HostError(field + ": needs a text, not " + v.dump());
    return v.get<std::string>();
}

// Both entries must lie in 0..1: the values the channel takes at intensity 0 and at intensity 1.
void pair_of(const Json &v, const std::string &field, double out[2])
{
    if (!v.is_array() || v.size() != 2)
        throw HostError(field + ": needs [at intensity 0, at intensity 1]");
    out[0] = number(v[0], field, 0, 1);
    out[1] = number(v[1], field, 0, 1);
}

// Bits are ORed together, so a repeated name is harmless and an empty list gives 0, a layer that
// paints no channel; "normal" and "colour" are taken as "bump" and "color".
unsigned channels_of(const Json &v, const std::string &field)
{
    if (!v.is_array())
        throw HostError(field + ": needs a list of \"color\", \"bump\", \"height\", \"roughness\"");
    unsigned c = 0;
    for (const Json &name : v) {
        std::string n = text(name, field);
        c |= parse_named(channel_names, n == "normal" ? "bump" : n == "colour" ? "color" : n,
                         "channel", field);
    }
    return c;
}

// Reads the texture's keys from the layer object itself, where they sit beside the layer's own
// keys; layer_of calls it only when "plugin" is present.
TextureSpec texture_of(const Json &v, const std::string &f)
{
    TextureSpec t;
    t.plugin = text(v["plugin"], sub(f, "plugin"));
    if (v.contains("subtype"))
        t.subtype = v["subtype"].is_number_integer() ? std::to_string(v["subtype"].get<long long>())
                                                     : text(v["subtype"], sub(f, "subtype"));
    if (v.contains("preset"))
        t.preset = text(v["preset"], sub(f, "preset"));
    if (v.contains("params_file"))
        t.params_file = text(v["params_file"], sub(f, "params_file"));
    if (v.contains("params")) {
        const Json &p = v["params"];
        if (!p.is_object())
            throw HostError(sub(f, "params") + ": needs an object of \"label\": value");
        // Parameters keep the object's order (ordered_json) as label-value pairs; only numbers,
        // booleans and texts are accepted.
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (!it.value().is_number() && !it.value().is_boolean() && !it.value().is_string())
                throw HostError(sub(f, "params") + ".\"" + it.key() +
                                "\": needs a number, true or false, or a text");
            t.params.emplace_back(it.key(), it.value());
        }
    }
    if (v.contains("mapping"))
        t.mapping = mapping_from_json(v["mapping"], sub(f, "mapping"));
    return t;
}

LayerSpec layer_of(const Json &v, const std::string &f)
{
    // One flat list covers both the texture's keys and the layer's own.
    check_fields(v, f, {"name", "plugin", "subtype", "preset", "params_file", "params", "mapping",
                        "ramp", "color", "blend", "factor", "mask", "channels", "height",
                        "roughness"});
    LayerSpec l;
    if (v.contains("name"))
        l.name = text(v["name"], sub(f, "name"));
    // Texture keys without "plugin" throw instead of being dropped.
    if (v.contains("plugin"))
        l.texture = texture_of(v, f);
    else
        for (const char *k : {"subtype", "preset", "params_file", "params", "mapping"})
            if (v.contains(k))
                throw HostError(sub(f, k) + ": belongs to a texture: the layer names no \"plugin\"");
    // A layer takes a ramp or a colour; with neither it paints its intensity as gray.
    if (v.contains("ramp") && v.contains("color"))
        throw HostError(f + ": a layer has a ramp or a colour, not both");
    if (v.contains("ramp"))
        l.ramp = ramp_choice_from_json(v["ramp"], sub(f, "ramp"));
    if (v.contains("color"))
        l.colour = colour_from_json(v["color"], sub(f, "color"));
    if (v.contains("blend"))
        l.blend = parse_blend(text(v["blend"], sub(f, "blend")), sub(f, "blend"));
    if (v.contains("factor"))
        l.factor = number(v["factor"], sub(f, "factor"), 0, 1);
    // A mask is a layer's name or {"layer", "invert"}; the name is only resolved against the
    // layers once they are composed.
    if (v.contains("mask")) {
        const Json &m = v["mask"];
        if (m.is_object()) {
            check_fields(m, sub(f, "mask"), {"layer", "invert"});
            // With a null default, a missing "layer" fails in text() with "needs a text, not
            // null".
            l.mask = text(m.value("layer", Json()), sub(f, "mask.layer"));
            if (m.contains("invert")) {
                if (!m["invert"].is_boolean())
                    throw HostError(sub(f, "mask.invert") + ": is true or false");
                l.mask_invert = m["invert"].get<bool>();
            }
        } else {
            l.mask = text(m, sub(f, "mask"));
        }
    }
    // The given list replaces the default channels instead of adding to them.
    if (v.contains("channels"))
        l.channels = channels_of(v["channels"], sub(f, "channels"));
    if (v.contains("height"))
        pair_of(v["height"], sub(f, "height"), l.height);
    if (v.contains("roughness"))
        pair_of(v["roughness"], sub(f, "roughness"), l.roughness);
    return l;
}

Json channels_json(unsigned c)
{
    Json a = Json::array();
    for (const auto &n : channel_names)
        if (c & n.value)
            a.push_back(n.name);
    return a;
}

// The layer's own fields (not its texture), those that differ from the defaults.
void layer_fields_json(const LayerSpec &l, Json &j)
{
    // A default-built LayerSpec supplies the values to compare against, so only the fields that
    // differ from the struct's defaults are written.
    const LayerSpec d;
    if (l.blend != d.blend)
        j["blend"] = blend_name(l.blend);
    if (l.factor != d.factor)
        j["factor"] = l.factor;
    // The object form is written only when inverted; otherwise the bare name, which reads back
    // with mask_invert false.
    if (!l.mask.empty())
        j["mask"] = l.mask_invert ? Json{{"layer", l.mask}, {"invert", true}} : Json(l.mask);
    if (l.channels != d.channels)
        j["channels"] = channels_json(l.channels);
    if (l.height[0] != 0 || l.height[1] != 1)
        j["height"] = {l.height[0], l.height[1]};
    if (l.roughness[0] != 0 || l.roughness[1] != 1)
        j["roughness"] = {l.roughness[0], l.roughness[1]};
}

} // namespace

const char *blend_name(BlendMode mode) { return name_of(blend_modes, mode); }

BlendMode parse_blend(const std::string &s, const std::string &what)
{
    return parse_named(blend_modes, s, "blend mode", what);
}

double blend(BlendMode mode, double a, double b)
{
    switch (mode) {
    case BlendMode::mix: return b;
    case BlendMode::multiply: return a * b;
    case BlendMode::add: return a + b;
    case BlendMode::subtract: return a - b;
    case BlendMode::screen: return 1.0 - (1.0 - a) * (1.0 - b);
    case BlendMode::overlay: return a < 0.5 ? 2.0 * a * b : 1.0 - 2.0 * (1.0 - a) * (1.0 - b);
    case BlendMode::lighten: return std::max(a, b);
    case BlendMode::darken: return std::min(a, b);
    }
    // Reached only for a value outside the listed enumerators; it answers as mix does.
    return b;
}

// A text is kept as a name, unresolved here; anything else is parsed as a whole ramp by
// ramp_from_json.
RampChoice ramp_choice_from_json(const Json &v, const std::string &field)
{
    RampChoice r;
    if (v.is_string()) {
        r.name = v.get<std::string>();
        if (r.name.empty())
            throw HostError(field + ": needs a ramp's name");
        return r;
    }
    r.ramp = ramp_from_json(v, field);
    return r;
}

Json ramp_choice_to_json(const RampChoice &r)
{
    // An empty name marks a whole ramp; a named ramp is written back as its name, not its
    // contents.
    return r.name.empty() ? ramp_to_json(r.ramp) : Json(r.name);
}

// base, roughness and height are optional; "layers" must hold 1 to 64 entries, and each layer's
// errors carry its index, as field + ".layers[2]".
MaterialSpec material_from_json(const Json &v, const std::string &field)
{
    check_fields(v, field, {"base", "roughness", "height", "layers"});
    MaterialSpec m;
    if (v.contains("base"))
        m.base = colour_from_json(v["base"], sub(field, "base"));
    if (v.contains("roughness"))
        m.roughness = number(v["roughness"], sub(field, "roughness"), 0, 1);
    if (v.contains("height"))
        m.height = number(v["height"], sub(field, "height"), 0, 1);
    const std::string lf = sub(field, "layers");
    // A missing, non-array, empty or oversized list all get the same message.
    if (!v.contains("layers") || !v["layers"].is_array() || v["layers"].empty() ||
        v["layers"].size() > 64)
        throw HostError(lf + ": needs a list of 1 to 64 layers");
    for (size_t i = 0; i < v["layers"].size(); i++)
        m.layers.push_back(layer_of(v["layers"][i], lf + "[" + std::to_string(i) + "]"));
    return m;
}

Json material_to_json(const MaterialSpec &m)
{
    // Compares against a default MaterialSpec, so only changed material fields are written;
    // "layers" is always written.
    const MaterialSpec d;
    Json j;
    if (m.base != d.base)
        j["base"] = colour_to_json(m.base);
    if (m.roughness != d.roughness)
        j["roughness"] = m.roughness;
    if (m.height != d.height)
        j["height"] = m.height;
    Json layers = Json::array();
    for (const LayerSpec &l : m.layers) {
        Json lj;
        if (!l.name.empty())
            lj["name"] = l.name;
        if (l.texture) {
            const TextureSpec &t = *l.texture;
            lj["plugin"] = t.plugin;
            if (!t.subtype.empty())
                lj["subtype"] = t.subtype;
            if (!t.preset.empty())
                lj["preset"] = t.preset;
            if (!t.params_file.empty())
                lj["params_file"] = t.params_file;
            if (!t.params.empty()) {
                Json p = Json::object();
                for (const auto &kv : t.params)
                    p[kv.first] = kv.second;
                lj["params"] = p;
            }
            // A mapping is written only when it moves something.
            if (!t.mapping.identity())
                lj["mapping"] = mapping_to_json(t.mapping);
        }
        if (l.ramp)
            lj["ramp"] = ramp_choice_to_json(*l.ramp);
        if (l.colour)
            lj["color"] = colour_to_json(*l.colour);
        // The layer's own fields follow its texture and paint fields.
        layer_fields_json(l, lj);
        layers.push_back(lj);
    }
    j["layers"] = layers;
    return j;
}

// The plug-in is compared by path and the block by its slots; changed is not compared. Both plugin
// pointers are dereferenced, so both must be set.
bool ComposedTexture::same_samples(const ComposedTexture &o) const
{
    return plugin->path == o.plugin->path && stype == o.stype && mapping == o.mapping &&
           block.slots() == o.block.slots();
}

// Returns the first match; compose_material rejects duplicate names, so there a match is unique.
int ComposedMaterial::layer(const std::string &name) const
{
    for (size_t i = 0; i < layers.size(); i++)
        if (layers[i].name == name)
            return (int)i;
    return -1;
}

// compose_material throws when no layer has a texture, and texture_material always builds one, so
// this throw is reached only for a material built some other way.
const ComposedTexture &ComposedMaterial::first_texture() const
{
    for (const ComposedLayer &l : layers)
        if (l.texture)
            return *l.texture;
    throw HostError("internal: a material without a texture");
}

} // namespace texhost
