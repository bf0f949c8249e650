// Recipes as JSON: reading with one-line errors that name the field, and
// writing back every field that differs from its default.
#include "core/recipe.h"

#include "core/recipe_fields.h"
#include "core/values.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace texhost {

namespace {

// Each table pairs an enum value with the name a recipe uses for it. The matching name and parse
// functions below read this one table, so any entry here is both accepted on input and written on
// output.
const NamedValue<OutputKind> output_kinds[] = {
    {OutputKind::intensity, "intensity"}, {OutputKind::normal, "normal"}, {OutputKind::packed, "packed"},
    {OutputKind::height, "height"}, {OutputKind::mask, "mask"},
    {OutputKind::albedo, "albedo"}, {OutputKind::roughness, "roughness"}, {OutputKind::lit, "lit"}};
// format_of_path puts a dot before the exr, gif, mp4 and webm names from this table to make the
// file endings it recognises, so renaming one of those entries also changes which paths select
// that format.
const NamedValue<FileFormat> file_formats[] = {{FileFormat::png, "png"}, {FileFormat::exr, "exr"},
                                               {FileFormat::gif, "gif"}, {FileFormat::mp4, "mp4"},
                                               {FileFormat::webm, "webm"}, {FileFormat::r16, "r16"}};
const NamedValue<ExrCompression> compressions[] = {
    {ExrCompression::none, "none"}, {ExrCompression::zip, "zip"}, {ExrCompression::piz, "piz"}};

} // namespace

using namespace recipe_fields;

namespace {

// The caller has already rejected unknown top-level keys and made sure "plugin" is present, so
// doc.at cannot miss here. Any optional field that is absent leaves the Recipe default in place.
void read_what(const Json &doc, Recipe &r)
{
    r.plugin = text_of(doc.at("plugin"), "plugin");
    if (doc.contains("subtype")) {
        const Json &s = doc["subtype"];
        // The subtype may be an index. An integer such as 2 is stored as the text "2", so subtype
        // is a string either way. A value like 2.5 is not an integer, so it goes to text_of, which
        // rejects it as a number.
        r.subtype = s.is_number_integer() ? std::to_string(s.get<long long>()) : text_of(s, "subtype");
    }
    if (doc.contains("preset"))
        r.preset = text_of(doc["preset"], "preset");
    if (doc.contains("params_file"))
        r.params_file = text_of(doc["params_file"], "params_file");
    if (doc.contains("params")) {
        const Json &p = doc["params"];
        if (!p.is_object())
            bad("params", "needs an object of \"label\": value, not " + type_text(p));
        // Json is ordered_json, so iteration follows the document's key order and the params
        // vector keeps that order.
        for (auto it = p.begin(); it != p.end(); ++it) {
            const Json &v = it.value();
            // Null values, lists and objects are rejected here. Accepted values are stored as
            // Json, unconverted, for later use.
            if (!v.is_number() && !v.is_boolean() && !v.is_string())
                bad("params.\"" + it.key() + "\"", "needs a number, true or false, or a text, not " +
                                                       type_text(v));
            r.params.emplace_back(it.key(), v);
        }
    }
}

// check_fields runs first and rejects any unknown key. After that, each field is checked as it is
// read, so the first bad field throws and no later field is examined.
void read_view(const Json &v, Recipe &r)
{
    const std::string f = "view";
    check_fields(v, f, {"shape", "size", "center", "extent", "footprint", "relief", "bump_scale",
                        "window", "heightmap", "camera"});
    if (v.contains("camera"))
        r.camera = parse_camera(text_of(v["camera"], "view.camera"), "view.camera");
    if (v.contains("shape"))
        r.shape = parse_shape(text_of(v["shape"], "view.shape"), "view.shape");
    if (v.contains("size")) {
        const Json &s = v["size"];
        // Two forms are accepted: [w, h], or one number for a square. Each side must be a whole
        // number from 1 to 2^30. For example, 512 gives 512 x 512, and [640, 480] gives width 640
        // and height 480. A three-item list or a text falls through to the final error.
        if (s.is_array() && s.size() == 2) {
            r.width = whole_of(s[0], "view.size", 1, 1 << 30);
            r.height = whole_of(s[1], "view.size", 1, 1 << 30);
        } else if (s.is_number()) {
            r.width = r.height = whole_of(s, "view.size", 1, 1 << 30);
        } else {
            bad("view.size", "needs a number or [width, height]");
        }
    }
    if (v.contains("center")) {
        const Json &c = v["center"];
        if (!c.is_array() || c.size() != 3)
            bad("view.center", "needs [x, y, z]");
        // Each of the three coordinates goes through number_of, which refuses infinities and
        // non-numbers.
        for (int k = 0; k < 3; k++)
            r.center[k] = number_of(c[k], "view.center");
    }
    if (v.contains("extent"))
        r.extent = number_of(v["extent"], "view.extent");
    if (v.contains("footprint"))
        r.footprint = bool_of(v["footprint"], "view.footprint");
    if (v.contains("relief"))
        r.relief = number_of(v["relief"], "view.relief");
    if (v.contains("bump_scale"))
        r.bump_scale = number_of(v["bump_scale"], "view.bump_scale");
    if (v.contains("window")) {
        const Json &w = v["window"];
        if (!w.is_array() || w.size() != 4)
            bad("view.window", "needs [x, y, width, height] in pixels of the image");
        std::array<int, 4> win;
        for (int k = 0; k < 4; k++)
            win[k] = whole_of(w[k], "view.window", k < 2 ? 0 : 1, 1 << 30);
        r.window = win;
    }
    if (v.contains("heightmap"))
        r.heightmap = text_of(v["heightmap"], "view.heightmap");
}

void read_options(const Json &o, Recipe &r)
{
    check_fields(o, "options", {"tileable", "threads", "host_entry"});
    if (o.contains("tileable"))
        r.tileable = bool_of(o["tileable"], "options.tileable");
    // A value of 0 is allowed and is the same as leaving threads at its default.
    if (o.contains("threads"))
        r.threads = whole_of(o["threads"], "options.threads", 0, 1024);
    if (o.contains("host_entry"))
        r.host_entry = bool_of(o["host_entry"], "options.host_entry");
}

// Each list entry starts from a fresh OutputSpec, so no entry inherits settings from another. f is
// the entry's own name, such as "outputs[2]", and sub joins it with the key, giving errors like
// "outputs[2].bits: ...".
OutputSpec read_output(const Json &o, const std::string &f)
{
    check_fields(o, f, {"path", "kind", "format", "bits", "compression", "layer", "packing", "green"});
    OutputSpec out;
    if (o.contains("path"))
        out.path = text_of(o["path"], sub(f, "path"));
    if (o.contains("kind"))
        out.kind = parse_output_kind(text_of(o["kind"], sub(f, "kind")), sub(f, "kind"));
    if (o.contains("format"))
        out.format = parse_format(text_of(o["format"], sub(f, "format")), sub(f, "format"));
    // Any whole number from 8 to 16 passes this check, including 12. The key "kind" has already
    // been read a few lines up, whatever its position in the JSON, so a height output without
    // "bits" gets 16 instead of the struct's 8.
    if (o.contains("bits"))
        out.bits = whole_of(o["bits"], sub(f, "bits"), 8, 16);
    else if (out.kind == OutputKind::height)
        out.bits = 16;
    if (o.contains("compression"))
        out.compression = parse_exr_compression(text_of(o["compression"], sub(f, "compression")),
                                                sub(f, "compression"));
    if (o.contains("layer"))
        out.layer = text_of(o["layer"], sub(f, "layer"));
    if (o.contains("packing"))
        out.packing = find_packing(text_of(o["packing"], sub(f, "packing")), sub(f, "packing")).name;
    if (o.contains("green"))
        out.green = parse_green(text_of(o["green"], sub(f, "green")), sub(f, "green"));
    // These cross-checks run after every key has been read, so key order in the JSON has no effect
    // on them. For example, a "layer" on a normal output is refused even if "kind" came later in
    // the object.
    if (!out.layer.empty() && out.kind != OutputKind::mask)
        bad(sub(f, "layer"), "belongs to a mask output");
    if (!out.packing.empty() && out.kind != OutputKind::packed)
        bad(sub(f, "packing"), "belongs to a packed output");
    return out;
}

} // namespace

// Only the three extras that differ from the OutputSpec defaults are written. An empty layer, an
// empty packing and the opengl green convention are left out, so reading the JSON back restores
// the same defaults.
void output_extras_json(const OutputSpec &o, Json &j)
{
    if (!o.layer.empty())
        j["layer"] = o.layer;
    if (!o.packing.empty())
        j["packing"] = o.packing;
    if (o.green != NormalGreen::opengl)
        j["green"] = green_name(o.green);
}

const char *kind_name(OutputKind kind) { return name_of(output_kinds, kind); }
const char *format_name(FileFormat format) { return name_of(file_formats, format); }
const char *compression_name(ExrCompression c) { return name_of(compressions, c); }

OutputKind parse_output_kind(const std::string &s, const std::string &what)
{
    return parse_named(output_kinds, s, "output kind", what);
}

FileFormat parse_format(const std::string &s, const std::string &what)
{
    return parse_named(file_formats, s, "format", what);
}

ExrCompression parse_exr_compression(const std::string &s, const std::string &what)
{
    return parse_named(compressions, s, "OpenEXR compression", what);
}

// The path is lower-cased first, so "IMAGE.EXR" gives exr. Any ending not listed, including a path
// with no extension, gives png. For example, "out.Raw" becomes "out.raw" and gives r16.
FileFormat format_of_path(const std::string &path)
{
    const std::string p = lower(path);
    // png is not in this loop because it is the fallback, and r16 is matched separately because it
    // also accepts ".raw".
    for (FileFormat f : {FileFormat::exr, FileFormat::gif, FileFormat::mp4, FileFormat::webm})
        if (ends_with(p, std::string(".") + format_name(f)))
            return f;
    if (ends_with(p, ".r16") || ends_with(p, ".raw"))
        return FileFormat::r16;
    return FileFormat::png;
}

// Unknown top-level keys are rejected before anything else is read. The field name passed is
// empty, so a misspelt key gives a message like "viw: unknown field".
Recipe recipe_from_json(const Json &doc)
{
    check_fields(doc, "", {"version", "plugin", "subtype", "preset", "params_file", "params",
                           "mapping", "ramp", "material", "view", "options", "seamless", "tile", "animation",
                           "outputs", "tiles"});
    Recipe r;
    if (doc.contains("version")) {
        // Versions older than recipe_version are accepted and stored. Only a newer version stops
        // the read.
        r.version = whole_of(doc["version"], "version", 1, 1 << 30);
        if (r.version > recipe_version)
            bad("version", "this recipe is of version " + std::to_string(r.version) +
                               "; this texhost reads version " + std::to_string(recipe_version) +
                               " and older");
    }
    // A material and a single texture exclude each other. With "material", the first texture key
    // found, in this list's order, is the one named in the error. Without "material", "plugin" is
    // required.
    if (doc.contains("material")) {
        for (const char *k : {"plugin", "subtype", "preset", "params_file", "params", "mapping", "ramp"})
            if (doc.contains(k))
                bad(k, "a material names its textures in its layers (material.layers)");
        r.material = material_from_json(doc["material"], "material");
    } else {
        if (!doc.contains("plugin"))
            bad("plugin", "missing: a recipe names its plug-in");
        read_what(doc, r);
        if (doc.contains("mapping"))
            r.mapping = mapping_from_json(doc["mapping"], "mapping");
        if (doc.contains("ramp"))
            r.ramp = ramp_choice_from_json(doc["ramp"], "ramp");
    }
    if (doc.contains("view"))
        read_view(doc["view"], r);
    if (doc.contains("options"))
        read_options(doc["options"], r);
    // "tile" is accepted as the older spelling of "seamless", and giving both is refused. The loop
    // therefore reads at most one section and passes along its spelling for error messages.
    if (doc.contains("seamless") && doc.contains("tile"))
        bad("tile", "the older name of seamless: give one of the two");
    for (const char *f : {"seamless", "tile"})
        if (doc.contains(f))
            read_seamless(doc[f], f, r);
    if (doc.contains("animation"))
        read_animation(doc["animation"], r);
    if (doc.contains("outputs")) {
        const Json &outs = doc["outputs"];
        if (!outs.is_array())
            bad("outputs", "needs a list of outputs, not " + type_text(outs));
        // Each output's index goes into its field name, so a bad kind in the third entry reads
        // "outputs[2].kind: ...".
        for (size_t i = 0; i < outs.size(); i++)
            r.outputs.push_back(read_output(outs[i], "outputs[" + std::to_string(i) + "]"));
    }
    // The size test looks at the JSON, not at r.width. An explicit view size that equals the
    // default 256 therefore still takes precedence over the grid's size.
    if (doc.contains("tiles")) {
        r.tiles = read_tile_grid(doc["tiles"]);
        // The grid makes the image: its size follows unless the view says it.
        const bool sized = doc.contains("view") && doc["view"].contains("size");
        if (!sized) {
            r.width = r.tiles->image_width();
            r.height = r.tiles->image_height();
        }
    }
    return r;
}

// Both failure paths put origin in front of the message, so every error names where the text came
// from.
Recipe recipe_from_text(const std::string &text, const std::string &origin)
{
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const Json::parse_error &e) {
        // The library's message says where: "at line 3, column 7: ...".
        std::string why = e.what();
        // When "parse error" is found in the message, the message is cut to start there and
        // whatever comes before it is dropped. When it is not found, the whole message is kept.
        // Either way the text goes through one_line.
        size_t at = why.find("parse error");
        throw HostError(origin + ": not a recipe (JSON " + one_line(why.substr(at == std::string::npos ? 0 : at)) + ")");
    }
    try {
        return recipe_from_json(doc);
    } catch (const HostError &e) {
        // Field errors already begin with the field name, so the result reads "origin: view.size:
        // ...". Only HostError is caught; any other exception passes through unchanged.
        throw HostError(origin + ": " + e.what());
    }
}

// Rebasing happens only here. recipe_from_text and recipe_from_json keep relative paths exactly as
// written.
Recipe read_recipe_file(const std::string &path)
{
    Recipe r = recipe_from_text(read_text_file(path, "recipe"), path);
    rebase_paths(r, folder_of(path));
    return r;
}

// The rebase step leaves empty strings, absolute paths and the folder "." alone. For example, with
// folder "scenes", "out/a.png" becomes "scenes/out/a.png" and "/tmp/a.png" stays unchanged. A
// second call on the same recipe would add the folder again.
void rebase_paths(Recipe &r, const std::string &folder)
{
    auto rebase = [&](std::string &p) {
        if (!p.empty() && p[0] != '/' && folder != ".")
            p = folder + "/" + p;
    };
    // A preset counts as a file only when it ends in ".txt" or contains a '/'. A bare name such as
    // "marble" stays a name.
    auto rebase_preset = [&](std::string &p) {
        if (ends_with(p, ".txt") || p.find('/') != std::string::npos)
            rebase(p);
    };
    // A ramp is rebased only when names_ramp_file reports that its name is a file. Any other ramp
    // name is left as written.
    auto rebase_ramp = [&](std::optional<RampChoice> &ramp) {
        if (ramp && names_ramp_file(ramp->name))
            rebase(ramp->name);
    };
    rebase(r.params_file);
    rebase(r.heightmap);
    if (r.tiles)
        rebase(r.tiles->manifest);
    rebase_preset(r.preset);
    rebase_ramp(r.ramp);
    // Each layer carries its own ramp and its own texture files, and these are rebased the same
    // way. A layer without a texture has only its ramp changed.
    if (r.material)
        for (LayerSpec &l : r.material->layers) {
            rebase_ramp(l.ramp);
            if (l.texture) {
                rebase(l.texture->params_file);
                rebase_preset(l.texture->preset);
            }
        }
    for (OutputSpec &o : r.outputs)
        rebase(o.path);
    // A plug-in given as a path is a file too.
    if (r.plugin.find('/') != std::string::npos || ends_with(r.plugin, ".so"))
        rebase(r.plugin);
}

namespace {

// The view fields that differ from their defaults.
Json view_to_json(const Recipe &r)
{
    // A default-constructed Recipe supplies the values to compare against, so changing a default
    // in the header changes which fields get written.
    const Recipe d;
    Json view = Json::object();
    if (r.shape)
        view["shape"] = shape_name(*r.shape);
    // The size is written when either side differs from the default. It is one number when square
    // and a pair otherwise, matching the two forms read_view accepts. For example, 512x512 gives
    // 512 and 256x512 gives [256, 512].
    if (r.width != d.width || r.height != d.height)
        view["size"] = r.width == r.height ? Json(r.width) : Json::array({r.width, r.height});
    if (r.center[0] != 0 || r.center[1] != 0 || r.center[2] != 0)
        view["center"] = {r.center[0], r.center[1], r.center[2]};
    if (r.extent != d.extent)
        view["extent"] = r.extent;
    if (r.footprint)
        view["footprint"] = true;
    // A relief below 0 means the derived default, so only a relief that was set (0 or more) is
    // written.
    if (r.relief >= 0)
        view["relief"] = r.relief;
    if (r.bump_scale != d.bump_scale)
        view["bump_scale"] = r.bump_scale;
    if (r.window)
        view["window"] = {(*r.window)[0], (*r.window)[1], (*r.window)[2], (*r.window)[3]};
    if (!r.heightmap.empty())
        view["heightmap"] = r.heightmap;
    if (r.camera != d.camera)
        view["camera"] = camera_name(r.camera);
    return view;
}

// kind is always written, even for intensity. format is written only when it was set explicitly,
// so an output that takes its format from the path still does after a round trip.
Json output_to_json(const OutputSpec &o)
{
    Json j;
    if (!o.path.empty())
        j["path"] = o.path;
    j["kind"] = kind_name(o.kind);
    if (o.format)
        j["format"] = format_name(*o.format);
    // file_format() falls back on the path's extension. bits is written only for PNG and
    // compression only for OpenEXR, so a bits value on an OpenEXR output is not written.
    if (o.file_format() == FileFormat::png)
        j["bits"] = o.bits;
    else if (o.file_format() == FileFormat::exr)
        j["compression"] = compression_name(o.compression);
    output_extras_json(o, j);
    return j;
}

} // namespace

// version and outputs are always written, with outputs as an empty list when there are none.
// Exactly one of "material" and "plugin" is written.
Json recipe_to_json(const Recipe &r)
{
    Json doc;
    doc["version"] = r.version;
    if (r.material)
        doc["material"] = material_to_json(*r.material);
    else
        doc["plugin"] = r.plugin;
    if (!r.subtype.empty())
        doc["subtype"] = r.subtype;
    if (!r.preset.empty())
        doc["preset"] = r.preset;
    if (!r.params_file.empty())
        doc["params_file"] = r.params_file;
    if (!r.params.empty()) {
        // Labels are written into an ordered object in stored order. A label that appears twice
        // ends up once, at its first position, holding its last value.
        Json p = Json::object();
        for (const auto &kv : r.params)
            p[kv.first] = kv.second;
        doc["params"] = p;
    }
    if (!r.mapping.identity())
        doc["mapping"] = mapping_to_json(r.mapping);
    if (r.ramp)
        doc["ramp"] = ramp_choice_to_json(*r.ramp);
    const Json view = view_to_json(r);
    // An all-default view gives an empty object, and it is left out so that no empty section is
    // written.
    if (!view.empty())
        doc["view"] = view;
    Json options = Json::object();
    if (r.tileable)
        options["tileable"] = true;
    // A threads value of 0 is the default and is not written.
    if (r.threads)
        options["threads"] = r.threads;
    if (r.host_entry)
        options["host_entry"] = true;
    if (!options.empty())
        doc["options"] = options;
    // Sections are added in insertion order, which ordered_json keeps. The written document
    // therefore lists seamless, animation, outputs and tiles in that order.
    write_seamless(r, doc);
    write_animation(r, doc);
    Json outs = Json::array();
    for (const OutputSpec &o : r.outputs)
        outs.push_back(output_to_json(o));
    doc["outputs"] = outs;
    if (r.tiles)
        doc["tiles"] = tile_grid_to_json(*r.tiles);
    return doc;
}

} // namespace texhost
