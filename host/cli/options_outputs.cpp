// The options of the files a render writes, of tile grids and of threads.
#include "cli/option_table.h"

#include "cli/material_flags.h"
#include "core/values.h"

namespace texhost {

namespace {

// These setters mostly fill CommandLine fields rather than the recipe, for the header's merge into
// the recipe's outputs; --heightmap, --window, --threads (outside gallery) and --host-entry write
// the recipe directly.
const Option rows[] = {
    {"--albedo", "FILE", cmd_render, "also write the colour: RGBA PNG (sRGB) or OpenEXR (linear)",
     [](CommandLine &c, const std::string &v) { c.albedo = v; }},
    {"--roughness", "FILE", cmd_render, "also write the roughness: gray PNG or OpenEXR",
     [](CommandLine &c, const std::string &v) { c.roughness = v; }},
    {"--mask", "[LAYER=]FILE", cmd_render | cmd_tiles,
     "also write a mask (PNG, R16 or OpenEXR): one texture's intensity unshaded,\n"
     "or where a material's layer paints (the first layer's without LAYER=)",
     [](CommandLine &c, const std::string &v) {
         // Split at the first '=': "rock=m.png" gives layer "rock" and file "m.png", while "m.png"
         // gives an empty layer, which stands for the first layer; a file name holding '=' is thus
         // read as LAYER=FILE.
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
         // The name stored is the one find_packing's entry holds, not the text as typed.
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
         // Only the exact texts 8 and 16 pass; "08" or " 16" are refused.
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
         // A heightmap implies the terrain only when no shape was set yet: an earlier --shape is
         // kept, and a later one overwrites this.
         if (!c.recipe.shape)
             c.recipe.shape = Shape::terrain;
     }},
    {"--window", "X,Y,W,H", cmd_render,
     "only the part of the image from pixel (X, Y), W x H pixels: the pixels the\n"
     "whole image has there",
     [](CommandLine &c, const std::string &v) {
         // w is fully written by the loop: each of the four passes either fills one field or
         // throws.
         std::array<int, 4> w;
         size_t at = 0;
         for (int k = 0; k < 4; k++) {
             size_t comma = v.find(',', at);
             // A comma must follow each of the first three fields and none the fourth: "1,2,3"
             // fails at k = 2, "1,2,3,4,5" at k = 3.
             if ((comma == std::string::npos) != (k == 3))
                 throw UsageError("--window needs X,Y,W,H, not \"" + one_line(v) + "\"");
             w[k] = usage_checked([&] {
                 // For the last field comma is npos, so the substring runs to the end; X and Y may
                 // be 0, W and H must be at least 1, all at most 2^30; e.g. "10,20,64,32" gives
                 // {10, 20, 64, 32}.
                 return parse_count("--window", v.substr(at, comma - at), k < 2 ? 0 : 1, 1 << 30);
             });
             at = comma + 1;
         }
         c.recipe.window = w;
     }},
    {"--tile-size", "N|WxH", cmd_tiles, "tiles: pixels of one tile, up to 32768 (2^n + 1 sizes share edges)",
     [](CommandLine &c, const std::string &v) {
         std::pair<int, int> s;
         // parse_size writes width and height into the pair in place; each side is bounded by
         // 32768.
         usage_checked([&] { parse_size("--tile-size", v, 32768, s.first, s.second); return 0; });
         c.tile_size = s;
     }},
    {"--grid", "CxR", cmd_tiles, "tiles: columns x rows of tiles (default 1x1)",
     [](CommandLine &c, const std::string &v) {
         std::pair<int, int> g;
         // The same parse, with up to 65536 columns or rows.
         usage_checked([&] { parse_size("--grid", v, 65536, g.first, g.second); return 0; });
         c.tile_grid = g;
     }},
    {"--overlap", "N", cmd_tiles,
     "tiles: pixels neighbours share (default 1 for 2^n + 1 sizes, else 0)",
     [](CommandLine &c, const std::string &v) {
         // Not compared here with the tile size; left unset, the optional stays empty and the
         // default the help names is left to its reader.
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
         // gallery keeps its own thread count; every other command writes the recipe's, so
         // c.command must be set before the flags are applied.
         int n = usage_checked([&] { return parse_count("--threads", v, 1, 1024); });
         (c.command == cmd_gallery ? c.threads : c.recipe.threads) = n;
     }},
    {"--host-entry", nullptr, cmd_image | cmd_tiles, "call plugin_tex_doit and read result, on one thread",
     [](CommandLine &c, const std::string &) { c.recipe.host_entry = true; }},
};

} // namespace

// Counted by sizeof, like the other tables.
OptionRows output_option_rows() { return {rows, sizeof rows / sizeof rows[0]}; }

} // namespace texhost
