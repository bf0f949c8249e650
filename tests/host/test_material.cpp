// Mappings, materials and their recipes: the identity mapping changes no
// bit, a mapping moves points, footprints and bumps as its formula says;
// layers combine by their blend modes, factors, masks and channels; the
// recipe reads, writes and refuses what it cannot render, naming the
// field; words a user knows name plug-ins and parameters; the oblique
// camera lands on the terrain.
#include "core/camera.h"
#include "core/hints.h"
#include "core/material_render.h"
#include "core/recipe.h"
#include "host_test_util.h"
#include "output/bake.h"

#include <cmath>

using namespace texhost;
using namespace hosttest;

namespace {

using Json = nlohmann::ordered_json;

Composed composed(const std::string &json, PluginFolder &folder)
{
    RenderLimits limits;
    // The recipes in this file give their outputs no "path", so this limit is cleared for compose
    // to take them as they are.
    limits.outputs_need_paths = false;
    return compose(recipe_from_json(Json::parse(json)), folder, limits);
}

} // namespace

TEST(Mapping, TransformsPointsFootprintsAndGradients)
{
    Mapping m;
    // A default mapping is the identity, and so is a whole turn about z: identity is judged by
    // what the mapping does, not by its fields being zero.
    EXPECT_TRUE(m.identity());
    m.rotate[2] = 360;
    EXPECT_TRUE(m.identity());
    m.rotate[2] = 90;
    m.scale[0] = 2;
    m.offset[2] = 0.5;
    // The transform is built from the mapping as it stands here: a quarter turn about z, x
    // doubled, z offset by 0.5.
    MappingTransform t(m);
    // q = offset + Rz(90) (scale * p): x doubled, then turned a quarter.
    const float p[3] = {1, 2, 3};
    float q[3], v[3], g[3];
    // Traced: scale takes (1, 2, 3) to (2, 2, 3), Rz(90) sends (x, y) to (-y, x) giving (-2, 2,
    // 3), and the offset adds 0.5 to z, so 3.5.
    t.point(p, q);
    EXPECT_EQ(q[0], -2.0f);
    EXPECT_EQ(q[1], 2.0f);
    EXPECT_EQ(q[2], 3.5f);
    // A vector is scaled and turned but not offset, so its z stays 3 where the point's became 3.5.
    t.vector(p, v);
    EXPECT_EQ(v[2], 3.0f); // not moved
    // The gradient of f(q) = q_y over p: d/dp (2 p_x) = (2, 0, 0).
    const float dy[3] = {0, 1, 0};
    // The gradient goes back through the transposed Jacobian: Rz(90) transposed sends (0, 1, 0) to
    // (1, 0, 0), and the x scale of 2 makes it (2, 0, 0).
    t.gradient(dy, g);
    EXPECT_EQ(g[0], 2.0f);
    EXPECT_EQ(g[1], 0.0f);
    EXPECT_EQ(g[2], 0.0f);
    // A single number for rotate is read as the angle about z.
    EXPECT_EQ(mapping_from_json(Json::parse(R"({"rotate": 30})"), "mapping").rotate[2], 30);
    // Errors start with the path the caller passes in, here "mapping", followed by the offending
    // field.
    expect_error([] { mapping_from_json(Json::parse(R"({"turn": 1})"), "mapping"); }, "mapping.turn: unknown field");
    // A scalar offset is refused, and the message carries the longer path given as the second
    // argument.
    expect_error([] { mapping_from_json(Json::parse(R"({"offset": 1})"), "layers[0].mapping"); },
                 "layers[0].mapping.offset: needs [x, y, z]");
}

TEST(Mapping, TheIdentityChangesNoBit)
{
    REQUIRE_PLUGIN("vamorela");
    PluginFolder folder(PLUGIN_DIR, true);
    // With a footprint and the bump vector, so that every vector the plug-in
    // gets and gives would show a change.
    const std::string base = R"({"plugin": "vamorela", "params": {"Turbulance": 3, "OSA": 4},
        "view": {"size": 24, "footprint": true}, "outputs": [{"kind": "packed", "bits": 16}]})";
    Json with = Json::parse(base);
    // Zero offset, unit scale and rotations that are whole turns (360 and -720) make up an
    // identity mapping, so the 16-bit output must match the unmapped one byte for byte.
    with["mapping"] = {{"offset", {0, 0, 0}}, {"scale", 1}, {"rotate", {0, 360, -720}}};
    const auto a = encode_output(folder, composed(base, folder), 0, PngEffort::file);
    const auto b = encode_output(folder, composed(with.dump(), folder), 0, PngEffort::file);
    EXPECT_EQ(a, b);
    // A z offset of 0.25 moves every point the plug-in sees, so the bytes must now differ; this
    // shows the mapping reaches the plug-in at all.
    with["mapping"]["offset"] = {0, 0, 0.25};
    EXPECT_NE(a, encode_output(folder, composed(with.dump(), folder), 0, PngEffort::file));
}

TEST(Material, LayersBlendByTheFormulas)
{
    PluginFolder folder(TEST_PLUGIN_DIR, true);
    // The gradient's "Constant" gives 0.25 everywhere: a layer of it through
    // the gray paint has the colour whose sRGB code is 0.25.
    Composed c = composed(R"({"material": {"base": [0.5, 0.5, 0.5], "roughness": 0.5, "height": 0.2,
        "layers": [
          {"name": "g", "plugin": "gradient", "subtype": "Constant", "blend": "multiply", "factor": 0.5,
           "channels": ["color", "height", "roughness"], "roughness": [1, 0]},
          {"name": "flat", "color": "#ff0000", "blend": "screen", "mask": "g", "channels": ["color"]},
          {"name": "hidden", "color": "#0000ff", "mask": {"layer": "g", "invert": true}, "factor": 0,
           "channels": ["color"]}]},
        "view": {"size": 4}})", folder);
    Rendering r = render_every_plane(c, folder);
    // The recipe's grays are sRGB codes, while the albedo plane is linear, so both codes are
    // converted before the formulas are applied.
    const double base = srgb_to_linear(0.5), g = srgb_to_linear(0.25);
    // multiply at weight 0.5, then screen with red at weight 0.25 (the mask).
    double red = base + (base * g - base) * 0.5, green = red;
    // Screen with the red channel's 1 gives 1, mixed in at the mask's 0.25. With green's 0 it
    // gives the value back unchanged (line below), so green and blue keep the multiplied gray.
    red = red + ((1 - (1 - red) * (1 - 1.0)) - red) * 0.25;
    green = green + ((1 - (1 - green) * (1 - 0.0)) - green) * 0.25;
    EXPECT_NEAR(r.albedo[0], red, 1e-6);
    EXPECT_NEAR(r.albedo[1], green, 1e-6);
    EXPECT_NEAR(r.albedo[2], green, 1e-6);
    EXPECT_EQ(r.albedo[3], 1.0f);
    // height: 0.2 + (0.2 * 0.25 - 0.2) * 0.5; roughness from [1, 0] at 0.25.
    EXPECT_NEAR(r.heightmap[0], 0.2 + (0.2 * 0.25 - 0.2) * 0.5, 1e-7);
    // Roughness 0.5 times the mapped 0.75, mixed at 0.5: 0.5 + (0.375 - 0.5) * 0.5 = 0.4375.
    EXPECT_NEAR(r.roughness[0], 0.5 + (0.5 * 0.75 - 0.5) * 0.5, 1e-7);
    // With a material, the value plane holds the same float as the height plane.
    EXPECT_EQ(r.value[0], r.heightmap[0]);
    // Masks: where each layer paints.
    ASSERT_EQ(r.mask_layers, 3);
    EXPECT_FLOAT_EQ(r.mask[0], 0.5f);
    EXPECT_FLOAT_EQ(r.mask[1], 0.25f);
    EXPECT_FLOAT_EQ(r.mask[2], 0.0f);
    // Every pixel alike, and no bump: the normal straight up.
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(r.albedo[i * 4], r.albedo[0]);
    EXPECT_EQ(r.normal[2], 1.0f);
}

TEST(Material, OneLayerGivesTheTexturesOwnIntensityAndNormals)
{
    REQUIRE_PLUGIN("pellosca");
    PluginFolder folder(PLUGIN_DIR, true);
    // Each shape is checked in turn, so a mismatch on the sphere cannot hide behind a match on the
    // plane.
    for (const char *shape : {"plane", "sphere"}) {
        SCOPED_TRACE(shape);
        Json plain = {{"plugin", "pellosca"}, {"preset", "veined"},
                      {"view", {{"size", 20}, {"shape", shape}, {"bump_scale", 3}}}};
        plain["outputs"] = Json::array({Json{{"kind", "intensity"}, {"bits", 16}}});
        Json ramped = plain;
        // Adding a ramp to a single texture sends it through the material path, which the
        // assertion just below checks.
        ramped["ramp"] = "white_marble";
        Composed cr = composed(ramped.dump(), folder);
        ASSERT_TRUE(cr.material);
        // The same pixels through the layer path as through the texture's own.
        Rendering r = render_every_plane(cr, folder);
        Composed cp = composed(plain.dump(), folder);
        RenderOptions o = cp.options;
        // The texture's own render is asked for a normal map only on the plane; on the sphere its
        // normals are compared as rendered without one.
        o.normal_map = std::string(shape) == "plane";
        Rendering p = render(*folder.loaded(*cp.plugin), cp.block, cp.view, o);
        for (size_t i = 0; i < p.value.size(); i++)
            ASSERT_EQ(bits_of(p.value[i]), bits_of(r.value[i])) << i;
        for (size_t i = 0; i < p.normal.size(); i++)
            ASSERT_EQ(bits_of(p.normal[i]), bits_of(r.normal[i])) << i;
    }
}

TEST(Material, LitSphereSitsOnANeutralBackground)
{
    PluginFolder folder(TEST_PLUGIN_DIR, true);
    Composed c = composed(R"({"plugin": "gradient", "subtype": "Constant", "ramp": "sky",
        "view": {"shape": "sphere", "size": 16}, "outputs": [{"kind": "lit"}]})", folder);
    Rendering r = render_every_plane(c, folder);
    // The corner pixel misses the sphere, so it holds the background value.
    EXPECT_EQ(r.lit[0], (float)lit_background); // a corner
    // The background encodes to the 8-bit sRGB code 128.
    EXPECT_EQ(srgb_8bit(lit_background), 128);
    // Pixel (8, 8) of a 16-wide image, three floats per lit pixel: (8 * 16 + 8) * 3 = 408.
    const size_t centre = (8 * 16 + 8) * 3;
    EXPECT_NE(r.lit[centre], (float)lit_background);
}

TEST(Material, RecipeReadsWritesAndNamesItsMistakes)
{
    const char *text = R"({"version": 1, "material": {"base": "#808080", "layers": [
        {"name": "a", "plugin": "wood", "mapping": {"rotate": [0, 0, 45]}, "ramp": "wood_browns"},
        {"name": "b", "color": "#ffffff", "blend": "overlay", "factor": 0.5,
         "mask": {"layer": "a", "invert": true}, "channels": ["color", "roughness"],
         "roughness": [0.2, 0.9]}]},
        "view": {"shape": "terrain", "camera": "oblique"},
        "outputs": [{"kind": "mask", "layer": "b", "path": "m.png"},
                    {"kind": "packed", "packing": "orm", "path": "p.png"}]})";
    Json doc = recipe_to_json(recipe_from_json(Json::parse(text)));
    // One pass through reading and writing gives a document that a second pass reproduces exactly.
    EXPECT_EQ(recipe_to_json(recipe_from_json(doc)), doc);
    // A mask written as an object with invert keeps that form when written back.
    EXPECT_EQ(doc["material"]["layers"][1]["mask"], Json({{"layer", "a"}, {"invert", true}}));
    EXPECT_EQ(doc["view"]["camera"], "oblique");

    // Each case checks that the message names the offending field by its JSON path.
    auto bad = [](const char *json, const std::string &part) {
        expect_error([&] { recipe_from_json(Json::parse(json)); }, part);
    };
    // An empty layer list is refused; the message gives the allowed count as 1 to 64.
    bad(R"({"material": {"layers": []}})", "material.layers: needs a list of 1 to 64 layers");
    // A top-level plugin is refused once a material is present, because a material's layers name
    // their own textures.
    bad(R"({"plugin": "wood", "material": {"layers": [{}]}})", "plugin: a material names its textures");
    bad(R"({"material": {"layers": [{"plugin": "wood", "ramp": "sky", "color": "#fff"}]}})",
        "material.layers[0]: a layer has a ramp or a colour, not both");
    bad(R"({"material": {"layers": [{"params": {}}]}})", "material.layers[0].params: belongs to a texture");
    bad(R"({"material": {"layers": [{"plugin": "wood", "blend": "burn"}]}})",
        "material.layers[0].blend: unknown blend mode \"burn\"");
    bad(R"({"material": {"layers": [{"plugin": "wood", "channels": ["gloss"]}]}})",
        "material.layers[0].channels: unknown channel \"gloss\"");
    bad(R"({"material": {"layers": [{"plugin": "wood", "factor": 2}]}})",
        "material.layers[0].factor: needs a number from 0 to 1");
    // A layer may be named only on a mask output.
    bad(R"({"plugin": "wood", "outputs": [{"kind": "normal", "layer": "x"}]})",
        "outputs[0].layer: belongs to a mask output");
    bad(R"({"plugin": "wood", "outputs": [{"kind": "packed", "packing": "rgba"}]})",
        "outputs[0].packing: unknown packing \"rgba\"; valid: normal_height, orm");
    bad(R"({"plugin": "wood", "view": {"camera": "aerial"}})", "view.camera: unknown camera \"aerial\"");
}

TEST(Material, ComposeNamesTheFieldOfWhatCannotBeRendered)
{
    REQUIRE_PLUGIN("quelmi");
    PluginFolder folder(PLUGIN_DIR, true);
    auto bad = [&](const char *json, const std::string &part) {
        expect_error([&] { composed(json, folder); }, part);
    };
    // Range checks happen here rather than when the recipe is read, because they need the
    // plug-in's widgets.
    bad(R"({"material": {"layers": [{"plugin": "wood", "params": {"Sharpness": 3}}]}})",
        "material.layers[0].params: \"Sharpness\" = 3 is out of range");
    // Unnamed layers are called "layer 1", "layer 2" and so on, counted from 1, and the error
    // lists every name a mask could use.
    bad(R"({"material": {"layers": [{"plugin": "wood"}, {"plugin": "wood", "mask": "grain"}]}})",
        "material.layers[1].mask: no layer \"grain\"; layers: \"layer 1\", \"layer 2\"");
    bad(R"({"material": {"layers": [{"name": "x", "plugin": "wood", "mask": "x"}]}})",
        "material.layers[0].mask: a layer cannot mask itself");
    // The duplicate is reported at the second layer that uses the name.
    bad(R"({"material": {"layers": [{"name": "x", "plugin": "wood"}, {"name": "x", "color": "#fff"}]}})",
        "material.layers[1].name: \"x\" names two layers");
    // Colour-only layers are not enough on their own: at least one layer must carry a texture.
    bad(R"({"material": {"layers": [{"color": "#fff"}]}})", "material.layers: needs a layer with a texture");
    bad(R"({"material": {"layers": [{"plugin": "wood", "ramp": "tartan"}]}})",
        "material.layers[0].ramp: unknown ramp \"tartan\"");
    bad(R"({"plugin": "wood", "view": {"shape": "sphere"}, "outputs": [{"kind": "albedo"}]})",
        "outputs[0]: an albedo map is baked on the plane only");
    bad(R"({"plugin": "wood", "view": {"camera": "oblique"}})", "view.camera: the oblique camera looks at the terrain only");
    // A single texture has no layers to name, so a mask output there cannot pick one.
    bad(R"({"plugin": "wood", "outputs": [{"kind": "mask", "layer": "bark"}]})",
        "outputs[0].layer: one texture has no layers: its mask is its intensity");
    bad(R"({"material": {"layers": [{"name": "grain", "plugin": "wood"}]}, "outputs": [{"kind": "mask", "layer": "bark"}]})",
        "outputs[0].layer: no layer \"bark\" in the material");
    bad(R"({"plugin": "wood", "outputs": [{"kind": "albedo", "green": "directx"}]})",
        "outputs[0].green: belongs to a normal map");
    // With files off, a ramp given as a path is refused and only the built-in ramps are allowed.
    RenderLimits server;
    server.files = false;
    server.outputs_need_paths = false;
    expect_error([&] { compose(recipe_from_json(Json::parse(R"({"plugin": "wood", "ramp": "/tmp/x.ggr"})")),
                               folder, server); },
                 "ramp: only the built-in ramps can be named here");
}

TEST(Words, KindsAliasesAndChoices)
{
    REQUIRE_PLUGIN("vamorela");
    // The kind word "wood" resolves to the quelmi library, and "Marble-Terrain" resolves despite
    // its capitals and hyphen.
    EXPECT_EQ(resolve_plugin("wood", PLUGIN_DIR), plugin_file("quelmi"));
    EXPECT_EQ(resolve_plugin("Marble-Terrain", PLUGIN_DIR), plugin_file("delmorasquintava"));
    EXPECT_EQ(library_of_kind("bricks"), "vamorela");
    auto bricks = Plugin::open(plugin_file("vamorela"));
    EXPECT_EQ(display_name(bricks->description()), "bricks (Vamorela)");
    // Widget lookup takes aliases: the correct spelling "turbulence" finds the plug-in's own label
    // "Turbulance", "mortar width" finds "Space width", and an unknown word gives -1.
    EXPECT_EQ(bricks->find_widget("turbulence"), bricks->find_widget("Turbulance"));
    EXPECT_EQ(bricks->find_widget("mortar width"), bricks->find_widget("Space width"));
    EXPECT_EQ(bricks->find_widget("gloss"), -1);
    ParamBlock block = bricks->defaults();
    // A choice may be set by its name, here in lower case, and "corner" is an alias for "Corner
    // Type"; the two checks below read the stored numbers 2 and 3.
    block.set("Bevel Type", "straight");
    block.set("corner", "Soft");
    EXPECT_EQ(block.get_int(bricks->widget("Bevel Type")), 2);
    EXPECT_EQ(block.get_int(bricks->widget("Corner Type")), 3);
    // "Round" is not a choice of this widget, so it is taken as a number and refused.
    expect_error([&] { block.set("Corner Type", "Round"); }, "\"Corner Type\" needs a whole number");
    // The hints the page builds its widgets from.
    Json h = hints_json(bricks->description());
    EXPECT_EQ(h["kind"], "bricks");
    EXPECT_EQ(h["widgets"]["Turbulance"]["scale"], "log");
    // The choice at index 1 pairs the stored value 2 with the name "Straight", the same value that
    // "straight" set above.
    EXPECT_EQ(h["widgets"]["Bevel Type"]["choices"][1], Json({{"value", 2}, {"name", "Straight"}}));
    // Labels stay as the plug-in spells them.
    EXPECT_EQ(bricks->widgets()[0].label, "Turbulance");
}

TEST(Camera, ObliqueRaysLandOnTheTerrain)
{
    View v;
    v.shape = Shape::terrain;
    v.camera = Camera::oblique;
    v.width = v.height = 32;
    // The terrain is raised by 0.5, which is why the height check below expects 0.5 + h.
    v.center[2] = 0.5;
    // A coarse grid of every fifth row and seventh column, spread across the whole image.
    for (int row = 0; row < 32; row += 5)
        for (int col = 0; col < 32; col += 7) {
            SurfacePoint sp = surface_point(v, col, row);
            ASSERT_TRUE(sp.hit);
            const double h = terrain_height(v, sp.texvec[0], sp.texvec[1], nullptr, nullptr);
            // Each hit lies on the surface: its z is the lift plus the terrain height at its own x
            // and y.
            EXPECT_NEAR(sp.texvec[2], 0.5 + h, 1e-5);
            // The footprint lies in the tangent plane and dxt x dyt points out.
            const double *n = sp.normal;
            double cx = sp.dxt[1] * sp.dyt[2] - sp.dxt[2] * sp.dyt[1];
            double cy = sp.dxt[2] * sp.dyt[0] - sp.dxt[0] * sp.dyt[2];
            double cz = sp.dxt[0] * sp.dyt[1] - sp.dxt[1] * sp.dyt[0];
            // A positive triple product means dxt, dyt and the normal form a right-handed frame.
            EXPECT_GT(cx * n[0] + cy * n[1] + cz * n[2], 0);
            EXPECT_NEAR(sp.dxt[0] * n[0] + sp.dxt[1] * n[1] + sp.dxt[2] * n[2], 0, 1e-6);
            EXPECT_NEAR(sp.dyt[0] * n[0] + sp.dyt[1] * n[1] + sp.dyt[2] * n[2], 0, 1e-6);
            // The eye sits above the terrain.
            EXPECT_GT(sp.eye[2], 0);
        }
    // Higher rows of the image look further north.
    EXPECT_GT(surface_point(v, 16, 0).texvec[1], surface_point(v, 16, 31).texvec[1]);
}

TEST(Material, EveryBlendModeOnConstantLayers)
{
    PluginFolder folder(TEST_PLUGIN_DIR, true);
    // Base 0.6 (linear) under one flat layer of colour 0.3 (linear) at weight
    // 0.5: each mode's result mixed in by half and clipped, in every channel.
    const double base = 0.6, top = 0.3, w = 0.5;
    // Recipe colours are sRGB codes, so the linear 0.6 and 0.3 are converted going in and come
    // back out as linear albedo.
    const Json b = {linear_to_srgb(base), linear_to_srgb(base), linear_to_srgb(base)};
    const Json t = {linear_to_srgb(top), linear_to_srgb(top), linear_to_srgb(top)};
    for (const char *mode : {"mix", "multiply", "add", "subtract", "screen", "overlay", "lighten", "darken"}) {
        SCOPED_TRACE(mode);
        Json doc = {{"material", {{"base", b}, {"layers", Json::array({
            Json{{"plugin", "gradient"}, {"subtype", "Constant"}, {"factor", 0}},
            Json{{"color", t}, {"blend", mode}, {"factor", w}, {"channels", {"color"}}}})}}},
            {"view", {{"size", 2}}}};
        Composed c = compose(recipe_from_json(doc), folder, RenderLimits());
        Rendering r = render_every_plane(c, folder);
        // The expected value uses the library's own blend for each mode, mixed by w and clipped to
        // [0, 1] as the albedo is.
        const double mixed = base + (blend(parse_blend(mode), base, top) - base) * w;
        EXPECT_NEAR(r.albedo[0], std::min(1.0, std::max(0.0, mixed)), 1e-6);
    }
}

TEST(Material, MasksLookForwardAndBumpsAddOrSubtract)
{
    PluginFolder folder(TEST_PLUGIN_DIR, true);
    // The "Ramp" gradient rises along x with a constant bump vector; a flat
    // layer masked by a later layer; a second bump layer subtracted.
    Json doc = Json::parse(R"({"material": {"layers": [
        {"name": "flat", "color": "#ffffff", "mask": "ramp", "channels": ["color"]},
        {"name": "ramp", "plugin": "gradient", "subtype": "Ramp", "params": {"Scale": 0.1},
         "channels": ["bump"]},
        {"name": "less", "plugin": "gradient", "subtype": "Ramp", "params": {"Scale": 0.1},
         "blend": "subtract", "factor": 0.25, "channels": ["bump"]}]},
        "view": {"size": 8}})");
    Composed c = compose(recipe_from_json(doc), folder, RenderLimits());
    Rendering r = render_every_plane(c, folder);
    for (int col = 0; col < 8; col++) {
        // The mask is the ramp's intensity at the pixel: 0.5 + 0.1 x.
        const double x = (col + 0.5 - 4) * 0.5, t = 0.5 + 0.1 * x;
        // With no base in the recipe, the expected base is the linear form of sRGB 0.5.
        const double base = srgb_to_linear(0.5);
        // White mixed over the base by the mask t: base + (1 - base) * t.
        EXPECT_NEAR(r.albedo[(size_t)col * 4], base + (1.0 - base) * t, 1e-6) << col;
        // The ramp's bump is added at full weight and the second ramp's is subtracted at 0.25,
        // leaving 0.75 of one bump; the x component sits at col * 3.
        EXPECT_NEAR(r.bump[(size_t)col * 3], 0.05f * 0.1f * (1.0 - 0.25), 1e-7) << col;
    }
}

TEST(Material, FilesNamedInALayerAreTakenFromTheRecipesFolder)
{
    TempDir tmp;
    std::filesystem::create_directories(tmp.file("looks"));
    // A gradient file with a single segment, written next to the recipe.
    write_text(tmp.file("looks/edge.ggr"), "GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 0 0\n");
    write_text(tmp.file("looks/p.txt"), "Scale = 0.25\n");
    write_text(tmp.file("looks/look.json"), R"({"material": {"layers": [
        {"plugin": "gradient", "params_file": "p.txt", "ramp": "edge.ggr"}]}})");
    Recipe r = read_recipe_file(tmp.file("looks/look.json"));
    // The relative names p.txt and edge.ggr are resolved against the recipe's own folder, not the
    // working directory.
    EXPECT_EQ(r.material->layers[0].texture->params_file, tmp.file("looks/p.txt"));
    EXPECT_EQ(r.material->layers[0].ramp->name, tmp.file("looks/edge.ggr"));
    PluginFolder folder(TEST_PLUGIN_DIR, true);
    Composed c = compose(r, folder, RenderLimits());
    EXPECT_EQ(c.material->layers[0].ramp.segments.size(), 1u);
    // Widget 0 of the test gradient receives the Scale value read from p.txt.
    EXPECT_EQ(c.material->layers[0].texture->block.get_float(0), 0.25f);
    // The recipe a file carries holds the gradient itself and every value.
    c.outputs.push_back(OutputSpec());
    Json carried = file_recipe(c, 0);
    // The carried recipe embeds the ramp's segments and the parameter values, so it does not
    // depend on the files beside it.
    EXPECT_TRUE(carried["material"]["layers"][0]["ramp"].contains("segments"));
    EXPECT_EQ(carried["material"]["layers"][0]["params"]["Scale"], 0.25);
}
