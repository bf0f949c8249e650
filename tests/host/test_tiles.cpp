// Tiled builds: where each pixel samples texture space, windows and tiles
// that are crops of one render to the bit (shared edges equal), the
// manifest, resume, subsets of the grid, and the tiles command.
#include "host_test_util.h"
#include "output/heightmap.h"
#include "output/manifest.h"
#include "output/pixels.h"
#include "output/tiles.h"

#include <cmath>

using namespace texhost;
using namespace hosttest;

namespace {

Recipe recipe_of(const std::string &json, const std::string &folder = "")
{
    Recipe r = recipe_from_text(json, "test");
    if (!folder.empty())
        rebase_paths(r, folder);
    return r;
}

// A tile build of `json` (a recipe with a grid) with its files in `folder`.
struct Built {
    // Declared before `recipe`, so the folder exists when the constructor body uses it to compose
    // the tiles and open the plug-in.
    PluginFolder plugins{PLUGIN_DIR, true};
    Recipe recipe;
    std::unique_ptr<TileBuild> build;
    std::shared_ptr<Plugin> plugin;

    Built(const std::string &json, const std::string &folder) : recipe(recipe_of(json, folder))
    {
        build.reset(new TileBuild(recipe, compose_tiles(recipe, plugins)));
        plugin = plugins.open(recipe.plugin);
    }
    TileRunResult run(const std::vector<int> &selection = {})
    {
        // An empty selection means every tile. The loop tests `selection.empty()`, so a given
        // selection is passed on unchanged.
        std::vector<int> all = selection;
        for (int i = 0; selection.empty() && i < build->count(); i++)
            all.push_back(i);
        return run_tiles(*plugin, *build, all, RenderOptions());
    }
};

// The whole image of a recipe, rendered in one piece.
Rendering whole(const std::string &json, RenderOptions extra = RenderOptions())
{
    PluginFolder plugins(PLUGIN_DIR, true);
    Recipe r = recipe_of(json);
    // Clears the grid so compose renders the whole image in one piece; this is the reference the
    // tiles are cropped from.
    r.tiles.reset();
    Composed c = compose(r, plugins, RenderLimits());
    auto plugin = plugins.open(r.plugin);
    RenderOptions ro = render_options_for(c);
    // Heights and mask are added only when the caller asks for them. Otherwise the recipe's own
    // options stand.
    ro.heights = ro.heights || extra.heights;
    ro.mask = ro.mask || extra.mask;
    return render(*plugin, c.block, with_heights(c.view), ro);
}

std::vector<uint16_t> r16_samples(const std::string &path)
{
    std::vector<uint8_t> b = file_bytes(path);
    std::vector<uint16_t> out(b.size() / 2);
    // Samples are little-endian: low byte first. A trailing odd byte is dropped.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

// Six 17-pixel tiles in 3 columns and 2 rows, each written as a 16-bit PNG and a height file.
// Because 17 = 16 + 1, neighbouring tiles overlap by one pixel.
const char terrain_grid[] = R"({"plugin": "delmorasquintava", "preset": "ledges",
    "view": {"extent": 6, "center": [0.25, -0.5, 0.125]},
    "outputs": [{"path": "t.png", "bits": 16}, {"path": "h.r16", "kind": "height"}],
    "tiles": {"size": 17, "grid": [3, 2]}})";

} // namespace

TEST(PixelGrid, PlanePixelsSampleTheDocumentedFormulaAndWindowsTheWholeImages)
{
    View v;
    v.width = 37;
    v.height = 23;
    v.extent = 5.5;
    v.center[0] = 1.25;
    v.center[1] = -3.0;
    v.center[2] = 0.5;
    // The pixel size is extent divided by width: 5.5 / 37.
    const double p = 5.5 / 37;
    for (int row : {0, 11, 22})
        for (int col : {0, 18, 36}) {
            SurfacePoint sp = surface_point(v, col, row);
            // The x coordinate uses cx + (col + 0.5 - W/2) * p. For column 0 that is 1.25 - 18 *
            // p, about -1.426.
            EXPECT_EQ(bits_of(sp.texvec[0]), bits_of((float)(1.25 + (col + 0.5 - 37 / 2.0) * p)));
            // The y coordinate uses cy + (H/2 - row - 0.5) * p, so row 0 gets the largest y. The z
            // coordinate is the centre's z exactly.
            EXPECT_EQ(bits_of(sp.texvec[1]), bits_of((float)(-3.0 + (23 / 2.0 - row - 0.5) * p)));
            EXPECT_EQ(sp.texvec[2], 0.5f);
        }
    // Row 0 is the top: y falls down the image; x grows to the right.
    EXPECT_GT(surface_point(v, 0, 0).texvec[1], surface_point(v, 0, 1).texvec[1]);
    EXPECT_LT(surface_point(v, 0, 0).texvec[0], surface_point(v, 1, 0).texvec[0]);

    for (Shape shape : {Shape::plane, Shape::terrain, Shape::sphere}) {
        View whole_view = v;
        whole_view.shape = shape;
        whole_view.footprint = true;
        // A 20-by-9 window placed at column 7, row 4 of the 37-by-23 grid. Each of its pixels must
        // equal the whole view's pixel at (col + 7, row + 4), including the hit flag and both
        // derivatives, for every shape.
        View w = whole_view;
        w.grid_x = 7;
        w.grid_y = 4;
        w.grid_width = 37;
        w.grid_height = 23;
        w.width = 20;
        w.height = 9;
        for (int row = 0; row < w.height; row++)
            for (int col = 0; col < w.width; col++) {
                SurfacePoint a = surface_point(w, col, row), b = surface_point(whole_view, col + 7, row + 4);
                ASSERT_EQ(a.hit, b.hit);
                for (int k = 0; k < 3; k++) {
                    ASSERT_EQ(bits_of(a.texvec[k]), bits_of(b.texvec[k])) << shape_name(shape);
                    ASSERT_EQ(bits_of(a.dxt[k]), bits_of(b.dxt[k]));
                    ASSERT_EQ(bits_of(a.dyt[k]), bits_of(b.dyt[k]));
                }
            }
    }
}

TEST(PixelGrid, WindowsOfTileableAndShadedImagesAreTheirCrops)
{
    REQUIRE_PLUGIN("vamorela");
    for (const char *view : {R"("shape": "plane", "size": [40, 30])", R"("shape": "sphere", "size": 40)",
                             R"("shape": "terrain", "size": [40, 30], "footprint": true)"})
        for (bool tileable : {false, true}) {
            // Tileable images are tested only on the plane.
            if (tileable && std::string(view).find("plane") == std::string::npos)
                continue;
            const std::string base = std::string(R"({"plugin": "vamorela", "view": {)") + view + "}" +
                                     (tileable ? R"(, "options": {"tileable": true}, "seamless": {"method": "linear"}})"
                                               : "}");
            Rendering all = whole(base);
            std::string part = base;
            // The first "}" closes the view object, so the window is inserted into the view. Its
            // fields are read as x, y, width, height: offset (5, 7) and size 21 by 13, as the
            // checks below assume.
            part.insert(part.find("}"), R"(, "window": [5, 7, 21, 13])");
            Rendering w = whole(part);
            ASSERT_EQ(w.width, 21);
            ASSERT_EQ(w.height, 13);
            for (int y = 0; y < 13; y++)
                for (int x = 0; x < 21; x++)
                    ASSERT_EQ(bits_of(w.value[(size_t)y * 21 + x]),
                              bits_of(all.value[(size_t)(y + 7) * all.width + x + 5]))
                        << view << " tileable " << tileable << " at " << x << "," << y;
        }
    // The other joins are made on the whole image's border: no windows of them.
    EXPECT_THROW(whole(R"({"plugin": "vamorela", "view": {"size": 40, "window": [0, 0, 8, 8]},
                           "options": {"tileable": true}, "seamless": {"method": "cut"}})"),
                 HostError);
}

TEST(Tiles, AreCropsOfOneRenderToTheBitAndShareTheirEdges)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    Built b(terrain_grid, dir.path());
    TileRunResult r = b.run();
    // `r.failed[0]` is read only when the assertion fails, which is when `failed` has an entry.
    ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
    EXPECT_EQ(r.built.size(), 6u);
    // 17 = 2^4 + 1: neighbours share their edge, the image is 3 * 16 + 1 by 2 * 16 + 1.
    EXPECT_EQ(b.build->grid().image_width(), 49);
    EXPECT_EQ(b.build->grid().image_height(), 33);
    Rendering all = whole(terrain_grid, RenderOptions());
    Rendering heights = whole(std::string(terrain_grid), [] {
        RenderOptions o;
        o.heights = true;
        return o;
    }());
    ASSERT_EQ(all.width, 49);
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 3; col++) {
            const std::string name = "y" + std::to_string(row) + "_x" + std::to_string(col);
            Png t = read_png(dir.file("t_" + name + ".png"));
            std::vector<uint16_t> h = r16_samples(dir.file("h_" + name + ".r16"));
            ASSERT_EQ(t.width, 17);
            ASSERT_EQ(h.size(), 17u * 17);
            for (int y = 0; y < 17; y++)
                for (int x = 0; x < 17; x++) {
                    // Tile (row, col) starts at whole-image pixel (col * 16, row * 16). For
                    // example, tile y1_x2 pixel (0, 0) is whole pixel (32, 16).
                    const size_t at = (size_t)(row * 16 + y) * 49 + col * 16 + x;
                    ASSERT_EQ(t.at(x, y), to_16bit(all.value[at])) << name;
                    // Heights are mapped from -1.5..1.5 to 0..1 before quantising, so a height of
                    // 0 becomes 0.5.
                    ASSERT_EQ(h[(size_t)y * 17 + x],
                              to_16bit((heights.heights[at] / 1.5 + 1.0) * 0.5)) << name;
                }
        }
    // Every shared edge: the right column of a tile is the left column of the next.
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 2; col++) {
            auto name = [&](int c) { return dir.file("t_y" + std::to_string(row) + "_x" + std::to_string(c) + ".png"); };
            Png a = read_png(name(col)), c = read_png(name(col + 1));
            for (int y = 0; y < 17; y++)
                EXPECT_EQ(a.at(16, y), c.at(0, y));
        }
    // Also checks the one vertical join in the middle column: the bottom row of the top tile
    // equals the top row of the tile below.
    Png top = read_png(dir.file("t_y0_x1.png")), bottom = read_png(dir.file("t_y1_x1.png"));
    for (int x = 0; x < 17; x++)
        EXPECT_EQ(top.at(x, 16), bottom.at(x, 0));
}

TEST(Tiles, AnOverlapInPixelsAndTheNamesOfAFlippedGrid)
{
    REQUIRE_PLUGIN("pellosca");
    TempDir dir;
    const std::string json = R"({"plugin": "pellosca", "view": {"extent": 3},
        "outputs": [{"path": "m.png"}],
        "tiles": {"size": [12, 10], "grid": [2, 3], "overlap": 4, "name": "{name}-{Y1}-{X1}", "flip_y": true}})";
    Built b(json, dir.path());
    ASSERT_TRUE(b.run().failed.empty());
    // With an overlap of 4 the step is 12 - 4 = 8 across and 10 - 4 = 6 down, so the image is 20
    // by 22 pixels.
    EXPECT_EQ(b.build->grid().image_width(), 2 * 8 + 4);
    EXPECT_EQ(b.build->grid().image_height(), 3 * 6 + 4);
    Rendering all = whole(json);
    // With flip_y, Y counts from the bottom: the top row of tiles is Y1 = 3.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 2; col++) {
            // Y1 counts rows from 1 starting at the bottom, so screen row 0 is Y1 = 3. X1 is the
            // column plus 1.
            Png t = read_png(dir.file("m-" + std::to_string(3 - row) + "-" + std::to_string(col + 1) + ".png"));
            ASSERT_EQ(t.width, 12);
            ASSERT_EQ(t.height, 10);
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 12; x++)
                    ASSERT_EQ(t.at(x, y), to_8bit(all.value[(size_t)(row * 6 + y) * all.width + col * 8 + x]));
        }
    // The manifest is named after the stem of the first output.
    EXPECT_EQ(file_name(b.build->manifest_path()), "m.tiles.json");
}

TEST(Tiles, TheManifestRecordsTheGridThePixelFormulaAndEachTilesChecksum)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    Built b(terrain_grid, dir.path());
    b.run();
    Json m = Json::parse(read_text(b.build->manifest_path()));
    EXPECT_EQ(m["image"]["size"], Json::array({49, 33}));
    EXPECT_EQ(m["grid"]["overlap"], Json::array({1, 1}));
    EXPECT_EQ(m["grid"]["step"], Json::array({16, 16}));
    // The pixel size is 6 / 49.
    const double p = 6.0 / 49;
    EXPECT_DOUBLE_EQ(m["pixels"]["pixel_size"].get<double>(), p);
    // The first pixel's x is cx + (0.5 - 49/2) * p = 0.25 - 24 * p.
    EXPECT_DOUBLE_EQ(m["pixels"]["first_pixel"][0].get<double>(), 0.25 + (0.5 - 24.5) * p);
    // The first pixel's y is cy + (33/2 - 0.5) * p = -0.5 + 16 * p, the top row.
    EXPECT_DOUBLE_EQ(m["pixels"]["first_pixel"][1].get<double>(), -0.5 + (16.5 - 0.5) * p);
    EXPECT_NE(m["pixels"]["formula"].get<std::string>().find("x = cx + (column + 0.5 - W/2) * p"),
              std::string::npos);
    // The recipe it records builds the same tiles: it is the recipe of the manifest.
    Recipe again = read_tiles_recipe(b.build->manifest_path());
    EXPECT_EQ(again.tiles->image_width(), 49);
    // The recorded output path is the rebased one, inside the temp folder.
    EXPECT_EQ(again.outputs[1].path, dir.file("h.r16"));
    ASSERT_EQ(m["tiles"].size(), 6u);
    for (const Json &t : m["tiles"]) {
        EXPECT_EQ(t["status"], "done");
        for (const Json &f : t["files"])
            EXPECT_EQ(f["sha256"], sha256_of_file(dir.file(f["path"].get<std::string>())));
    }
    // Tile 4 is row 1, column 1. Its pixels are x 16, y 16, width 17, height 17.
    EXPECT_EQ(m["tiles"][4]["pixels"], Json::array({16, 16, 17, 17}));
    EXPECT_EQ(m["tiles"][4]["files"][0]["path"], "t_y1_x1.png");
    // The SHA-256 of a known text.
    write_text(dir.file("abc"), "abc");
    // The standard SHA-256 test vector for "abc".
    EXPECT_EQ(sha256_of_file(dir.file("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that does not exist gives an empty checksum, not an error.
    EXPECT_EQ(sha256_of_file(dir.file("missing")), "");
}

TEST(Tiles, ResumeSkipsTilesThatMatchAndRedoesCorruptedOrMissingOnes)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    Built first(terrain_grid, dir.path());
    first.run();
    const std::vector<uint8_t> good = file_bytes(dir.file("t_y0_x2.png"));
    const std::string manifest = read_text(first.build->manifest_path());

    Built again(terrain_grid, dir.path());
    TileRunResult r = again.run();
    // The second build finds every checksum matching and renders nothing.
    EXPECT_TRUE(r.built.empty());
    EXPECT_EQ(r.skipped.size(), 6u);

    // A flipped byte, a shortened file and a missing one: those tiles only.
    std::vector<uint8_t> bad = good;
    bad[bad.size() / 2] ^= 1;
    write_text(dir.file("t_y0_x2.png"), std::string(bad.begin(), bad.end()));
    std::vector<uint8_t> h = file_bytes(dir.file("h_y1_x0.r16"));
    // Cuts the height file of tile 3 (y1_x0) to 100 bytes.
    write_text(dir.file("h_y1_x0.r16"), std::string(h.begin(), h.begin() + 100));
    std::filesystem::remove(dir.file("t_y0_x0.png"));
    Built third(terrain_grid, dir.path());
    r = third.run();
    // Tile index is row * 3 + col. Tile 0 had its file removed, tile 2 had a flipped byte and tile
    // 3 had a short file; the other three still match.
    EXPECT_EQ(r.built, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(r.skipped, (std::vector<int>{1, 4, 5}));
    // The rebuilt tile is byte-identical to the first one, and the manifest text is identical too.
    EXPECT_EQ(file_bytes(dir.file("t_y0_x2.png")), good);
    EXPECT_EQ(read_text(third.build->manifest_path()), manifest);

    // Another recipe into the same manifest is refused, not mixed in.
    std::string other = terrain_grid;
    // Replaces the 11 characters of `"extent": 6`, giving a recipe that differs from the one the
    // manifest records.
    other.replace(other.find("\"extent\": 6"), 11, "\"extent\": 7");
    Built fourth(other, dir.path());
    EXPECT_THROW(fourth.run(), HostError);
    EXPECT_EQ(read_text(third.build->manifest_path()), manifest);
}

TEST(Tiles, AnInterruptedBuildKeepsTheTilesDoneAndLeavesNoHalfWrittenTile)
{
    REQUIRE_PLUGIN("delmorasquintava");
    TempDir dir;
    Built b(terrain_grid, dir.path());
    std::atomic<bool> stop{false};
    RenderOptions run;
    run.cancel = &stop;
    std::vector<int> all = {0, 1, 2, 3, 4, 5};
    // The callback sets the stop flag during tile 2 once its progress passes 3, so tiles 0 and 1
    // finish and tile 2 is cancelled midway.
    EXPECT_THROW(run_tiles(*b.plugin, *b.build, all, run,
                           [&](int place, int, int done, int) {
                               if (place == 2 && done > 3)
                                   stop = true;
                           }),
                 RenderCancelled);
    // Only the two finished tiles' files exist, plus the manifest and its lock. Tile 2 left no
    // partial PNG or height file.
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"h_y0_x0.r16", "h_y0_x1.r16", "t.tiles.json", "t.tiles.json.lock",
                                        "t_y0_x0.png", "t_y0_x1.png"}));
    Json m = Json::parse(read_text(b.build->manifest_path()));
    EXPECT_EQ(m["tiles"][1]["status"], "done");
    EXPECT_EQ(m["tiles"][2]["status"], "pending");
    Built resumed(terrain_grid, dir.path());
    TileRunResult r = resumed.run();
    EXPECT_EQ(r.built, (std::vector<int>{2, 3, 4, 5}));
}

TEST(Tiles, SelectionsAreIndicesAndRangesEachOnce)
{
    // Ranges include both ends, the result is sorted, and 4, which is listed twice, appears once.
    // The second argument is the tile count, so indices run from 0 to count - 1.
    EXPECT_EQ(parse_tile_selection("3-5,0,4,9", 10), (std::vector<int>{0, 3, 4, 5, 9}));
    EXPECT_EQ(parse_tile_selection(" 7 ", 8), (std::vector<int>{7}));
    // Rejected inputs: empty, out of range, a reversed range, a non-number, an empty item, a
    // leading dash, an open range, and a number too large.
    for (const char *bad : {"", "8", "2-1", "a", "1,,2", "-3", "1-", "99999999999"})
        EXPECT_THROW(parse_tile_selection(bad, 8), HostError) << bad;
}

TEST(Tiles, GridsThatCannotBeBuiltAreRefusedNamingTheField)
{
    // Returns the error message of a rejected grid, or an empty string when the recipe is
    // accepted.
    auto error_of = [](const std::string &tiles) {
        try {
            recipe_of(R"({"plugin": "pellosca", "outputs": [{"path": "a.png"}], "tiles": )" + tiles + "}");
        } catch (const HostError &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(error_of(R"({"grid": 2})").find("tiles.size: missing"), std::string::npos);
    EXPECT_NE(error_of(R"({"size": 8, "overlap": 8})").find("tiles.overlap"), std::string::npos);
    EXPECT_NE(error_of(R"({"size": 8, "grid": [2, 1], "name": "{name}_{Y}"})").find("two tiles one name"),
              std::string::npos);
    EXPECT_NE(error_of(R"({"size": 8, "name": "{name}_{Z}"})").find("tokens"), std::string::npos);
    EXPECT_NE(error_of(R"({"size": 8, "name": "sub/{name}"})").find("no '/'"), std::string::npos);
    EXPECT_NE(error_of(R"({"size": 8, "colour": 1})").find("tiles.colour: unknown field"), std::string::npos);
    // A width of 1025 = 2^10 + 1 gives overlap 1 across; a height of 100 gives no overlap.
    TileGrid g = recipe_of(R"({"plugin": "p", "tiles": {"size": [1025, 100], "grid": [11, 2]}})").tiles.value();
    EXPECT_EQ(g.overlap_x(), 1); // 2^10 + 1
    EXPECT_EQ(g.overlap_y(), 0);
    // In an 11-by-2 grid, tile 12 is row 1, column 1. The column is written with two digits here
    // and the row with one.
    EXPECT_EQ(g.file_stem("a", g.tile(12)), "a_y1_x01");
    g.name = "{X1}.{Y1}";
    // Tile 10 is row 0, column 10, so X1 = 11 and Y1 = 1.
    EXPECT_EQ(g.file_stem("a", g.tile(10)), "11.1");
}

TEST(TilesCommand, SubsetsOfTheGridAddUpToTheWholeBuild)
{
    REQUIRE_PLUGIN("pellosca");
    TempDir whole_dir, parts_dir;
    const std::string recipe = R"({"plugin": "pellosca", "subtype": "Rings",
        "outputs": [{"path": "p.png"}, {"path": "p.exr"}], "tiles": {"size": 9, "grid": [3, 3]}})";
    write_text(whole_dir.file("r.json"), recipe);
    write_text(parts_dir.file("r.json"), recipe);
    RunResult all = run_texhost({"tiles", whole_dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    Json summary = Json::parse(all.out);
    EXPECT_EQ(summary["built"].size(), 9u);
    // Nine-pixel tiles overlap by one, so three of them make 3 * 8 + 1 = 25 pixels.
    EXPECT_EQ(summary["image"], Json::array({25, 25}));
    // Two runs at once, as a job array would start them, sharing the manifest.
    TempDir io1, io2;
    // Two processes run at once with disjoint selections that together cover tiles 0 to 8, both
    // writing to the same manifest.
    pid_t a = start_texhost({"tiles", parts_dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--tiles", "0-3,8", "--quiet"},
                            io1.path());
    pid_t b = start_texhost({"tiles", parts_dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--tiles", "4-7", "--quiet"},
                            io2.path());
    RunResult ra = finish_texhost(a, io1.path()), rb = finish_texhost(b, io2.path());
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    std::vector<std::string> names = files_in(whole_dir.path());
    ASSERT_EQ(names, files_in(parts_dir.path()));
    // There are 9 tiles times 2 outputs, plus the recipe, the manifest and its lock.
    EXPECT_EQ(names.size(), 9u * 2 + 3);
    for (const std::string &n : names) {
        // The lock file is left out of the byte comparison.
        if (n == "p.tiles.json.lock")
            continue;
        EXPECT_EQ(file_bytes(whole_dir.file(n)), file_bytes(parts_dir.file(n))) << n;
    }
    // Every file carries the recipe that renders it again, byte for byte.
    RunResult again = run_texhost({"render", "--recipe-from", parts_dir.file("p_y2_x1.exr"), "--plugin-dir", PLUGIN_DIR,
                                   "-o", parts_dir.file("again.exr"), "--quiet"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file_bytes(parts_dir.file("again.exr")), file_bytes(parts_dir.file("p_y2_x1.exr")));
}

TEST(TilesCommand, FlagsMakeTheGridAndMistakesGetOneLine)
{
    REQUIRE_PLUGIN("harvoske");
    TempDir dir;
    write_text(dir.file("r.json"), R"({"plugin": "harvoske", "outputs": [{"path": "c.r16"}]})");
    // A 5-by-4 tile size on a 2-by-2 grid, building only tile 3 (X 1, Y 1), named c11.
    RunResult r = run_texhost({"tiles", dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--tile-size", "5x4", "--grid",
                               "2x2", "--overlap", "0", "--name", "{name}{X}{Y}", "--tiles", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["built"], Json::array({3}));
    // A 16-bit height file of 5 by 4 pixels is 40 bytes.
    EXPECT_EQ(file_bytes(dir.file("c11.r16")).size(), 5u * 4 * 2);
    expect_one_line_error(run_texhost({"tiles", dir.file("r.json"), "--plugin-dir", PLUGIN_DIR}), "needs a tile grid");
    expect_one_line_error(run_texhost({"tiles", dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--tile-size", "4",
                                       "--grid", "2x2", "--tiles", "4"}),
                          "tile 4 does not exist");
    expect_one_line_error(run_texhost({"tiles", dir.file("r.json"), "--plugin-dir", PLUGIN_DIR, "--tile-size", "4",
                                       "--size", "9"}),
                          "unknown option");
    expect_one_line_error(run_texhost({"tiles"}), "tiles needs a recipe");
    // A tile that cannot be written fails that run, and says which.
    write_text(dir.file("blocked"), "a file where the folder should be");
    write_text(dir.file("b.json"), R"({"plugin": "harvoske", "outputs": [{"path": "blocked/c.png"}],
        "tiles": {"size": 4}})");
    expect_one_line_error(run_texhost({"tiles", dir.file("b.json"), "--plugin-dir", PLUGIN_DIR}), "blocked");
}
