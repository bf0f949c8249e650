// The options of what is rendered: the recipe, the view, parameters, mapping and material.
#include "cli/option_table.h"

#include "cli/material_flags.h"
#include "core/values.h"

#include <cmath>
#include <cstdlib>

namespace texhost {

namespace {

// A --set value as the recipe holds it: a number where the text is one that
// reads back to the same value (so that the recipe shows numbers), else the
// text as given, which the parameter parser reads.
Json param_value(const std::string &text)
{
    // The number is read from the trimmed text, but every fallback keeps the text as given, spaces
    // included.
    const std::string t = trim(text);
    char *end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be consumed and finite: "red", "", "2px" and "inf" stay text.
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(d))
        return Json(text);
    // An integral value below 2^31 in magnitude, written without '.', 'e' or 'E', becomes an
    // integer: " 3 " gives 3, while "3.0" and "3e0" go on to the float test.
    if (d == std::floor(d) && std::fabs(d) < 2147483648.0 && t.find_first_of(".eE") == std::string::npos)
        return Json((long long)d);
    // A value that survives a round trip through float stays a double: "0.1" gives 0.1, and
    // "3000000000", too large for the integer branch, gives 3e9.
    if (std::strtof(t.c_str(), nullptr) == (float)d)
        return Json(d);
    return Json(text);
}

// Most setters write the recipe directly; --recipe, --recipe-from, --material, --save-params,
// --list, --print-recipe and the output flags fill CommandLine fields instead. The two rows ending
// in true are the base recipe, which parse_command_line reads before the other flags.
const Option rows[] = {
    {"--recipe", "FILE", cmd_image,
     "start from a recipe (JSON; docs/recipe.md); the flags below go on top",
     [](CommandLine &c, const std::string &v) { c.recipe_file = v; }, true},
    {"--recipe-from", "IMAGE", cmd_image,
     "start from the recipe an image written by texhost carries; with -o it\n"
     "writes that image again, byte for byte",
     [](CommandLine &c, const std::string &v) { c.recipe_image = v; }, true},
    {"--print-recipe", nullptr, cmd_image | cmd_tiles, "print the recipe the command line makes, and render nothing",
     [](CommandLine &c, const std::string &) { c.print_recipe = true; }},
    {"-o, --output", "FILE", cmd_image | cmd_tiles,
     "the intensity image: PNG, OpenEXR (32-bit float) for FILE.exr, with the\n"
     "bump vector when \"BumpMap\" is on, or raw 16-bit R16 for FILE.r16; animate: FILE.gif, .mp4, .webm or a\n"
     "numbered sequence (FILE_####.png, .exr), repeatable",
     [](CommandLine &c, const std::string &v) {
         // animate: the first -o sets output and each later one is appended to more_outputs; for
         // every other command a later -o replaces the earlier.
         if (c.command == cmd_animate && !c.output.empty())
             c.more_outputs.push_back(v); // animate: one file per -o
         else
             c.output = v;
     }},
    {"--format", "png|exr|r16", cmd_image | cmd_tiles, "the intensity image's format, whatever its name",
     [](CommandLine &c, const std::string &v) {
         c.format = usage_checked([&] { return parse_format(v, "--format"); });
     }},
    {"--exr-compression", "none|zip|piz", cmd_image | cmd_tiles,
     "lossless OpenEXR compression of every OpenEXR file (default piz)",
     [](CommandLine &c, const std::string &v) {
         c.exr_compression = usage_checked([&] { return parse_exr_compression(v, "--exr-compression"); });
     }},
    {"--size", "N|WxH", cmd_image | cmd_gallery,
     "render: resolution in pixels, up to 32768 (default 256);\n"
     "gallery: the swatches' side, 8 to 2048 (default 128)",
     [](CommandLine &c, const std::string &v) {
         // gallery: --size is one side of a swatch, from 8 to 2048, and size_given is left alone.
         if (c.command == cmd_gallery) {
             c.swatch_size = usage_checked([&] { return parse_count("--size", v, 8, 2048); });
             return;
         }
         // render: width and height are written in place, each up to 32768; size_given records
         // that the command line chose them.
         usage_checked([&] { parse_size("--size", v, 32768, c.recipe.width, c.recipe.height); return 0; });
         c.size_given = true;
     }},
    {"--extent", "E", cmd_image | cmd_gallery | cmd_tiles,
     "texture-space width of the view or sphere diameter (default 4)",
     [](CommandLine &c, const std::string &v) {
         double e = usage_checked([&] { return parse_number("--extent", v); });
         // A negated test, so that a NaN fails as well as 0 and negatives.
         if (!(e > 0))
             throw UsageError("--extent must be above 0");
         (c.command == cmd_gallery ? c.extent : c.recipe.extent) = e;
     }},
    {"--center", "X,Y,Z", cmd_image | cmd_tiles, "texture-space point at the image centre (default 0,0,0)",
     [](CommandLine &c, const std::string &v) {
         // Fills the three coordinates of recipe.center in place.
         usage_checked([&] { parse_center("--center", v, c.recipe.center); return 0; });
     }},
    {"--stype", "S", cmd_image | cmd_tiles, "sub-type by name or index",
     [](CommandLine &c, const std::string &v) { c.recipe.subtype = v; }},
    {"--set", "\"LABEL=VALUE\"", cmd_image | cmd_tiles,
     "a parameter by label or field name, case-insensitive; repeatable, applied\n"
     "after --params",
     [](CommandLine &c, const std::string &v) {
         // Split at the first '=', so a value may hold '=' itself: "Name = a=b" gives label "Name"
         // and the text " a=b".
         size_t eq = v.find('=');
         if (eq == std::string::npos)
             throw UsageError("--set needs \"LABEL=VALUE\", not \"" + one_line(v) + "\"");
         // Appended in order, so a label given twice is kept twice, in the order of the command
         // line; "Scale = 2.5" adds ("Scale", 2.5).
         c.recipe.params.emplace_back(trim(v.substr(0, eq)), param_value(v.substr(eq + 1)));
     }},
    {"--preset", "NAME", cmd_image | cmd_tiles,
     "start from a preset (presets/LIBRARY/NAME.txt, or a file): its values, and\n"
     "its sub-type and shape unless given",
     [](CommandLine &c, const std::string &v) { c.recipe.preset = v; }},
    {"--params", "FILE", cmd_image | cmd_tiles, "load a parameter file (one \"label = value\" a line)",
     [](CommandLine &c, const std::string &v) { c.recipe.params_file = v; }},
    {"--save-params", "FILE", cmd_image, "save the parameters in effect",
     [](CommandLine &c, const std::string &v) { c.save_params = v; }},
    {"--list", nullptr, cmd_image, "print the widget table with the values in effect",
     [](CommandLine &c, const std::string &) { c.list = true; }},
    {"--shape", "plane|sphere|terrain", cmd_image | cmd_gallery | cmd_tiles,
     "what the texture is seen on (default plane)",
     [](CommandLine &c, const std::string &v) {
         Shape s = usage_checked([&] { return parse_shape(v, "--shape"); });
         // gallery keeps its own shape; the others set the recipe's, which also decides whether
         // --heightmap implies the terrain.
         if (c.command == cmd_gallery)
             c.shape = s;
         else
             c.recipe.shape = s;
     }},
    {"--footprint", nullptr, cmd_image | cmd_tiles, "plane: pass each pixel's size to the plug-in as dxt, dyt",
     [](CommandLine &c, const std::string &) { c.recipe.footprint = true; }},
    {"--tileable", nullptr, cmd_image | cmd_tiles, "plane: an image that repeats without a seam",
     [](CommandLine &c, const std::string &) { c.recipe.tileable = true; }},
    {"--seamless-method", "NAME", cmd_image | cmd_tiles,
     "how a tileable image joins its edges: histogram, variance, cut or linear\n"
     "(default: histogram for clouds, cut for the others; docs/seamless.md)",
     [](CommandLine &c, const std::string &v) {
         // All four methods are accepted here, cut included, unlike --join-method.
         c.recipe.seamless_method =
             usage_checked([&] { return parse_seamless_method(v, "--seamless-method"); });
     },
     false, "--tile-method"},
    {"--seamless-band", "N", cmd_image | cmd_tiles, "width of the joined border in pixels (default: a sixteenth\n"
     "of the shorter side, at most 256)",
     [](CommandLine &c, const std::string &v) {
         // A band of 1 to 2^20 pixels; the default and its 256 cap from the help are not applied
         // here.
         c.recipe.seamless_band = usage_checked([&] { return parse_count("--seamless-band", v, 1, 1 << 20); });
     },
     false, "--tile-band"},
    {"--relief", "H", cmd_image | cmd_tiles, "terrain: height of the hills (default extent / 4)",
     [](CommandLine &c, const std::string &v) {
         c.recipe.relief = usage_checked([&] { return parse_number("--relief", v); });
         // Stored before the check; 0 is allowed, a negative height throws.
         if (c.recipe.relief < 0)
             throw UsageError("--relief must not be negative");
     }},
    {"--bump-scale", "K", cmd_image | cmd_tiles, "strength of the bump vector in shading and normal maps (1)",
     [](CommandLine &c, const std::string &v) {
         // No range: any number, negative included, is stored.
         c.recipe.bump_scale = usage_checked([&] { return parse_number("--bump-scale", v); });
     }},
    {"--offset", "X,Y,Z", cmd_image, "mapping: move the texture (added after scale and rotation)",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] { parse_center("--offset", v, c.recipe.mapping.offset); return 0; });
     }},
    {"--scale", "S|X,Y,Z", cmd_image, "mapping: scale texture space, per axis or all alike (1)",
     [](CommandLine &c, const std::string &v) {
         // parse_triple reads one number for all three axes or X,Y,Z.
         usage_checked([&] { parse_triple("--scale", v, c.recipe.mapping.scale); return 0; });
     }},
    {"--rotate", "DEG|X,Y,Z", cmd_image,
     "mapping: turn the texture about z by DEG degrees, or about x, y, z in turn",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] {
             // One number turns about z alone and zeroes x and y, so an earlier --rotate X,Y,Z
             // leaves no tilt behind: "30" gives (0, 0, 30).
             if (v.find(',') == std::string::npos) {
                 c.recipe.mapping.rotate[0] = c.recipe.mapping.rotate[1] = 0;
                 c.recipe.mapping.rotate[2] = parse_number("--rotate", v);
             } else {
                 // Three numbers replace all of rotate, applied about x, y and z in turn.
                 parse_center("--rotate", v, c.recipe.mapping.rotate);
             }
             return 0;
         });
     }},
    {"--ramp", "NAME|FILE", cmd_image,
     "colour the texture through a built-in ramp (texhost ramps lists them), a\n"
     "GIMP gradient (.ggr) or a ramp file (.json); for --albedo, --lit, ...",
     [](CommandLine &c, const std::string &v) {
         // Only the name is stored, the rest of RampChoice default-constructed; whether v names a
         // built-in ramp or a file is not decided here.
         RampChoice r;
         r.name = v;
         c.recipe.ramp = r;
     }},
    {"--material", "FILE", cmd_image,
     "render a material: the JSON object of a recipe's \"material\" (layers of\n"
     "textures; docs/materials.md) instead of one plug-in",
     [](CommandLine &c, const std::string &v) { c.material_file = v; }},
    {"--camera", "above|oblique", cmd_image, "terrain: seen from above (default) or obliquely",
     [](CommandLine &c, const std::string &v) {
         // above or oblique; the help applies it to the terrain only.
         c.recipe.camera = usage_checked([&] { return parse_camera(v, "--camera"); });
     }},
};

} // namespace

// Counted by sizeof, like the other tables.
OptionRows recipe_option_rows() { return {rows, sizeof rows / sizeof rows[0]}; }

} // namespace texhost
