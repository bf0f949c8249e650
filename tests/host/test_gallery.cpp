// The gallery command: one swatch per plug-in and sub-type, the labelled
// contact sheet and index.html; and the built-in bitmap font it labels with.
#include <algorithm>
#include "gallery/font.h"
#include "gallery/gallery.h"
#include "host_test_util.h"
#include "core/hints.h"
#include "core/loader.h"
#include "core/presets.h"

#include <map>
#include <set>

using namespace texhost;
using namespace hosttest;

namespace {

// Swatch files the gallery writes for each deliverable. They are in the same order as that
// plug-in's entry in stypes_of, because the inner loop below uses one index i for both maps, so
// the two lists must stay aligned entry for entry.
const std::map<std::string, std::vector<std::string>> swatches_of = {
    {"harvoske", {"harvoske.png"}},
    {"quelmi", {"quelmi.png"}},
    {"pellosca", {"pellosca_bands.png", "pellosca_rings.png", "pellosca_vertical.png"}},
    {"delmorasquintava",
     {"delmorasquintava_bands.png", "delmorasquintava_rings.png", "delmorasquintava_horizontal.png"}},
    {"vamorela", {"vamorela_3d.png", "vamorela_2d.png"}}};

// The --stype given when each swatch is rendered again on its own. A plug-in without sub-types
// gets "0", the only index the loader accepts for such a plug-in.
const std::map<std::string, std::vector<std::string>> stypes_of = {
    {"harvoske", {"0"}},
    {"quelmi", {"0"}},
    {"pellosca", {"Bands", "Rings", "Vertical"}},
    {"delmorasquintava", {"Bands", "Rings", "Horizontal"}},
    {"vamorela", {"3D", "2D"}}};

} // namespace

// Runs the gallery over the built plug-ins. Each default swatch must equal a single render with
// the same size, sub-type and ramp, and each preset swatch must equal a --preset render. The page
// must name every widget, and the folder must hold exactly the counted files.
TEST(Gallery, WritesEveryExpectedFile)
{
    std::vector<std::string> present;
    // Only deliverables whose library exists are checked, so a partial build still tests what is
    // there.
    for (const std::string &d : deliverables())
        if (exists(plugin_file(d)))
            present.push_back(d);
    if (present.empty())
        GTEST_SKIP() << "no plug-in built yet";
    TempDir tmp;
    // A nested path that does not exist yet, so the gallery has to create the folders itself.
    const std::string out = tmp.file("gallery/nested");
    RunResult r = run_texhost({"gallery", out, "--size", "24", "--plugin-dir", PLUGIN_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("contact_sheet.png and index.html"), std::string::npos) << r.out;

    std::string html = read_text(out + "/index.html");
    // Counts every swatch checked, default and preset alike; the folder listing and the sheet
    // layout are checked against this count.
    int swatches = 0;
    for (const std::string &d : present) {
        SCOPED_TRACE(d);
        const auto &files = swatches_of.at(d);
        const std::string ramp = default_ramp(d);
        ASSERT_FALSE(ramp.empty());
        for (size_t i = 0; i < files.size(); i++) {
            Png png = read_png(out + "/" + files[i]);
            EXPECT_EQ(png.width, 24);
            EXPECT_EQ(png.height, 24);
            EXPECT_NE(html.find("src=\"" + files[i] + "\""), std::string::npos) << files[i];
            // A swatch is the plug-in's default render of that sub-type, in
            // the colours of its ramp: flat (RGBA albedo), or lit on the
            // height field (RGB) for a slice without any change.
            ASSERT_TRUE(png.channels == 4 || png.channels == 3) << files[i];
            // The swatch's channel count picks how it is reproduced. Four channels mean the flat
            // RGBA albedo; three mean the lit terrain, which needs --shape terrain and --lit.
            std::vector<std::string> args = {"render", d, "--size", "24", "--stype", stypes_of.at(d)[i],
                                             "--ramp", ramp, "--quiet"};
            if (png.channels == 4)
                args.insert(args.end(), {"--albedo", tmp.file("one.png")});
            else
                args.insert(args.end(), {"--shape", "terrain", "--lit", tmp.file("one.png")});
            RunResult single = run_texhost(args);
            ASSERT_EQ(single.status, 0) << single.err;
            // The samples must be identical, so the gallery adds nothing to a plain render of the
            // same settings.
            EXPECT_EQ(png.samples, read_png(tmp.file("one.png")).samples) << files[i];
            swatches++;
        }
        // Each preset beside the defaults: what --preset renders.
        for (const Preset &preset : presets_for(d)) {
            // The preset swatch name is built from the library file name, d plus ".so", in the
            // same way as in SwatchFileNames.
            const std::string file = preset_swatch_file_name(d + ".so", preset.name);
            EXPECT_NE(html.find("src=\"" + file + "\""), std::string::npos) << file;
            // A preset without a shape is written flat with --albedo, otherwise lit with --lit.
            // Unlike the default swatches, no --shape is passed here.
            RunResult single = run_texhost({"render", d, "--size", "24", "--preset", preset.name,
                                            "--ramp", ramp, preset.shape.empty() ? "--albedo" : "--lit",
                                            tmp.file("one.png"), "--quiet"});
            ASSERT_EQ(single.status, 0) << single.err;
            EXPECT_EQ(read_png(out + "/" + file).samples, read_png(tmp.file("one.png")).samples)
                << file;
            swatches++;
        }
        // Opens the library directly, to compare the page's heading and table with its own
        // description and widgets.
        auto p = Plugin::open(plugin_file(d));
        EXPECT_NE(html.find(">" + display_name(p->description()) + "</h2>"), std::string::npos);
        for (const Widget &w : p->widgets()) {
            EXPECT_NE(html.find("<td>" + w.label + "</td>"), std::string::npos) << w.label;
            // Only non-empty tips are looked for, because finding an empty string always succeeds.
            if (!w.tip.empty()) {
                EXPECT_NE(html.find(w.tip), std::string::npos) << w.tip;
            }
        }
    }
    // Nothing but the swatches, the sheet and the page.
    std::set<std::string> names;
    // Lists only the top level of the output folder. Any extra file, such as a leftover temporary,
    // would raise the count.
    for (const auto &e : std::filesystem::directory_iterator(out))
        names.insert(e.path().filename().string());
    // The two extra names are contact_sheet.png and index.html.
    EXPECT_EQ(names.size(), (size_t)swatches + 2);
    EXPECT_TRUE(names.count("index.html"));

    Png sheet = read_png(out + "/contact_sheet.png");
    EXPECT_EQ(sheet.channels, 3);
    // The sheet is at most four swatches wide, and the rows are rounded up. For example, 7
    // swatches give 4 columns and (7 + 3) / 4 = 2 rows. Each row needs the swatch plus at least
    // two glyph heights.
    int columns = std::min(swatches, 4), rows = (swatches + 3) / 4;
    EXPECT_GE(sheet.width, columns * 24);
    EXPECT_GE(sheet.height, rows * (24 + 2 * glyph_height));
    // The labels: text-coloured pixels below the first swatch.
    int ink = 0;
    // Counts samples equal to 235, the text colour, across the whole sheet.
    for (int y = 0; y < sheet.height; y++)
        for (int x = 0; x < sheet.width; x++)
            ink += sheet.at(x, y) == 235;
    // More than 50 such samples means some label text was drawn.
    EXPECT_GT(ink, 50);
}

// The folder holds the fake gradient plug-in and a library of interface version 2. The gallery
// still writes every output for the usable plug-in, exits with status 1 and names the skipped
// library on exactly one stderr line.
TEST(Gallery, SkipsLibrariesThatAreNotPluginsAndSaysSo)
{
    TempDir plugins, out;
    std::filesystem::copy_file(fake_file("gradient"), plugins.file("gradient.so"));
    std::filesystem::copy_file(fake_file("version2"), plugins.file("old.so"));
    RunResult r = run_texhost({"gallery", out.path(), "--size", "16", "--plugin-dir",
                               plugins.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("texhost: skipped: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("old.so"), std::string::npos) << r.err;
    // The fake's sub-types Ramp, Rise and Constant appear as lower-case suffixes.
    for (const char *f : {"gradient_ramp.png", "gradient_rise.png", "gradient_constant.png",
                          "contact_sheet.png", "index.html"})
        EXPECT_TRUE(exists(out.file(f))) << f;
    // Constant: the first level, 0.25, everywhere.
    Png c = read_png(out.file("gradient_constant.png"));
    // In eight bits, 0.25 becomes floor(0.25 * 255 + 0.5) = floor(64.25) = 64.
    for (uint16_t v : c.samples)
        ASSERT_EQ(v, 64);
    // The fake is not reentrant, as the loader tests show, and the page is expected to say
    // "single-threaded".
    EXPECT_NE(read_text(out.file("index.html")).find("single-threaded"), std::string::npos);
}

TEST(Gallery, SwatchesOnTheSphere)
{
    TempDir plugins, out;
    std::filesystem::copy_file(fake_file("gradient"), plugins.file("gradient.so"));
    // With --shape sphere, the Rise swatch must equal a direct sphere render of that sub-type, so
    // the shape option reaches every swatch.
    RunResult r = run_texhost({"gallery", out.path(), "--size", "20", "--shape", "sphere",
                               "--plugin-dir", plugins.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult one = run_texhost({"render", plugins.file("gradient.so"), "-o", out.file("one.png"),
                                 "--size", "20", "--shape", "sphere", "--stype", "Rise"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_png(out.file("gradient_rise.png")).samples, read_png(out.file("one.png")).samples);
}

TEST(Gallery, ErrorsForAnEmptyOrMissingFolder)
{
    TempDir empty, out;
    // Each failure must be a single line holding the phrase. A folder that does not exist is
    // reported in the same way as an empty one.
    expect_one_line_error(run_texhost({"gallery", out.path(), "--plugin-dir", empty.path()}),
                          "no plug-ins in");
    expect_one_line_error(run_texhost({"gallery", out.path(), "--plugin-dir", empty.file("nope")}),
                          "no plug-ins in");
    expect_one_line_error(run_texhost({"gallery"}), "needs an output folder");
    // A size of 3 is refused, and the message names the --size option.
    expect_one_line_error(run_texhost({"gallery", out.path(), "--size", "3"}), "--size");
}

TEST(Gallery, SwatchFileNames)
{
    // The ".so" is dropped and the sub-type is lower-cased, with spaces turned into underscores.
    // An empty sub-type adds no suffix, and a name with no usable characters falls back to
    // "subtype".
    EXPECT_EQ(swatch_file_name("harvoske.so", ""), "harvoske.png");
    EXPECT_EQ(swatch_file_name("vamorela.so", "3D"), "vamorela_3d.png");
    EXPECT_EQ(swatch_file_name("x.so", "Two Words"), "x_two_words.png");
    EXPECT_EQ(swatch_file_name("x.so", "/../"), "x_subtype.png");
    EXPECT_EQ(preset_swatch_file_name("vamorela.so", "Stone floor"), "vamorela_preset_stone_floor.png");
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyph)
{
    std::set<std::string> seen;
    // Checks the codes 33 to 126. Each glyph must have exactly glyph_width * glyph_height cells,
    // use only '#' and '.', hold some ink and differ from all the others.
    for (char c = 33; c < 127; c++) {
        std::string rows = glyph_rows(c);
        ASSERT_EQ(rows.size(), (size_t)glyph_width * glyph_height) << c;
        EXPECT_EQ(rows.find_first_not_of("#."), std::string::npos) << c;
        EXPECT_NE(rows.find('#'), std::string::npos) << "no ink in '" << c << "'";
        // insert returns false in .second when the same pattern was already seen.
        EXPECT_TRUE(seen.insert(rows).second) << "'" << c << "' looks like another character";
    }
    EXPECT_EQ(std::string(glyph_rows(' ')).find('#'), std::string::npos);
    // DEL, outside the printable range, is drawn as '?'.
    EXPECT_EQ(std::string(glyph_rows('\x7f')), std::string(glyph_rows('?')));
}

TEST(Font, DrawsScaledAndClipped)
{
    EXPECT_EQ(text_width("", 1), 0);
    // One glyph is 5 wide. "AB" at scale 2 is ((5 + 1) * 2 - 1) * 2 = 22, since a one-column gap
    // follows each glyph except the last.
    EXPECT_EQ(text_width("A", 1), 5);
    EXPECT_EQ(text_width("AB", 2), 22);
    std::vector<uint8_t> img(12 * 16, 0);
    // Draws "L" at (1, 1) in value 9 at scale 2 into a 12 x 16 buffer.
    draw_text(img, 12, 16, 1, 1, "L", 9, 2);
    // "L": the left column and the bottom row of the glyph, doubled.
    int ink = 0;
    for (uint8_t v : img)
        ink += v == 9;
    // The 7 cells of the left column plus 4 more in the bottom row make 11 cells. At scale 2 each
    // cell covers 2 x 2 pixels, so 11 * 4 = 44.
    EXPECT_EQ(ink, (7 + 4) * 4);
    EXPECT_EQ(img[1 * 12 + 1], 9);
    // The bottom right of the L: glyph row 6 starts at y = 1 + 6 * 2 = 13, and glyph column 4
    // covers x = 9 and 10, so (10, 14) is inked.
    EXPECT_EQ(img[14 * 12 + 10], 9);
    // (3, 1) lies in glyph column 1 of the top row, which is empty in an L.
    EXPECT_EQ(img[1 * 12 + 3], 0);
    // Partly outside: no write beyond the buffer.
    std::vector<uint8_t> small(4 * 4, 0);
    // A negative origin at scale 3 and a glyph at the edge. Pixels outside 4 x 4 are dropped, and
    // the buffer is never resized.
    draw_text(small, 4, 4, -3, -3, "WW", 1, 3);
    draw_text(small, 4, 4, 2, 2, "@", 1, 1);
    EXPECT_EQ(small.size(), 16u);
}
