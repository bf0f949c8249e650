#include "cli/options.h"

#include "cli/material_flags.h"

#include "core/hints.h"
#include "core/values.h"
#include "output/bake.h"
#include "output/tiles.h"

#include <cmath>
#include <cstdlib>

#include <cstring>

namespace texhost {

namespace {

// A value parser of the core whose complaint is a mistake in the command line.
template <class F> auto usage_checked(F parse) -> decltype(parse())
{
    try {
        return parse();
    } catch (const UsageError &) {
        throw;
    } catch (const HostError &e) {
        throw UsageError(e.what());
    }
}

// A time of the server, in seconds: above 0 and at most a day.
double serve_seconds(const char *flag, const std::string &v)
{
    double s = usage_checked([&] { return parse_number(flag, v); });
    if (!(s > 0 && s <= 86400))
        throw UsageError(std::string(flag) + " needs seconds above 0 and at most 86400, not " + v);
    return s;
}

// A --set value as the recipe holds it: a number where the text is one that
// reads back to the same value (so that the recipe shows numbers), else the
// text as given, which the parameter parser reads.
Json param_value(const std::string &text)
{
    const std::string t = trim(text);
    char *end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(d))
        return Json(text);
    if (d == std::floor(d) && std::fabs(d) < 2147483648.0 && t.find_first_of(".eE") == std::string::npos)
        return Json((long long)d);
    if (std::strtof(t.c_str(), nullptr) == (float)d)
        return Json(d);
    return Json(text);
}

// The animation the flags of `animate` set, made on first use.
Animation &animation_of(CommandLine &c)
{
    if (!c.recipe.animation)
        c.recipe.animation = Animation();
    return *c.recipe.animation;
}

struct Option {
    const char *names;   // "-o, --output": every spelling, the long one last
    const char *value;   // the value's name, or nullptr for a switch
    unsigned commands;   // the commands that take it
    const char *help;    // lines joined by '\n'
    void (*apply)(CommandLine &, const std::string &value);
    bool base = false;   // gives the whole recipe: applied before every other flag
    const char *old_names = nullptr; // older spellings: still accepted, not shown in --help
};

const Option options[] = {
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
         if (c.command == cmd_gallery) {
             c.swatch_size = usage_checked([&] { return parse_count("--size", v, 8, 2048); });
             return;
         }
         usage_checked([&] { parse_size("--size", v, 32768, c.recipe.width, c.recipe.height); return 0; });
         c.size_given = true;
     }},
    {"--extent", "E", cmd_image | cmd_gallery | cmd_tiles,
     "texture-space width of the view or sphere diameter (default 4)",
     [](CommandLine &c, const std::string &v) {
         double e = usage_checked([&] { return parse_number("--extent", v); });
         if (!(e > 0))
             throw UsageError("--extent must be above 0");
         (c.command == cmd_gallery ? c.extent : c.recipe.extent) = e;
     }},
    {"--center", "X,Y,Z", cmd_image | cmd_tiles, "texture-space point at the image centre (default 0,0,0)",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] { parse_center("--center", v, c.recipe.center); return 0; });
     }},
    {"--stype", "S", cmd_image | cmd_tiles, "sub-type by name or index",
     [](CommandLine &c, const std::string &v) { c.recipe.subtype = v; }},
    {"--set", "\"LABEL=VALUE\"", cmd_image | cmd_tiles,
     "a parameter by label or field name, case-insensitive; repeatable, applied\n"
     "after --params",
     [](CommandLine &c, const std::string &v) {
         size_t eq = v.find('=');
         if (eq == std::string::npos)
             throw UsageError("--set needs \"LABEL=VALUE\", not \"" + one_line(v) + "\"");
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
         c.recipe.seamless_method =
             usage_checked([&] { return parse_seamless_method(v, "--seamless-method"); });
     },
     false, "--tile-method"},
    {"--seamless-band", "N", cmd_image | cmd_tiles, "width of the joined border in pixels (default: a sixteenth\n"
     "of the shorter side, at most 256)",
     [](CommandLine &c, const std::string &v) {
         c.recipe.seamless_band = usage_checked([&] { return parse_count("--seamless-band", v, 1, 1 << 20); });
     },
     false, "--tile-band"},
    {"--relief", "H", cmd_image | cmd_tiles, "terrain: height of the hills (default extent / 4)",
     [](CommandLine &c, const std::string &v) {
         c.recipe.relief = usage_checked([&] { return parse_number("--relief", v); });
         if (c.recipe.relief < 0)
             throw UsageError("--relief must not be negative");
     }},
    {"--bump-scale", "K", cmd_image | cmd_tiles, "strength of the bump vector in shading and normal maps (1)",
     [](CommandLine &c, const std::string &v) {
         c.recipe.bump_scale = usage_checked([&] { return parse_number("--bump-scale", v); });
     }},
    {"--offset", "X,Y,Z", cmd_image, "mapping: move the texture (added after scale and rotation)",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] { parse_center("--offset", v, c.recipe.mapping.offset); return 0; });
     }},
    {"--scale", "S|X,Y,Z", cmd_image, "mapping: scale texture space, per axis or all alike (1)",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] { parse_triple("--scale", v, c.recipe.mapping.scale); return 0; });
     }},
    {"--rotate", "DEG|X,Y,Z", cmd_image,
     "mapping: turn the texture about z by DEG degrees, or about x, y, z in turn",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] {
             if (v.find(',') == std::string::npos) {
                 c.recipe.mapping.rotate[0] = c.recipe.mapping.rotate[1] = 0;
                 c.recipe.mapping.rotate[2] = parse_number("--rotate", v);
             } else {
                 parse_center("--rotate", v, c.recipe.mapping.rotate);
             }
             return 0;
         });
     }},
    {"--ramp", "NAME|FILE", cmd_image,
     "colour the texture through a built-in ramp (texhost ramps lists them), a\n"
     "GIMP gradient (.ggr) or a ramp file (.json); for --albedo, --lit, ...",
     [](CommandLine &c, const std::string &v) {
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
         c.recipe.camera = usage_checked([&] { return parse_camera(v, "--camera"); });
     }},
    {"--albedo", "FILE", cmd_render, "also write the colour: RGBA PNG (sRGB) or OpenEXR (linear)",
     [](CommandLine &c, const std::string &v) { c.albedo = v; }},
    {"--roughness", "FILE", cmd_render, "also write the roughness: gray PNG or OpenEXR",
     [](CommandLine &c, const std::string &v) { c.roughness = v; }},
    {"--mask", "[LAYER=]FILE", cmd_render | cmd_tiles,
     "also write a mask (PNG, R16 or OpenEXR): one texture's intensity unshaded,\n"
     "or where a material's layer paints (the first layer's without LAYER=)",
     [](CommandLine &c, const std::string &v) {
         const size_t eq = v.find('=');
         c.masks.emplace_back(eq == std::string::npos ? "" : v.substr(0, eq),
                              eq == std::string::npos ? v : v.substr(eq + 1));
     }},
    {"--lit", "FILE", cmd_render,
     "also write the lit colour on the view's shape: RGB PNG (sRGB) or OpenEXR",
     [](CommandLine &c, const std::string &v) { c.lit = v; }},
    {"--packing", "NAME", cmd_render,
     "what --pack holds: normal_height (default), orm, albedo_roughness,\n"
     "albedo_smoothness, albedo_height, normal_roughness",
     [](CommandLine &c, const std::string &v) {
         c.packing = usage_checked([&] { return std::string(find_packing(v, "--packing").name); });
     }},
    {"--green", "opengl|directx", cmd_render,
     "normal maps' green channel: +y up (OpenGL, default) or down (DirectX)",
     [](CommandLine &c, const std::string &v) {
         c.green = usage_checked([&] { return parse_green(v, "--green"); });
     }},
    {"--bits", "8|16", cmd_image | cmd_tiles,
     "bits per PNG sample of every image but normal maps (default 8)",
     [](CommandLine &c, const std::string &v) {
         if (v != "8" && v != "16")
             throw UsageError("--bits is 8 or 16, not \"" + one_line(v) + "\"");
         c.bits = v == "8" ? 8 : 16;
     }},
    {"--height, --heights", "FILE", cmd_render | cmd_tiles,
     "also write the height, 16-bit: on the terrain the ground's (PNG or R16\n"
     "(FILE.r16) from -relief to relief, or OpenEXR in texture units); on the\n"
     "plane a material's (PNG or OpenEXR, 0 to 1)",
     [](CommandLine &c, const std::string &v) { c.heights = v; }},
    {"--heightmap", "FILE", cmd_render | cmd_tiles,
     "terrain: heights from a grayscale PNG (from -relief to relief) or OpenEXR\n"
     "(texture units) of the image's size, instead of the built-in hills",
     [](CommandLine &c, const std::string &v) {
         c.recipe.heightmap = v;
         if (!c.recipe.shape)
             c.recipe.shape = Shape::terrain;
     }},
    {"--window", "X,Y,W,H", cmd_render,
     "only the part of the image from pixel (X, Y), W x H pixels: the pixels the\n"
     "whole image has there",
     [](CommandLine &c, const std::string &v) {
         std::array<int, 4> w;
         size_t at = 0;
         for (int k = 0; k < 4; k++) {
             size_t comma = v.find(',', at);
             if ((comma == std::string::npos) != (k == 3))
                 throw UsageError("--window needs X,Y,W,H, not \"" + one_line(v) + "\"");
             w[k] = usage_checked([&] {
                 return parse_count("--window", v.substr(at, comma - at), k < 2 ? 0 : 1, 1 << 30);
             });
             at = comma + 1;
         }
         c.recipe.window = w;
     }},
    {"--tile-size", "N|WxH", cmd_tiles, "tiles: pixels of one tile, up to 32768 (2^n + 1 sizes share edges)",
     [](CommandLine &c, const std::string &v) {
         std::pair<int, int> s;
         usage_checked([&] { parse_size("--tile-size", v, 32768, s.first, s.second); return 0; });
         c.tile_size = s;
     }},
    {"--grid", "CxR", cmd_tiles, "tiles: columns x rows of tiles (default 1x1)",
     [](CommandLine &c, const std::string &v) {
         std::pair<int, int> g;
         usage_checked([&] { parse_size("--grid", v, 65536, g.first, g.second); return 0; });
         c.tile_grid = g;
     }},
    {"--overlap", "N", cmd_tiles,
     "tiles: pixels neighbours share (default 1 for 2^n + 1 sizes, else 0)",
     [](CommandLine &c, const std::string &v) {
         c.overlap = usage_checked([&] { return parse_count("--overlap", v, 0, 32767); });
     }},
    {"--name", "PATTERN", cmd_tiles,
     "tiles: file names, {name} (the output's), {X}, {Y} from 0 or {X1}, {Y1}\n"
     "from 1, with leading zeros (default {name}_y{Y}_x{X})",
     [](CommandLine &c, const std::string &v) { c.tile_name = v; }},
    {"--flip-y", nullptr, cmd_tiles, "tiles: Y counts rows from the bottom of the image (along +y)",
     [](CommandLine &c, const std::string &) { c.flip_y = true; }},
    {"--manifest", "FILE", cmd_tiles, "tiles: the manifest (default OUTPUT.tiles.json beside the first output)",
     [](CommandLine &c, const std::string &v) { c.manifest = v; }},
    {"--tiles", "A-B,C", cmd_tiles,
     "tiles: build only these tiles, by index (row * columns + column, from 0)",
     [](CommandLine &c, const std::string &v) { c.tile_selection = v; }},
    {"--json", nullptr, cmd_tiles, "tiles: print a summary as JSON on stdout",
     [](CommandLine &c, const std::string &) { c.json = true; }},
    {"--normal-map", "FILE", cmd_image | cmd_tiles, "also write a tangent-space normal map, PNG (plane only)",
     [](CommandLine &c, const std::string &v) { c.normal_map = v; }},
    {"--pack", "FILE", cmd_image | cmd_tiles, "also write PNG RGBA: normal map in RGB, intensity in A",
     [](CommandLine &c, const std::string &v) { c.pack = v; }},
    {"--threads", "N", cmd_image | cmd_gallery | cmd_tiles, "render threads (default: every core)",
     [](CommandLine &c, const std::string &v) {
         int n = usage_checked([&] { return parse_count("--threads", v, 1, 1024); });
         (c.command == cmd_gallery ? c.threads : c.recipe.threads) = n;
     }},
    {"--host-entry", nullptr, cmd_image | cmd_tiles, "call plugin_tex_doit and read result, on one thread",
     [](CommandLine &c, const std::string &) { c.recipe.host_entry = true; }},
    {"--frames", "N", cmd_animate, "animate: frames in the loop (default 48)",
     [](CommandLine &c, const std::string &v) {
         animation_of(c).frames = usage_checked([&] { return parse_count("--frames", v, 1, 100000); });
     }},
    {"--fps", "F", cmd_animate, "animate: frames per second of GIF and video files (default 24)",
     [](CommandLine &c, const std::string &v) {
         double f = usage_checked([&] { return parse_number("--fps", v); });
         if (!(f > 0 && f <= 240))
             throw UsageError("--fps needs a number above 0, at most 240");
         animation_of(c).fps = f;
     }},
    {"--path", "circle|drift", cmd_animate,
     "animate: around a circle through the texture (an exact loop), or a\n"
     "straight drift whose last frames blend into the first (default circle)",
     [](CommandLine &c, const std::string &v) {
         animation_of(c).path = usage_checked([&] { return parse_motion_path(v, "--path"); });
     }},
    {"--radius", "R", cmd_animate, "animate: the circle's radius (default extent / 4)",
     [](CommandLine &c, const std::string &v) {
         double r = usage_checked([&] { return parse_number("--radius", v); });
         if (!(r > 0))
             throw UsageError("--radius needs a number above 0");
         animation_of(c).radius = r;
     }},
    {"--angle", "DEG", cmd_animate,
     "animate: the circle's plane holds z and the direction DEG around z (default 0: x)",
     [](CommandLine &c, const std::string &v) {
         animation_of(c).angle = usage_checked([&] { return parse_number("--angle", v); });
     }},
    {"--step", "X,Y,Z", cmd_animate, "animate: the drift per frame (default extent / frames along x and z)",
     [](CommandLine &c, const std::string &v) {
         usage_checked([&] { parse_center("--step", v, animation_of(c).step); return 0; });
     }},
    {"--join", "N", cmd_animate, "animate: the drift's last N frames blend into the first (default frames / 4)",
     [](CommandLine &c, const std::string &v) {
         animation_of(c).join = usage_checked([&] { return parse_count("--join", v, 1, 100000); });
     }},
    {"--join-method", "NAME", cmd_animate,
     "animate: how the drift's ends blend: histogram, variance or linear (default histogram)",
     [](CommandLine &c, const std::string &v) {
         SeamlessMethod m = usage_checked([&] { return parse_seamless_method(v, "--join-method"); });
         if (m == SeamlessMethod::cut)
             throw UsageError("--join-method: a cut does not join frames; valid: histogram, variance, linear");
         animation_of(c).join_method = m;
     }},
    {"--recipes", "FILE", cmd_gallery,
     "gallery: also render the recipes of FILE (a JSON list of recipes, each\n"
     "with \"name\" and \"caption\" beside its fields); repeatable",
     [](CommandLine &c, const std::string &v) { c.gallery_recipes.push_back(v); }},
    {"--port", "N", cmd_serve, "serve: the port (default 8765, 0: any free port)",
     [](CommandLine &c, const std::string &v) {
         c.port = usage_checked([&] { return parse_count("--port", v, 0, 65535); });
     }},
    {"--host", "ADDRESS", cmd_serve,
     "serve: the address to listen on (default 127.0.0.1; any other address lets\n"
     "other machines in, without a password)",
     [](CommandLine &c, const std::string &v) { c.host = v; }},
    {"--render-timeout", "SECONDS", cmd_serve,
     "serve: a render still running after this long is stopped (default 60;\n"
     "small previews: at most 15)",
     [](CommandLine &c, const std::string &v) { c.render_timeout = serve_seconds("--render-timeout", v); }},
    {"--client-timeout", "SECONDS", cmd_serve,
     "serve: a client has this long to send a request's headers or body, and\n"
     "is let go when idle (default 10)",
     [](CommandLine &c, const std::string &v) { c.client_timeout = serve_seconds("--client-timeout", v); }},
    {"--render-processes", "N", cmd_serve,
     "serve: render processes for large renders and downloads (default 2; small\n"
     "previews have two of their own)",
     [](CommandLine &c, const std::string &v) {
         c.render_processes = usage_checked([&] { return parse_count("--render-processes", v, 1, 64); });
     }},
    {"--open", nullptr, cmd_serve, "serve: start the desktop's browser on the page",
     [](CommandLine &c, const std::string &) { c.open_browser = true; }},
    {"--plugin-dir", "DIR", cmd_info | cmd_image | cmd_gallery | cmd_plugins | cmd_serve | cmd_tiles,
     "where plug-ins are looked up (else $TEXHOST_PLUGIN_DIR, else the folder\n"
     "\"plugins\" beside texhost, or ../lib/texhost/plugins when installed)",
     [](CommandLine &c, const std::string &v) { c.plugin_dir = v; }},
    {"--quiet", nullptr, cmd_image | cmd_gallery | cmd_tiles, "no progress bar and no summary",
     [](CommandLine &c, const std::string &) { c.quiet = true; }},
};

struct CommandInfo {
    Command command;
    const char *name;
    const char *synopsis;
    const char *summary;
    const char *positional; // what its one positional argument is, or nullptr
};

const CommandInfo commands[] = {
    {cmd_info, "info", "PLUGIN", "name, sub-types and the widget table", "a plug-in"},
    {cmd_render, "render", "PLUGIN -o FILE.png", "render the texture to PNG or OpenEXR files",
     "a plug-in"},
    {cmd_render, "render", "--recipe FILE", "render what a recipe says", nullptr},
    {cmd_animate, "animate", "PLUGIN -o FILE.gif|.mp4|.webm|_####.png",
     "a looping animation of the texture", "a plug-in"},
    {cmd_gallery, "gallery", "OUTDIR", "every plug-in, sub-type and preset, with defaults",
     "an output folder"},
    {cmd_plugins, "plugins", "", "the plug-ins found in the plug-in folder", nullptr},
    {cmd_serve, "serve", "[--port N] [--open]", "a live preview in the browser", nullptr},
    {cmd_ramps, "ramps", "", "the built-in colour ramps, by plug-in", nullptr},
    {cmd_tiles, "tiles", "RECIPE [--tiles A-B]", "build the recipe's image as a grid of tile files",
     "a recipe or a tile manifest"},
};

// The spellings of a list: "-o, --output" -> {"-o", "--output"}.
std::vector<std::string> spellings(const char *names)
{
    std::vector<std::string> out;
    std::string all = names ? names : "";
    for (size_t at = 0; at < all.size();) {
        size_t comma = all.find(", ", at);
        out.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? all.size() : comma + 2;
    }
    return out;
}

const Option *find_option(const std::string &name, unsigned command)
{
    for (const Option &o : options)
        if (o.commands & command)
            for (const char *names : {o.names, o.old_names})
                for (const std::string &s : spellings(names))
                    if (s == name)
                        return &o;
    return nullptr;
}

const char *command_name(Command c)
{
    for (const CommandInfo &i : commands)
        if (i.command == c)
            return i.name;
    return "?";
}

// The render's flags that name outputs, merged into the recipe's outputs:
// -o fills the first output without a path (the one a recipe from an image
// has) or adds the intensity image; --normal-map and --pack add theirs.
void merge_outputs(CommandLine &c)
{
    std::vector<OutputSpec> &outs = c.recipe.outputs;
    if (!c.output.empty()) {
        OutputSpec *o = nullptr;
        for (OutputSpec &existing : outs)
            if (!o && existing.path.empty())
                o = &existing;
        if (!o) {
            outs.push_back(OutputSpec());
            o = &outs.back();
        }
        o->path = c.output;
        if (c.format)
            o->format = *c.format;
        if (c.bits && o->kind != OutputKind::normal)
            o->bits = *c.bits;
        if (c.exr_compression)
            o->compression = *c.exr_compression;
    }
    for (const std::string &path : c.more_outputs) {
        OutputSpec o;
        o.path = path;
        outs.push_back(o);
    }
    if (!c.normal_map.empty()) {
        OutputSpec o;
        o.kind = OutputKind::normal;
        o.path = c.normal_map;
        o.format = FileFormat::png;
        outs.push_back(o);
    }
    if (!c.heights.empty()) {
        OutputSpec o;
        o.kind = OutputKind::height;
        o.path = c.heights;
        o.bits = 16;
        if (c.exr_compression)
            o.compression = *c.exr_compression;
        outs.push_back(o);
    }
    if (!c.pack.empty()) {
        OutputSpec o;
        o.kind = OutputKind::packed;
        o.path = c.pack;
        o.bits = c.bits.value_or(8);
        o.packing = c.packing;
        outs.push_back(o);
    }
    merge_channel_outputs(c);
}

// The grid flags of `texhost tiles` on the recipe's grid; the image takes
// the grid's size.
void finish_tiles(CommandLine &c)
{
    if (!c.recipe.tiles && !c.tile_size)
        throw UsageError("tiles needs a tile grid: a \"tiles\" section in the recipe, or --tile-size");
    TileGrid g = c.recipe.tiles.value_or(TileGrid());
    if (c.tile_size) {
        g.width = c.tile_size->first;
        g.height = c.tile_size->second;
    }
    if (c.tile_grid) {
        g.columns = c.tile_grid->first;
        g.rows = c.tile_grid->second;
    }
    if (c.overlap)
        g.overlap = *c.overlap;
    if (c.tile_name)
        g.name = *c.tile_name;
    if (c.flip_y)
        g.flip_y = true;
    if (c.manifest)
        g.manifest = *c.manifest;
    // Checked as the recipe's own section is.
    c.recipe.tiles = usage_checked([&] { return read_tile_grid(tile_grid_to_json(g)); });
    c.recipe.width = c.recipe.tiles->image_width();
    c.recipe.height = c.recipe.tiles->image_height();
}

// The base recipe of a render, before its flags.
void read_base_recipe(CommandLine &c)
{
    if (!c.recipe_file.empty() && !c.recipe_image.empty())
        throw UsageError("--recipe and --recipe-from each give the whole recipe: use one");
    if (!c.recipe_file.empty())
        c.recipe = read_recipe_file(c.recipe_file);
    else if (!c.recipe_image.empty())
        c.recipe = recipe_from_image(c.recipe_image);
}

} // namespace

CommandLine parse_command_line(const std::string &command, const std::vector<std::string> &args)
{
    CommandLine c;
    bool known = false;
    for (const CommandInfo &i : commands)
        if (command == i.name) {
            c.command = i.command;
            known = true;
        }
    if (!known)
        throw UsageError("unknown command \"" + one_line(command) +
                         "\"; commands: info, render, animate, gallery, plugins, serve, tiles, ramps");
    // Every flag with its value first; the base recipe is read before any
    // flag is applied, wherever it stands.
    std::vector<std::pair<const Option *, std::string>> given;
    for (size_t at = 0; at < args.size();) {
        const std::string arg = args[at++];
        std::string name = arg, inline_value;
        const size_t eq = arg.find('=');
        const bool has_inline = starts_with(arg, "--") && eq != std::string::npos;
        if (has_inline) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        if (arg.size() > 1 && arg[0] == '-') {
            const Option *o = find_option(name, c.command);
            if (!o || (!o->value && has_inline))
                throw UsageError(std::string("unknown ") +
                                 (c.command & (cmd_serve | cmd_plugins | cmd_ramps) ? "argument" : "option") +
                                 " \"" + one_line(arg) + "\" for " + command + " (see texhost --help)");
            std::string value;
            if (o->value) {
                if (!has_inline && at >= args.size())
                    throw UsageError("option " + name + " needs a value");
                value = has_inline ? inline_value : args[at++];
            }
            if (o->base)
                o->apply(c, value);
            else
                given.emplace_back(o, value);
        } else {
            c.positional.push_back(arg);
        }
    }
    if (c.command & cmd_image)
        read_base_recipe(c);
    if (c.command == cmd_tiles && c.positional.size() == 1)
        c.recipe = read_tiles_recipe(c.positional[0]);
    for (const auto &g : given)
        g.first->apply(c, g.second);
    if (!c.material_file.empty())
        read_material_file(c);
    if (c.recipe.material && (c.recipe.ramp || !c.recipe.mapping.identity()))
        throw UsageError("--ramp, --offset, --scale and --rotate colour and place one plug-in's "
                         "texture; a material's layers have their own (docs/materials.md)");
    if (c.command & cmd_image) {
        if (c.positional.size() > 1)
            throw UsageError(command + " takes one plug-in, got \"" + one_line(c.positional[1]) +
                             "\" as well");
        if (!c.positional.empty())
            c.recipe.plugin = c.positional[0];
        if (c.recipe.plugin.empty() && !c.recipe.material)
            throw UsageError(command + " needs a plug-in (see texhost --help)");
        if (!c.positional.empty() && c.recipe.material)
            throw UsageError("the recipe is a material: its layers name their plug-ins, not \"" +
                             one_line(c.positional[0]) + "\"");
        if (c.command == cmd_animate)
            animation_of(c).frame = -1; // every frame, also from a frame's recipe
        merge_outputs(c);
    } else if (c.command == cmd_tiles && c.positional.size() == 1) {
        finish_tiles(c);
        merge_outputs(c);
    } else {
        const char *what = nullptr;
        for (const CommandInfo &i : commands)
            if (i.command == c.command)
                what = i.positional;
        if (!what && !c.positional.empty())
            throw UsageError("unknown argument \"" + one_line(c.positional[0]) + "\" for " + command);
        if (what && c.positional.empty())
            throw UsageError(command + " needs " + what + " (see texhost --help)");
        if (what && c.positional.size() > 1)
            throw UsageError(command + " takes one " + std::string(what + 2) + ", got \"" +
                             one_line(c.positional[1]) + "\" as well");
    }
    return c;
}

namespace {

std::string option_title(const Option &o)
{
    return std::string(o.names) + (o.value ? std::string(" ") + o.value : "");
}

// The help lines of an option, the first beside its title.
std::vector<std::string> help_lines(const Option &o)
{
    std::vector<std::string> lines;
    std::string h = o.help;
    for (size_t at = 0; at <= h.size();) {
        size_t nl = h.find('\n', at);
        lines.push_back(h.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return lines;
}

std::string pad(std::string s, size_t width)
{
    if (s.size() < width)
        s.resize(width, ' ');
    else
        s += "  ";
    return s;
}

} // namespace

std::string usage_text()
{
    std::string t = "usage:\n";
    for (const CommandInfo &i : commands)
        t += pad(std::string("  texhost ") + i.name + " " + i.synopsis, 38) + i.summary + "\n";
    t += pad("  texhost --version", 38) + "the tool's version\n";
    t += "\nPLUGIN is a path to a .so file, or a plug-in's kind or name looked up in the\n"
         "plug-in folder (--plugin-dir): " + kinds_text() + ".\n"
         "A recipe is JSON: see docs/recipe.md, or --print-recipe for the one a\n"
         "command line makes; docs/materials.md for colours, mappings and layers.\n";
    for (const Command c : {cmd_render, cmd_animate, cmd_tiles, cmd_gallery, cmd_serve, cmd_info}) {
        t += std::string("\n") + command_name(c) + " options:\n";
        for (const Option &o : options) {
            if (!(o.commands & c))
                continue;
            std::vector<std::string> lines = help_lines(o);
            t += pad("  " + option_title(o), 26) + lines[0] + "\n";
            for (size_t i = 1; i < lines.size(); i++)
                t += std::string(26, ' ') + lines[i] + "\n";
        }
    }
    return t;
}

namespace {

// Text for roff: a leading '.' or '\'' would be a request, '\' an escape, '-' a hyphen.
std::string roff(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

} // namespace

std::string man_page()
{
    std::string m = ".TH TEXHOST 1 \"\" \"texhost\" \"User Commands\"\n"
                    ".SH NAME\ntexhost \\- render procedural-texture plug-ins, bake and preview them\n"
                    ".SH SYNOPSIS\n";
    for (const CommandInfo &i : commands)
        m += ".B texhost " + std::string(i.name) + "\n" + roff(i.synopsis) + "\n.br\n";
    m += ".SH DESCRIPTION\n"
         "texhost loads texture plug-ins as a host renderer does and renders them: to\n"
         "image files (PNG, OpenEXR), as a gallery, in a live preview in the browser.\n"
         "Every render is a recipe (JSON); every file written carries its recipe.\n"
         ".SH COMMANDS\n";
    for (const CommandInfo &i : commands)
        m += ".TP\n.B " + std::string(i.name) + " " + roff(i.synopsis) + "\n" + roff(i.summary) + "\n";
    m += ".SH OPTIONS\n";
    for (const Option &o : options) {
        m += ".TP\n.B " + roff(option_title(o)) + "\n";
        std::string used;
        for (const CommandInfo &i : commands)
            if ((o.commands & i.command) && used.find(i.name) == std::string::npos)
                used += (used.empty() ? "" : ", ") + std::string(i.name);
        for (const std::string &line : help_lines(o))
            m += roff(line) + "\n";
        m += "(" + used + ")\n";
    }
    m += ".SH ENVIRONMENT\n.TP\n.B TEXHOST_PLUGIN_DIR\nthe plug-in folder, unless --plugin-dir names one\n"
         ".SH EXIT STATUS\n0 on success, 1 when the input cannot be used, 2 for a mistake in the\n"
         "command line, 128 + the signal when interrupted.\n";
    return m;
}

} // namespace texhost
