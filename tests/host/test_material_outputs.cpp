// The files of a material: every channel, packing and convention holds
// what its formula says, bands and pieces join without a seam, the
// OpenEXR channels are the linear planes, the host's data (hints, ramps,
// the materials of the gallery) names only what exists, and the command
// line's new flags say what they mean.
#include "core/embedded.h"
#include "core/hints.h"
#include "core/material_render.h"
#include "core/recipe.h"
#include "host_test_util.h"
#include "output/bake.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>

#include <cmath>
#include <set>

using namespace texhost;
using namespace hosttest;

namespace {

using Json = nlohmann::ordered_json;

Composed composed_of(const Json &doc, PluginFolder &folder)
{
    // The recipes here give every output a path, so the default limits are used.
    return compose(recipe_from_json(doc), folder, RenderLimits());
}

// Two vamorela layers share one preset: the bricks carry colour, bump, height and roughness, while
// the mortar has BumpMap off and paints colour only. The 23 by 17 view gives rows and columns
// different strides.
const Json wall = Json::parse(R"({"material": {"base": "#a39d93", "layers": [
    {"name": "bricks", "plugin": "vamorela", "preset": "running_bond_wall",
     "params": {"Random Color": 0.45}, "ramp": "brick_and_mortar",
     "channels": ["color", "bump", "height", "roughness"], "roughness": [0.9, 0.6]},
    {"name": "mortar", "plugin": "vamorela", "preset": "running_bond_wall",
     "params": {"Random Color": 0, "BumpMap": false}, "ramp": "mortar", "channels": ["color"]}]},
    "view": {"size": [23, 17], "extent": 5}})");

} // namespace

TEST(MaterialOutputs, PackingsAndGreenHoldTheirChannels)
{
    REQUIRE_PLUGIN("vamorela");
    PluginFolder folder(PLUGIN_DIR, true);
    TempDir tmp;
    Json doc = wall;
    doc["outputs"] = Json::parse(R"([{"path": "orm.png", "kind": "packed", "packing": "orm"},
        {"path": "as.png", "kind": "packed", "packing": "albedo_smoothness"},
        {"path": "gl.png", "kind": "normal"}, {"path": "dx.png", "kind": "normal", "green": "directx"},
        {"path": "r.png", "kind": "roughness"}, {"path": "a.png", "kind": "albedo"}])");
    // Each output path is moved into the temporary folder.
    for (Json &o : doc["outputs"])
        o["path"] = tmp.file(o["path"].get<std::string>());
    Composed c = composed_of(doc, folder);
    bake(folder, c);
    // The float planes are rendered again so the 8-bit files can be checked against their sources.
    Rendering r = render_every_plane(c, folder);
    Png orm = read_png(tmp.file("orm.png")), as = read_png(tmp.file("as.png"));
    Png gl = read_png(tmp.file("gl.png")), dx = read_png(tmp.file("dx.png"));
    Png rough = read_png(tmp.file("r.png")), albedo = read_png(tmp.file("a.png"));
    ASSERT_EQ(orm.channels, 3);
    ASSERT_EQ(as.channels, 4);
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 23; x++) {
            const size_t i = (size_t)y * 23 + x;
            // ORM stores occlusion 1 in red, the roughness map's code in green and metallic 0 in
            // blue.
            EXPECT_EQ(orm.at(x, y, 0), 255);                       // occlusion 1
            EXPECT_EQ(orm.at(x, y, 1), rough.at(x, y));            // roughness
            EXPECT_EQ(orm.at(x, y, 2), 0);                         // metallic 0
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(as.at(x, y, k), albedo.at(x, y, k));     // albedo, sRGB
            // Alpha holds smoothness, 1 - roughness rounded to 8 bits: roughness 0.6 gives
            // floor(102 + 0.5) = 102.
            EXPECT_EQ(as.at(x, y, 3), (int)std::floor((1.0 - r.roughness[i]) * 255 + 0.5));
            // The albedo file holds the sRGB code of the linear plane, and its first three
            // channels equal those of albedo_smoothness.
            EXPECT_EQ(albedo.at(x, y, 0), srgb_8bit(r.albedo[i * 4]));
            EXPECT_EQ(gl.at(x, y, 0), dx.at(x, y, 0));
            // DirectX green is the flipped y: (1 - ny) / 2 scaled to 8 bits, so ny = 0 gives
            // floor(127.5 + 0.5) = 128. Red is the same in both conventions.
            EXPECT_EQ(dx.at(x, y, 1), (int)std::floor((1.0 - r.normal[i * 3 + 1]) * 0.5 * 255 + 0.5));
        }
    // The bricks' bevels tilt the normal: the conventions differ somewhere.
    EXPECT_NE(gl.samples, dx.samples);
}

TEST(MaterialOutputs, OpenExrChannelsAreTheLinearPlanes)
{
    REQUIRE_PLUGIN("vamorela");
    PluginFolder folder(PLUGIN_DIR, true);
    TempDir tmp;
    Json doc = wall;
    doc["outputs"] = {{{"path", tmp.file("a.exr")}, {"kind", "albedo"}},
                      {{"path", tmp.file("m.exr")}, {"kind", "mask"}, {"layer", "mortar"}}};
    Composed c = composed_of(doc, folder);
    bake(folder, c);
    Rendering r = render_every_plane(c, folder);
    Imf::InputFile in(tmp.file("a.exr").c_str());
    EXPECT_TRUE(Imf::hasChromaticities(in.header()));
    for (const char *name : {"R", "G", "B", "A"})
        EXPECT_NE(in.header().channels().findChannel(name), nullptr) << name;
    // The slices use a stride of one float across and 23 floats down, matching the 23-wide image.
    std::vector<float> red(23 * 17), alpha(23 * 17);
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::FLOAT, (char *)red.data(), sizeof(float), 23 * sizeof(float)));
    fb.insert("A", Imf::Slice(Imf::FLOAT, (char *)alpha.data(), sizeof(float), 23 * sizeof(float)));
    in.setFrameBuffer(fb);
    // Rows 0 to 16 inclusive are the 17 rows of the image.
    in.readPixels(0, 16);
    for (size_t i = 0; i < red.size(); i++) {
        // The EXR red channel is the linear albedo plane bit for bit, with no sRGB encoding.
        ASSERT_EQ(bits_of(red[i]), bits_of(r.albedo[i * 4])) << i;
        ASSERT_EQ(alpha[i], 1.0f);
    }
    Imf::InputFile mask(tmp.file("m.exr").c_str());
    std::vector<float> y(23 * 17);
    Imf::FrameBuffer mb;
    mb.insert("Y", Imf::Slice(Imf::FLOAT, (char *)y.data(), sizeof(float), 23 * sizeof(float)));
    mask.setFrameBuffer(mb);
    mask.readPixels(0, 16);
    for (size_t i = 0; i < y.size(); i++)
        ASSERT_EQ(bits_of(y[i]), bits_of(r.mask[i * 2 + 1])) << i;
    // The recipe rides along: the file renders again to the same bytes.
    RunResult again = run_texhost({"render", "--recipe-from", tmp.file("m.exr"), "-o",
                                   tmp.file("m2.exr"), "--plugin-dir", PLUGIN_DIR, "--quiet"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file_bytes(tmp.file("m.exr")), file_bytes(tmp.file("m2.exr")));
}

TEST(MaterialOutputs, BandsAndPiecesJoinWithoutASeam)
{
    REQUIRE_PLUGIN("delmorasquintava");
    PluginFolder folder(PLUGIN_DIR, true);
    // The terrain from the oblique camera: the surface points found once per
    // piece and handed to every layer, wider than one piece of the band.
    Json doc = Json::parse(R"({"material": {"layers": [
        {"plugin": "delmorasquintava", "preset": "ledges", "ramp": "terrain"},
        {"plugin": "harvoske", "color": "#203010", "blend": "multiply", "factor": 0.5}]},
        "view": {"shape": "terrain", "camera": "oblique", "size": [300, 230]}})");
    Composed c = composed_of(doc, folder);
    Rendering whole = render_every_plane(c, folder);
    LayerPlugins layers;
    for (const ComposedLayer &l : c.material->layers)
        layers.push_back(folder.loaded(*l.texture->plugin).get());
    MaterialPlanes all;
    // Only the lit and height planes are asked for in the bands.
    all.lit = all.height = true;
    // Bands of 97 rows start at 0, 97 and 194; the last one is 36 rows tall, since 230 - 194 = 36.
    for (int first = 0; first < 230; first += 97) {
        Rendering band;
        band.height = std::min(97, 230 - first);
        render_material_band(layers, *c.material, c.view, c.options, all, first, band);
        for (size_t i = 0; i < band.lit.size(); i++)
            ASSERT_EQ(bits_of(band.lit[i]), bits_of(whole.lit[(size_t)first * 300 * 3 + i])) << first;
    }
    // One texture through the layers sees the same points as through its own render.
    Json one = Json::parse(R"({"plugin": "delmorasquintava", "preset": "ledges", "ramp": "terrain",
        "view": {"shape": "terrain", "camera": "oblique", "size": 40}})");
    Composed cl = composed_of(one, folder);
    Rendering layered = render_every_plane(cl, folder);
    // Without a ramp the same texture takes its own render path; with one (cl above) it goes
    // through the layers.
    Composed plain = composed_of(Json::parse(R"({"plugin": "delmorasquintava", "preset": "ledges",
        "view": {"shape": "terrain", "camera": "oblique", "size": 40}})"), folder);
    Rendering own = render(*folder.loaded(*plain.plugin), plain.block, plain.view, plain.options);
    for (size_t i = 0; i < own.value.size(); i++)
        ASSERT_EQ(bits_of(own.value[i]), bits_of(layered.value[i])) << i;
}

TEST(MaterialOutputs, TheHostsDataNamesOnlyWhatExists)
{
    std::vector<std::string> present;
    for (const std::string &d : deliverables())
        if (exists(plugin_file(d)))
            present.push_back(d);
    // The checks run only when every deliverable is built, so a partial build cannot pass them by
    // leaving plug-ins out.
    if (present.size() < deliverables().size())
        GTEST_SKIP() << "not every plug-in is built";
    for (const std::string &d : present) {
        SCOPED_TRACE(d);
        auto p = Plugin::open(plugin_file(d));
        EXPECT_FALSE(plugin_kind(d).empty());
        EXPECT_EQ(library_of_kind(plugin_kind(d)), d);
        // Each plug-in's default ramp must name a built-in ramp.
        EXPECT_NO_THROW(find_named_ramp(default_ramp(d)));
        // Every hint is for a widget the plug-in has; every choice within its range.
        Json h = hints_json(p->description());
        for (auto it = h["widgets"].begin(); it != h["widgets"].end(); ++it) {
            // Every widget a hint names must be found in the plug-in, and every choice value must
            // fall between that widget's min and max.
            const int i = p->find_widget(it.key());
            ASSERT_GE(i, 0) << it.key();
            if (it.value().contains("choices"))
                for (const Json &choice : it.value()["choices"]) {
                    EXPECT_GE(choice["value"].get<int>(), p->widgets()[i].min);
                    EXPECT_LE(choice["value"].get<int>(), p->widgets()[i].max);
                }
        }
    }
    // Every label an alias or a hint names is one some plug-in has.
    std::set<std::string> labels;
    for (const std::string &d : present) {
        auto p = Plugin::open(plugin_file(d));
        for (const Widget &w : p->widgets())
            labels.insert(w.label.empty() ? w.key : w.label);
    }
    // The embedded hint files run until an entry with no name.
    for (const EmbeddedFile *f = embedded_hints; f->name; f++) {
        const Json j = Json::parse(f->text());
        const Json hints = j.value("widgets", Json::object()), aliases = j.value("aliases", Json::object());
        for (auto it = hints.begin(); it != hints.end(); ++it)
            EXPECT_TRUE(labels.count(it.key())) << f->name << ": " << it.key();
        for (auto it = aliases.begin(); it != aliases.end(); ++it)
            for (const Json &target : it.value())
                EXPECT_TRUE(labels.count(target.get<std::string>())) << f->name << ": " << target;
    }
}

TEST(MaterialOutputs, CommandLineFlagsMakeTheRecipe)
{
    REQUIRE_PLUGIN("quelmi");
    TempDir tmp;
    // A ramp file named "two" with one segment.
    write_text(tmp.file("g.ggr"), "GIMP Gradient\nName: two\n1\n0 0.5 1 0 0 0 1 1 0.5 0 1 0 0\n");
    RunResult r = run_texhost({"render", "wood", "--rotate", "30", "--scale", "2", "--offset", "1,2,3",
                               "--ramp", tmp.file("g.ggr"), "--albedo", "a.png", "--green", "directx",
                               "--normal-map", "n.png", "--print-recipe", "--plugin-dir", PLUGIN_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["plugin"], "wood");
    // A scalar --scale fills all three axes, --rotate goes to z, and --offset is read as a
    // comma-separated x, y, z.
    EXPECT_EQ(doc["mapping"], Json::parse(R"({"offset": [1, 2, 3], "scale": [2, 2, 2], "rotate": [0, 0, 30]})"));
    EXPECT_EQ(doc["ramp"], tmp.file("g.ggr"));
    // The normal map, which carries the green convention, comes first in the outputs, ahead of the
    // albedo, although --albedo was given first.
    EXPECT_EQ(doc["outputs"][0]["green"], "directx");
    EXPECT_EQ(doc["outputs"][1]["kind"], "albedo");
    // Rendered, the file carries the gradient itself, not its file name.
    r = run_texhost({"render", "wood", "--size", "8", "--ramp", tmp.file("g.ggr"), "--albedo",
                     tmp.file("a.png"), "--plugin-dir", PLUGIN_DIR, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    Recipe carried = recipe_from_image(tmp.file("a.png"));
    ASSERT_TRUE(carried.ramp);
    // The ramp is carried as its segments, with an empty name, so the image does not depend on
    // g.ggr.
    EXPECT_TRUE(carried.ramp->name.empty());
    EXPECT_EQ(carried.ramp->ramp.segments.size(), 1u);

    write_text(tmp.file("m.json"), R"({"layers": [{"plugin": "wood"}]})");
    // Naming a plug-in together with --material is refused in a one-line error.
    expect_one_line_error(run_texhost({"render", "wood", "--material", tmp.file("m.json"), "-o", "x.png",
                                       "--plugin-dir", PLUGIN_DIR}),
                          "the recipe is a material: its layers name their plug-ins");
    // --ramp is refused with --material, because each layer has its own ramp.
    expect_one_line_error(run_texhost({"render", "--material", tmp.file("m.json"), "--ramp", "sky",
                                       "-o", "x.png", "--plugin-dir", PLUGIN_DIR}),
                          "a material's layers have their own");
    expect_one_line_error(run_texhost({"render", "wood", "--ramp", tmp.file("nothing.ggr"), "--albedo",
                                       tmp.file("x.png"), "--plugin-dir", PLUGIN_DIR}),
                          "ramp: cannot read ramp");
    RunResult help = run_texhost({"--help"});
    // The help text mentions each new flag and the word "ramps".
    for (const char *flag : {"--ramp", "--material", "--albedo", "--packing", "--green", "--camera", "ramps"})
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
}
