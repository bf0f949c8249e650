// The recipe model: JSON in and out, the order in which a recipe's settings
// compose, the recipe a file carries (rendering it again changes nothing),
// and the command line's flags laid over a recipe.
#include "cli/options.h"
#include "core/recipe.h"
#include "host_test_util.h"
#include "output/bake.h"
#include "output/png.h"

using namespace texhost;
using namespace hosttest;

namespace {

PluginFolder &fakes()
{
    // A function-local static is built on the first call and then shared by every test in this
    // file, so the fake plug-in folder is set up once.
    static PluginFolder folder(TEST_PLUGIN_DIR, true);
    return folder;
}

} // namespace

TEST(Recipe, JsonKeepsEveryFieldAndItsOrder)
{
    const Json doc = Json::parse(R"({
        "version": 1, "plugin": "pellosca", "subtype": "Rings", "preset": "veined",
        "params_file": "look.txt",
        "params": {"Seed": 3, "Noise Size": 0.375, "Hard Noise": true, "turbulance": "2"},
        "view": {"shape": "terrain", "size": [33, 17], "center": [1.5, -2.0, 0.25],
                 "extent": 6.0, "footprint": true, "relief": 0.5, "bump_scale": 2.0},
        "options": {"tileable": true, "threads": 3, "host_entry": true},
        "outputs": [{"path": "a.exr", "kind": "intensity", "compression": "zip"},
                    {"path": "n.png", "kind": "normal", "format": "png", "bits": 8},
                    {"path": "p.png", "kind": "packed", "bits": 16}]})");
    Recipe r = recipe_from_json(doc);
    EXPECT_EQ(r.params.size(), 4u);
    // Parameters keep the order and spelling they were given: the lower-case "turbulance" stays
    // the fourth entry, and its value "2" stays text.
    EXPECT_EQ(r.params[3].first, "turbulance");
    EXPECT_EQ(r.width, 33);
    // No "format" is given, so the format comes from the ".exr" ending of the path.
    EXPECT_EQ(r.outputs[0].file_format(), FileFormat::exr);
    EXPECT_EQ(r.outputs[0].compression, ExrCompression::zip);
    // Writing the recipe back must give exactly the document that was read.
    EXPECT_EQ(recipe_to_json(r), doc);
    // The least recipe: a plug-in; its defaults stay unwritten.
    Recipe least = recipe_from_json(Json::parse(R"({"plugin": "quelmi"})"));
    // Only "version", "plugin" and an empty "outputs" list are written when every other field is
    // left at its default.
    EXPECT_EQ(recipe_to_json(least).dump(), R"({"version":1,"plugin":"quelmi","outputs":[]})");
}

TEST(Recipe, EveryMistakeNamesItsField)
{
    // Each pair holds a broken recipe and the tail of the error it must produce after the "r.json:
    // " prefix.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"([1, 2])", "needs an object"},
        {R"({"plugin": "x", "colour": 1})", "colour: unknown field"},
        {R"({"plugin": 7})", "plugin: needs a text, not a number"},
        {R"({"plugin": "x", "subtype": 1.5})", "subtype: needs a text"},
        {R"({"plugin": "x", "params": [1]})", "params: needs an object"},
        {R"({"plugin": "x", "params": {"Seed": null}})", "params.\"Seed\": needs a number"},
        {R"({"plugin": "x", "view": {"size": [1]}})", "view.size: needs a number or [width, height]"},
        {R"({"plugin": "x", "view": {"size": 2.5}})", "view.size: needs a whole number"},
        {R"({"plugin": "x", "view": {"center": [0, 0]}})", "view.center: needs [x, y, z]"},
        {R"({"plugin": "x", "view": {"shape": "cube"}})", "view.shape: unknown shape \"cube\"; valid: plane, sphere, terrain"},
        {R"({"plugin": "x", "view": {"footprint": 1}})", "view.footprint: is true or false"},
        {R"({"plugin": "x", "options": {"threads": 2000}})", "options.threads: needs a whole number from 0 to 1024"},
        {R"({"plugin": "x", "outputs": {}})", "outputs: needs a list"},
        {R"({"plugin": "x", "outputs": [{"path": "a", "format": "tiff"}]})", "outputs[0].format: unknown format \"tiff\""},
        {R"({"plugin": "x", "outputs": [{}, {"bits": 32}]})", "outputs[1].bits: needs a whole number from 8 to 16"},
        {R"({"plugin": "x", "version": 2})", "version: this recipe is of version 2"},
        {R"({"version": 1})", "plugin: missing"},
    };
    for (const auto &[text_ref, part] : bad) {
        const std::string text = text_ref;  // a lambda may not capture a structured binding before C++20
        std::string e = error_of([&] { recipe_from_text(text, "r.json"); });
        // The message must start with the source name and then the path of the field at fault.
        EXPECT_NE(e.find("r.json: " + part), std::string::npos) << text << " -> " << e;
        // Every recipe error has to fit on one line.
        EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    }
    // Cut-off JSON is reported as not a recipe, with the parser's error in brackets.
    std::string e = error_of([&] { recipe_from_text("{\"plugin\": \n", "r.json"); });
    EXPECT_NE(e.find("r.json: not a recipe (JSON parse error"), std::string::npos) << e;
}

TEST(Recipe, ComposesDefaultsThenPresetThenFileThenValues)
{
    TempDir tmp;
    write_text(tmp.file("preset.txt"), "# sub-type: Rise\n# shape: sphere\nScale = 2\nSteps = 3\n");
    write_text(tmp.file("look.txt"), "Steps = 4\nLevels 1 = 0.5\n");
    Recipe r;
    r.plugin = fake_file("gradient");
    r.preset = tmp.file("preset.txt");
    r.params_file = tmp.file("look.txt");
    r.params = {{"levels 1", Json(0.125)}, {"BumpMap", Json(false)}};
    // The default RenderLimits allow reading files, so both the preset file and the parameter file
    // are used.
    Composed c = compose(r, fakes(), RenderLimits());
    EXPECT_EQ(c.block.get_float(0), 2.0f);   // the preset's
    EXPECT_EQ(c.block.get_int(1), 4);        // the file's over the preset's
    EXPECT_EQ(c.block.get_float(3), 0.125f); // the value over the file's
    EXPECT_EQ(c.block.get_int(5), 0);
    // The four slots set along the way, listed in slot order.
    EXPECT_EQ(c.changed, (std::vector<int>{0, 1, 3, 5}));
    // Sub-type "Rise" is index 1 and "Constant" is index 2. The recipe's own sub-type and shape,
    // set below, replace the preset's.
    EXPECT_EQ(c.options.stype, 1);           // the preset's sub-type ...
    EXPECT_EQ(c.view.shape, Shape::sphere);  // ... and shape, unless the recipe names them
    r.subtype = "Constant";
    r.shape = Shape::plane;
    c = compose(r, fakes(), RenderLimits());
    EXPECT_EQ(c.options.stype, 2);
    EXPECT_EQ(c.view.shape, Shape::plane);
    // Where the way in reads no files, neither a preset file nor a parameter file.
    RenderLimits server;
    server.files = false;
    // With files off, a preset given as a path is refused first.
    EXPECT_NE(error_of([&] { compose(r, fakes(), server); }).find("preset: only the built-in"),
              std::string::npos);
    r.preset.clear();
    // Once the preset is cleared, the parameter file is refused next.
    EXPECT_NE(error_of([&] { compose(r, fakes(), server); }).find("params_file: no files"),
              std::string::npos);
    // A value's mistake names the field and the label.
    r.params_file.clear();
    r.params = {{"Scale", Json(11)}};
    // Values from the recipe are reported under "params:", not under a file name and line.
    EXPECT_NE(error_of([&] { compose(r, fakes(), RenderLimits()); })
                  .find("params: \"Scale\" = 11 is out of range: 0 to 10"),
              std::string::npos);
    r.params = {{"Steps", Json(2.5)}};
    EXPECT_NE(error_of([&] { compose(r, fakes(), RenderLimits()); }).find("whole number"),
              std::string::npos);
}

TEST(Recipe, TheRecipeAFileCarriesComposesToTheSameSettings)
{
    for (const std::string &d : deliverables()) {
        if (!exists(plugin_file(d)))
            continue;
        SCOPED_TRACE(d);
        PluginFolder plugins(PLUGIN_DIR, false);
        Recipe r;
        r.plugin = d;
        // The double 0.1 + 0.2 is not exactly 0.3, which checks that the carried recipe keeps the
        // value precise enough to give the same slot.
        r.params = {{"Noise Size", Json(0.1 + 0.2)}, {"Seed", Json(17)}}; // 0.30000000000000004
        r.width = 9;
        r.height = 5;
        r.center[0] = 1.0 / 3;
        r.extent = 2.75;
        r.shape = Shape::terrain;
        OutputSpec o;
        o.path = "x.png";
        o.bits = 16;
        r.outputs = {o};
        Composed c = compose(r, plugins, RenderLimits());
        const Json carried = file_recipe(c, 0);
        EXPECT_EQ(carried["plugin"], d);
        EXPECT_FALSE(carried["outputs"][0].contains("path"));
        RenderLimits no_paths;
        no_paths.outputs_need_paths = false;
        Composed again = compose(recipe_from_json(carried), plugins, no_paths);
        EXPECT_EQ(again.block.slots(), c.block.slots());
        EXPECT_EQ(again.options.stype, c.options.stype);
        EXPECT_EQ(again.view.center[0], c.view.center[0]);
        // Composing the carried recipe and carrying it again gives the same text, so re-rendering
        // from an image changes nothing.
        EXPECT_EQ(file_recipe_text(again, 0), file_recipe_text(c, 0));
    }
}

TEST(Recipe, RelativeFilesOfARecipeFileAreItsFolders)
{
    TempDir tmp;
    std::filesystem::create_directory(tmp.file("sub"));
    write_text(tmp.file("sub/r.json"),
               R"({"plugin": "../p.so", "params_file": "look.txt", "preset": "mine.txt",
                   "outputs": [{"path": "out/a.png"}, {"path": "/abs/b.png"}]})");
    Recipe r = read_recipe_file(tmp.file("sub/r.json"));
    // Relative paths are joined to the recipe's folder without resolving "..".
    EXPECT_EQ(r.plugin, tmp.file("sub/../p.so"));
    EXPECT_EQ(r.params_file, tmp.file("sub/look.txt"));
    EXPECT_EQ(r.preset, tmp.file("sub/mine.txt"));
    EXPECT_EQ(r.outputs[0].path, tmp.file("sub/out/a.png"));
    // Absolute paths are kept as they are.
    EXPECT_EQ(r.outputs[1].path, "/abs/b.png");
    // A built-in preset's name is no file.
    write_text(tmp.file("sub/q.json"), R"({"plugin": "x", "preset": "veined"})");
    // A bare preset name is kept as a name and not joined to the folder.
    EXPECT_EQ(read_recipe_file(tmp.file("sub/q.json")).preset, "veined");
}

TEST(Recipe, FlagsGoOnTopOfTheRecipeWhereverTheyStand)
{
    TempDir tmp;
    write_text(tmp.file("r.json"),
               R"({"plugin": "quelmi", "params": {"Seed": 1}, "view": {"size": 8, "extent": 3},
                   "outputs": [{"path": "r.png"}]})");
    CommandLine c = parse_command_line(
        "render", {"--set", "Seed=2", "--size", "5x4", "--recipe", tmp.file("r.json"), "-o", "x.png"});
    EXPECT_EQ(c.recipe.plugin, "quelmi");
    ASSERT_EQ(c.recipe.params.size(), 2u);
    // The flag's Seed is added as a second entry after the recipe's Seed, not merged into it.
    EXPECT_EQ(c.recipe.params[1].second, Json(2));
    EXPECT_EQ(c.recipe.width, 5);
    // The recipe's extent stays, since no flag changes it.
    EXPECT_EQ(c.recipe.extent, 3.0);
    // -o adds an image beside the recipe's own, which names its place.
    ASSERT_EQ(c.recipe.outputs.size(), 2u);
    EXPECT_EQ(c.recipe.outputs[1].path, "x.png");
    // --set values become numbers where they read back the same, else stay text.
    // 1 + 2^-24 + 1e-33: above the midpoint of two floats, so it reads as the
    // float above, but as a double it is the midpoint, which rounds to 1.
    const std::string above_midpoint = "1.000000059604644775390625000000001";
    // "p" is the plug-in, given as a positional argument.
    c = parse_command_line("render", {"p", "--set", "a=0.1", "--set", "b=7", "--set", "c=on",
                                      "--set", "d=" + above_midpoint});
    EXPECT_EQ(c.recipe.params[0].second, Json(0.1));
    EXPECT_EQ(c.recipe.params[1].second, Json(7));
    // "on" does not read as a number, so it stays text.
    EXPECT_EQ(c.recipe.params[2].second, Json("on"));
    // As the comment above explains, turning this value into a double would read it as 1.0 and
    // lose the float it stands for, so it stays text.
    EXPECT_EQ(c.recipe.params[3].second, Json(above_midpoint));
    // A recipe cannot come from two sources at once.
    EXPECT_THROW(parse_command_line("render", {"--recipe", "a", "--recipe-from", "b"}), UsageError);
    EXPECT_THROW(parse_command_line("render", {"p", "--list=1"}), UsageError);
    EXPECT_THROW(parse_command_line("render", {"p", "--port", "1"}), UsageError);
}

TEST(Recipe, OutputFlagsFillTheOutputOfARecipeFromAnImage)
{
    REQUIRE_PLUGIN("vamorela");
    TempDir tmp;
    // The normal map written here carries its recipe, including its output kind.
    RunResult r = run_texhost({"render", "vamorela", "--size", "12", "--normal-map",
                               tmp.file("n.png"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    CommandLine c = parse_command_line("render", {"--recipe-from", tmp.file("n.png"), "-o", "m.png"});
    ASSERT_EQ(c.recipe.outputs.size(), 1u);
    // The kind comes from the image's carried recipe, and -o gives the output its new path.
    EXPECT_EQ(c.recipe.outputs[0].kind, OutputKind::normal);
    EXPECT_EQ(c.recipe.outputs[0].path, "m.png");
    // The fake plug-in's file is given where an image is expected.
    expect_one_line_error(run_texhost({"render", "--recipe-from", fake_file("gradient"), "-o",
                                       tmp.file("x.png")}),
                          "is not a PNG image");
    write_text(tmp.file("plain.png"), "");
    ASSERT_EQ(run_texhost({"render", fake_file("gradient"), "-o", tmp.file("g.png"), "--quiet"}).status, 0);
    // A PNG written by someone else carries no recipe.
    std::vector<uint8_t> px(4, 9);
    // A 2x2 grey image written directly, with no recipe attached.
    write_png_gray8(tmp.file("other.png"), 2, 2, px);
    expect_one_line_error(run_texhost({"render", "--recipe-from", tmp.file("other.png"), "-o",
                                       tmp.file("x.png")}),
                          "carries no recipe");
}

TEST(Cli, HelpAndManualPageComeFromTheOneTable)
{
    RunResult help = run_texhost({"--help"});
    RunResult man = run_texhost({"--man"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(man.status, 0);
    // rfind with position 0 only matches at the start, so the manual page must begin with its .TH
    // header.
    EXPECT_EQ(man.out.rfind(".TH TEXHOST 1", 0), 0u);
    // Every long option the help shows is in the manual page, and the
    // command line takes it for the command it is listed under.
    int options = 0;
    std::istringstream lines(help.out);
    std::string line, command;
    while (std::getline(lines, line)) {
        // A line ending in " options:" starts a command's section; the text before it is the
        // command's name.
        if (line.size() > 9 && line.compare(line.size() - 9, 9, " options:") == 0)
            command = line.substr(0, line.size() - 9);
        size_t at = line.find("--");
        // Option lines are indented by two spaces and have "--" within their first nine
        // characters; all other lines are skipped.
        if (command.empty() || line.compare(0, 2, "  ") != 0 || at == std::string::npos || at > 8)
            continue;
        // The option name ends at the first space or comma.
        std::string name = line.substr(at, line.find_first_of(" ,", at) - at);
        std::string in_roff;
        // In roff a hyphen is written "\-", so the name is escaped before it is searched for in
        // the manual page.
        for (char ch : name)
            in_roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(man.out.find(in_roff), std::string::npos) << name;
        // The option is passed with no value, so a missing argument may fail, but the parser must
        // know the option.
        std::string e = error_of([&] { parse_command_line(command, {name}); });
        EXPECT_EQ(e.find("unknown option"), std::string::npos) << command << " " << name << ": " << e;
        options++;
    }
    // More than 25 options must be found, so a help layout this loop fails to read cannot pass
    // unnoticed.
    EXPECT_GT(options, 25);
}

TEST(Recipe, SeamlessSectionIsReadUnderItsOlderNameTileAndWrittenAsSeamless)
{
    const Json now = Json::parse(R"({"plugin": "p", "options": {"tileable": true},
                                     "seamless": {"method": "variance", "band": 6}})");
    Json before = now;
    before.erase("seamless");
    // The older form of the same recipe, with the section moved to "tile".
    before["tile"] = now["seamless"];
    for (const Json &doc : {now, before}) {
        Recipe r = recipe_from_json(doc);
        ASSERT_TRUE(r.seamless_method.has_value());
        EXPECT_EQ(*r.seamless_method, SeamlessMethod::variance);
        EXPECT_EQ(r.seamless_band, 6);
        // Both spellings must write the same JSON, with the section under "seamless".
        EXPECT_EQ(recipe_to_json(r), recipe_to_json(recipe_from_json(now)));
        EXPECT_FALSE(recipe_to_json(r).contains("tile"));
    }
    // An error names the section as the recipe spells it.
    before["tile"]["band"] = "wide";
    // The error path uses "tile", as this recipe spells the section.
    expect_error([&] { recipe_from_json(before); }, "tile.band");
    Json both = now;
    both["tile"] = now["seamless"];
    // Giving both names at once is an error.
    expect_error([&] { recipe_from_json(both); }, "tile: the older name of seamless");
    expect_error([] { recipe_from_json(Json::parse(R"({"plugin": "p", "seamless": {"method": "smear"}})")); },
                 "unknown seamless method");
}

TEST(Cli, OlderSeamlessFlagsAndAnImageCarryingTheOlderSectionStillWork)
{
    // The older spellings parse to the same recipe but are not offered in --help.
    const CommandLine now = parse_command_line(
        "render", {"p", "--tileable", "--seamless-method", "cut", "--seamless-band", "5"});
    const CommandLine before =
        parse_command_line("render", {"p", "--tileable", "--tile-method", "cut", "--tile-band", "5"});
    EXPECT_EQ(recipe_to_json(before.recipe), recipe_to_json(now.recipe));
    const std::string help = run_texhost({"--help"}).out;
    EXPECT_NE(help.find("--seamless-method"), std::string::npos);
    EXPECT_EQ(help.find("--tile-method"), std::string::npos);
    EXPECT_EQ(help.find("--tile-band"), std::string::npos);

    REQUIRE_PLUGIN("pellosca");
    TempDir tmp;
    ASSERT_EQ(run_texhost({"render", "pellosca", "--size", "20x16", "--tileable", "--seamless-method",
                           "cut", "--seamless-band", "5", "-o", tmp.file("a.png"), "--quiet"})
                  .status,
              0);
    const std::string carried = read_png_recipe(tmp.file("a.png"));
    const size_t at = carried.find("\"seamless\"");
    ASSERT_NE(at, std::string::npos) << carried;
    EXPECT_EQ(carried.find("\"tile\""), std::string::npos);
    // An image from before the rename: the same recipe under "tile", by hand.
    std::string old_recipe = carried;
    // 10 is the length of "\"seamless\"", quotes included; that key is replaced with "\"tile\"".
    old_recipe.replace(at, 10, "\"tile\"");
    {
        FILE *f = fopen(tmp.file("old.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writes a tiny image that carries the edited recipe text.
        PngWriter w(f, 2, 1, 8, 1, old_recipe);
        const uint8_t px[2] = {0, 255};
        w.write_rows(px, 1);
        w.finish();
        fclose(f);
    }
    RunResult r = run_texhost({"render", "--recipe-from", tmp.file("old.png"), "-o", tmp.file("b.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Rendering from the older "tile" recipe must give a file byte-identical to the one rendered
    // with the current flags.
    EXPECT_EQ(read_text(tmp.file("b.png")), read_text(tmp.file("a.png")));
}
