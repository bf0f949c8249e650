// Terrain heights: written as height maps (16-bit PNG, R16, OpenEXR), read
// back as the terrain to texture, round trip exact; the slope of a height
// map sets the footprint, so the marble-terrain limits act on it.
#include "host_test_util.h"
#include "output/bake.h"
#include "output/heightmap.h"
#include "output/png.h"

using namespace texhost;
using namespace hosttest;

namespace {

// Bakes a recipe (paths relative to `dir`).
void bake_recipe(const std::string &json, const std::string &dir)
{
    PluginFolder plugins(PLUGIN_DIR, true);
    Recipe r = recipe_from_text(json, "test");
    rebase_paths(r, dir);
    Composed c = compose(r, plugins, RenderLimits());
    bake(*plugins.open(r.plugin), c);
}

// A 16-bit height map of w x h pixels with heights k(x, y).
template <class F> void write_map(const std::string &path, int w, int h, F k)
{
    std::vector<uint16_t> px((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[(size_t)y * w + x] = k(x, y);
    write_png_gray16(path, w, h, px);
}

} // namespace

TEST(HeightMaps, TheTerrainsHeightsRoundTripThroughPngR16AndOpenExr)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    const std::string view = R"("view": {"shape": "terrain", "size": [31, 19], "extent": 5, "center": [0, 0, 0.75]})";
    bake_recipe(R"({"plugin": "delmorasquintava", )" + view +
                    R"(, "outputs": [{"path": "h.png", "kind": "height"}, {"path": "h.r16", "kind": "height"},
                                     {"path": "h.exr", "kind": "height"}]})",
                dir.path());
    Png png = read_png(dir.file("h.png"));
    ASSERT_EQ(png.bit_depth, 16);
    std::vector<uint8_t> raw = file_bytes(dir.file("h.r16"));
    ASSERT_EQ(raw.size(), 31u * 19 * 2);
    for (size_t i = 0; i < png.samples.size(); i++)
        ASSERT_EQ(png.samples[i], raw[2 * i] | raw[2 * i + 1] << 8);
    // The built-in hills span most of the range from -relief to relief.
    auto mm = std::minmax_element(png.samples.begin(), png.samples.end());
    EXPECT_LT(*mm.first, 16000);
    EXPECT_GT(*mm.second, 49000);

    // Each as the terrain, written out again: the same heights.
    for (const char *map : {"h.png", "h.exr"}) {
        const std::string with = std::string(R"({"plugin": "delmorasquintava", )") + view;
        std::string json = with;
        json.insert(json.rfind('}'), std::string(R"(, "heightmap": ")") + map + "\"");
        bake_recipe(json + R"(, "outputs": [{"path": "again.png", "kind": "height"}, {"path": "again.exr", "kind": "height"}]})",
                    dir.path());
        EXPECT_EQ(read_png(dir.file("again.png")).samples, png.samples) << map;
        if (std::string(map) == "h.exr") {
            View v;
            v.width = 31;
            v.height = 19;
            auto a = read_heightmap(dir.file("h.exr"), 31, 19, {0, 0, 31, 19}, 1);
            auto b = read_heightmap(dir.file("again.exr"), 31, 19, {0, 0, 31, 19}, 1);
            for (size_t i = 0; i < a->h.size(); i++)
                ASSERT_EQ(bits_of(a->h[i]), bits_of(b->h[i]));
        }
    }
}

TEST(HeightMaps, TheSlopeOfTheMapSetsTheFootprintSoTheSlopeLimitsAct)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    // 33 pixels over an extent of 1: a pixel is 1/33. With relief 1 a level
    // is 2/65535, so a ramp of 993 levels a pixel along x rises at 45 degrees.
    write_map(dir.file("flat.png"), 33, 33, [](int, int) { return 32768; });
    write_map(dir.file("ramp.png"), 33, 33, [](int x, int) { return (uint16_t)(16000 + x * 993); });
    auto mask_of = [&](const std::string &map, const std::string &limits) {
        bake_recipe(R"({"plugin": "delmorasquintava", "params": {"Turbulance": 0)" + limits +
                        R"(}, "view": {"size": 33, "extent": 1, "relief": 1, "heightmap": ")" + map +
                        R"("}, "outputs": [{"path": "m.png", "kind": "mask", "bits": 16}]})",
                    dir.path());
        return read_png(dir.file("m.png"));
    };
    Png flat = mask_of("flat.png", ", \"Slope Max\": 30");
    Png ramp = mask_of("ramp.png", ", \"Slope Max\": 30");
    Png ramp_allowed = mask_of("ramp.png", ", \"Slope Max\": 60");
    long flat_sum = 0, ramp_sum = 0, allowed_sum = 0;
    for (int y = 1; y < 32; y++)
        for (int x = 1; x < 32; x++) {
            flat_sum += flat.at(x, y);
            ramp_sum += ramp.at(x, y);
            allowed_sum += ramp_allowed.at(x, y);
        }
    EXPECT_GT(flat_sum, 0);
    EXPECT_EQ(ramp_sum, 0);    // steeper than 30 degrees: no veins
    EXPECT_GT(allowed_sum, 0); // within 60 degrees: veins
    // The altitude limit reads the map's height: all of the flat map lies at
    // 0 (level 32768 of -1 to 1), above an "Altitude Max" of -0.5.
    Png low = mask_of("flat.png", ", \"Altitude Max\": -0.5");
    EXPECT_EQ(*std::max_element(low.samples.begin(), low.samples.end()), 0);
}

TEST(HeightMaps, MapsThatDoNotFitAreRefusedBeforeAnyFileIsMade)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    write_map(dir.file("small.png"), 10, 10, [](int, int) { return 0; });
    std::vector<uint8_t> rgb(10 * 10 * 3, 7);
    write_png_rgb8(dir.file("colour.png"), 10, 10, rgb);
    write_text(dir.file("junk.png"), "not an image");
    for (const auto &c : std::vector<std::pair<std::string, std::string>>{
             {"small.png", "the map is 10x10 pixels, the image 12x10"},
             {"colour.png", "a height map is a grayscale image"},
             {"junk.png", "not a PNG image"},
             {"none.exr", "none.exr"}}) {
        RunResult r = run_texhost({"render", "delmorasquintava", "--plugin-dir", PLUGIN_DIR, "--size", "12x10",
                                   "--heightmap", dir.file(c.first), "-o", dir.file("out.png")});
        expect_one_line_error(r, c.second);
        EXPECT_NE(r.err.find("view.heightmap"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir.file("out.png")));
    }
    // On the plane a height is the texture's own height map (docs/materials.md);
    // on the sphere there is none.
    RunResult r = run_texhost({"render", "pellosca", "--plugin-dir", PLUGIN_DIR, "--shape", "sphere",
                               "--heights", dir.file("h.png")});
    expect_one_line_error(r, "heights are the terrain's");
}
