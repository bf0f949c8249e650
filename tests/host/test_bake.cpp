// Bakes: images streamed band by band are the one-piece images byte for
// byte, OpenEXR files hold the plug-in's bits and describe the bake, and a
// bake that fails or is interrupted leaves nothing under the names asked for.
#include "output/bake.h"
#include "output/exr.h"
#include "host_test_util.h"
#include "output/atomic_file.h"
#include "output/pixels.h"
#include "output/png.h"
#include "core/loader.h"
#include "core/render.h"

#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <csignal>
#include <cstring>

using namespace texhost;
using namespace hosttest;

namespace {

// Holds one decoded OpenEXR file: its size from the data window, the channel names in the order
// the header lists them, one row-major float plane of width * height values per channel in that
// same order, and the whole header for the attribute checks.
struct ExrImage {
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<std::vector<float>> planes;  // in the order of `channels`
    Imf::Header header;
};

// Reads every channel of the file as 32-bit floats into its own plane. A channel of another type
// is only an EXPECT failure, so the read still goes on and the library converts it. Pixels that
// readPixels does not supply keep the fill value, so they cannot match a rendered plane by
// accident.
ExrImage read_exr(const std::string &path)
{
    ExrImage img;
    Imf::InputFile in(path.c_str());
    img.header = in.header();
    const Imath::Box2i dw = in.header().dataWindow();
    // The data window is inclusive at both ends, so min 0 and max 18 give a width of 19.
    img.width = dw.max.x - dw.min.x + 1;
    img.height = dw.max.y - dw.min.y + 1;
    Imf::FrameBuffer fb;
    for (auto c = in.header().channels().begin(); c != in.header().channels().end(); ++c) {
        EXPECT_EQ(c.channel().type, Imf::FLOAT) << c.name();
        img.channels.push_back(c.name());
    }
    img.planes.resize(img.channels.size());
    for (size_t i = 0; i < img.channels.size(); i++) {
        img.planes[i].assign((size_t)img.width * img.height, -7.0f);
        // The x stride is one float (4 bytes) and the y stride is one row of floats. Pixel (x, y)
        // therefore lands at plane[y * width + x], the layout that the memcmp comparisons against
        // Rendering::value rely on.
        fb.insert(img.channels[i],
                  Imf::Slice(Imf::FLOAT, (char *)img.planes[i].data(), 4, 4 * (size_t)img.width));
    }
    in.setFrameBuffer(fb);
    // Reads every row of the data window in one call.
    in.readPixels(dw.min.y, dw.max.y);
    return img;
}

// findTypedAttribute returns null both when the name is absent and when it has another type.
// Either case records a failure and yields T(), so one bad attribute does not stop the remaining
// checks.
template <typename T>
T attribute(const Imf::Header &h, const std::string &name)
{
    const auto *a = h.findTypedAttribute<Imf::TypedAttribute<T>>(name);
    EXPECT_NE(a, nullptr) << name;
    return a ? a->value() : T();
}

// Holds the plug-in, a parameter block started from its defaults, the view and the render options.
// Each test changes these before building recipes with `with`. Two threads make each bake render
// its bands on more than one thread.
struct Scene {
    std::shared_ptr<Plugin> plugin;
    ParamBlock block;
    View view;
    RenderOptions options;
    explicit Scene(const std::string &lib) : plugin(Plugin::open(lib)), block(plugin->defaults())
    {
        options.threads = 2;
    }
    // The scene as a composed recipe with these outputs.
    Composed with(std::vector<OutputSpec> outputs) const
    {
        // The aliasing constructor points at the description but shares ownership of the plug-in.
        // The plug-in therefore stays open for as long as the composed recipe holds the pointer.
        Composed c(std::shared_ptr<const PluginDescription>(plugin, &plugin->description()));
        c.block = block;
        c.view = view;
        c.options = options;
        // The outputs are taken by value, so each copy gets its format from file_format() before
        // it is stored in the recipe.
        for (OutputSpec &o : outputs)
            o.format = o.file_format();
        c.outputs = outputs;
        return c;
    }
};

// Builds a spec with only kind, path and bits set. Compression and format keep their defaults, and
// `with` fills in the format later.
OutputSpec output(OutputKind kind, const std::string &path, int bits = 8)
{
    OutputSpec o;
    o.kind = kind;
    o.path = path;
    o.bits = bits;
    return o;
}

} // namespace

TEST(Bake, BandsGiveTheOnePieceImageByteForByte)
{
    REQUIRE_PLUGIN("harvoske");
    TempDir tmp;
    Scene s(plugin_file("harvoske"));
    s.block.set("OSA", "2");
    s.view.width = 37;
    s.view.height = 23;
    s.view.footprint = true;
    // Plain, the four-point blend and two joins of the border (streamed
    // from strips rendered first).
    for (int look = 0; look < 4; look++) {
        // look 0 is plain, 1 is tileable with the linear blend, 2 uses histogram and 3 uses cut.
        const bool tileable = look > 0;
        const SeamlessMethod method = look == 3 ? SeamlessMethod::cut : look == 2 ? SeamlessMethod::histogram
                                                                          : SeamlessMethod::linear;
        SCOPED_TRACE(tileable ? seamless_method_name(method) : "plain");
        s.options.tileable = tileable;
        s.options.seamless_method = method;
        s.options.seamless_band = 5;
        // One whole render, with the normal map switched on, is the reference for all three PNG
        // outputs at every bit depth and band height.
        RenderOptions whole = s.options;
        whole.normal_map = true;
        Rendering r = render(*s.plugin, s.block, s.view, whole);
        const int w = r.width, h = r.height;
        for (int bits : {8, 16}) {
            for (int band_rows : {1, 4, 23}) {
                Composed c = s.with({output(OutputKind::intensity, tmp.file("i.png"), bits),
                                     output(OutputKind::normal, tmp.file("n.png")),
                                     output(OutputKind::packed, tmp.file("p.png"), bits)});
                BakeResult b = bake(*s.plugin, c, band_rows);
                // Bands are the image height divided by band_rows, rounded up. With h = 23: bands
                // of 1 give 23, bands of 4 give 6, and bands of 23 give 1.
                EXPECT_EQ(b.bands, (h + band_rows - 1) / band_rows);
                if (method == SeamlessMethod::linear)
                    EXPECT_EQ(b.samples, (tileable ? 4L : 1L) * w * h);
                else { // the interior, the strips, and a row for a band wholly in the bottom border
                    // With bw = 5: inner = 32 * 18 = 576, the first strip term is 2 * 5 * 28 = 280
                    // and the second is 2 * 32 * 5 = 320. Bands of 1 add 5 lone rows (5 * 32 =
                    // 160), giving 1336 in all. Bands of 4 add 1 lone row, and bands of 23 add
                    // none.
                    const long bw = 5, inner = (w - bw) * (h - bw);
                    long lone = 0;
                    // Counts the bands whose first row falls inside the bottom border, that is at
                    // or below row h - 5.
                    for (int first = 0; first < h; first += band_rows)
                        lone += first >= h - bw;
                    EXPECT_EQ(b.samples, inner + 2 * bw * (h + bw) + 2 * (w - bw) * bw + lone * (w - bw));
                }
                // The one-piece encodings, with the recipe each file carries.
                std::vector<uint8_t> image, pack, normal;
                // Each reference carries the same recipe text, with the same output index, as the
                // file the bake writes. Without that the byte-for-byte comparison could not hold.
                PngWriter wi(&image, w, h, bits, 1, PngEffort::file, file_recipe_text(c, 0));
                PngWriter wn(&normal, w, h, 8, 3, PngEffort::file, file_recipe_text(c, 1));
                PngWriter wp(&pack, w, h, bits, 4, PngEffort::file, file_recipe_text(c, 2));
                // The normal map is always 8 bits with 3 channels. Only the intensity and packed
                // outputs follow `bits`.
                if (bits == 8) {
                    wi.write_rows(gray8_pixels(r).data(), h);
                    wp.write_rows(packed8_pixels(r).data(), h);
                } else {
                    wi.write_rows(gray16_pixels(r).data(), h);
                    wp.write_rows(packed16_pixels(r).data(), h);
                }
                wn.write_rows(normal_map_pixels(r).data(), h);
                // finish() completes each stream only after all h rows have been written.
                for (PngWriter *writer : {&wi, &wn, &wp})
                    writer->finish();
                EXPECT_EQ(file_bytes(tmp.file("i.png")), image) << bits << " bits, bands of " << band_rows;
                EXPECT_EQ(file_bytes(tmp.file("n.png")), normal) << band_rows;
                EXPECT_EQ(file_bytes(tmp.file("p.png")), pack) << bits << " bits, bands of " << band_rows;
                // And in memory, band by band, as the preview server sends them.
                EXPECT_EQ(encode_output(*s.plugin, c, 0, PngEffort::file), image);
                EXPECT_EQ(encode_output(*s.plugin, c, 2, PngEffort::file), pack);
            }
        }
        // OpenEXR files alike, whatever the bands.
        bake(*s.plugin, s.with({output(OutputKind::intensity, tmp.file("a.exr"))}), 23);
        bake(*s.plugin, s.with({output(OutputKind::intensity, tmp.file("b.exr"))}), 2);
        EXPECT_EQ(file_bytes(tmp.file("a.exr")), file_bytes(tmp.file("b.exr")));
        ExrImage x = read_exr(tmp.file("b.exr"));
        // The Y plane must hold the render's values bit for bit (4 bytes per float), not merely
        // compare equal as numbers.
        ASSERT_EQ(x.planes[0].size(), r.value.size());
        EXPECT_EQ(0, std::memcmp(x.planes[0].data(), r.value.data(), r.value.size() * 4));
    }
    // Every pass reuses the same five names, so finding exactly these files also shows that no
    // temporary file was left behind.
    EXPECT_EQ(files_in(tmp.path()),
              (std::vector<std::string>{"a.exr", "b.exr", "i.png", "n.png", "p.png"}));
}

TEST(Bake, ExrHoldsThePluginsBitsAndDescribesTheBake)
{
    REQUIRE_PLUGIN("pellosca");
    TempDir tmp;
    Scene s(plugin_file("pellosca"));
    s.block.set("Noise Size", "0.375");
    s.block.set("OSA", "3");
    s.options.stype = s.plugin->subtype("Rings");
    s.view.width = 19;
    s.view.height = 11;
    s.view.extent = 2.5;
    s.view.center[0] = 0.25;
    s.view.center[1] = -1.5;
    s.view.center[2] = 0.125;
    s.view.footprint = true;
    // Each compression rewrites m.exr. OpenEXR's none, zip and piz are all lossless, so the pixel
    // bits must come back unchanged.
    for (ExrCompression c : {ExrCompression::none, ExrCompression::zip, ExrCompression::piz}) {
        OutputSpec o = output(OutputKind::intensity, tmp.file("m.exr"));
        o.compression = c;
        bake(*s.plugin, s.with({o}), 4);
        ExrImage x = read_exr(o.path);
        ASSERT_EQ(x.width, 19);
        ASSERT_EQ(x.height, 11);
        // The intensity and the bump vector, named for compositors.
        ASSERT_EQ(x.channels, (std::vector<std::string>{"Y", "bump.X", "bump.Y", "bump.Z"}));
        int differ = 0;
        for (int row = 0; row < 11; row++)
            for (int col = 0; col < 19; col++) {
                // surface_point gives the same texture coordinates and footprint vectors for the
                // pixel that the bake uses.
                SurfacePoint sp = surface_point(s.view, col, row);
                float out[8];
                // Sampling must report a normal, because the default parameters produce the bump
                // vector that fills channels 1 to 3.
                ASSERT_EQ(s.plugin->sample(s.options.stype, s.block, sp.texvec, sp.dxt, sp.dyt, out),
                          RESULT_HAS_NORMAL);
                const size_t at = (size_t)row * 19 + col;
                for (int k = 0; k < 4; k++)
                    differ += bits_of(x.planes[k][at]) != bits_of(out[k == 0 ? 0 : 4 + k]);
            }
        EXPECT_EQ(differ, 0) << "compression " << (int)c;
    }
    // This header comes from the last file written, the piz one.
    const Imf::Header &h = read_exr(tmp.file("m.exr")).header;
    EXPECT_EQ(attribute<std::string>(h, "plugin"), "Pellosca");
    EXPECT_EQ(attribute<std::string>(h, "pluginLibrary"), "pellosca.so");
    EXPECT_EQ(attribute<std::string>(h, "pluginSubtype"), "Rings");
    // "Rings" is the second sub-type, so its index is 1.
    EXPECT_EQ(attribute<int>(h, "pluginSubtypeIndex"), 1);
    EXPECT_EQ(attribute<std::string>(h, "software"), std::string("texhost ") + texhost_version);
    // Every parameter: as a parameter file that reads back to the same block,
    // and typed, one by one.
    ParamBlock back = s.plugin->defaults();
    back.apply_text(attribute<std::string>(h, "parameters"), "header");
    // Equal slots mean the text written into the header reproduces the whole block.
    EXPECT_EQ(back.slots(), s.block.slots());
    EXPECT_EQ(attribute<float>(h, "parameter:Noise Size"), 0.375f);
    EXPECT_EQ(attribute<int>(h, "parameter:OSA"), 3);
    int typed = 0;
    // Counts the valued widgets that have a typed attribute. Matching the count of all valued
    // widgets shows that every one of them is present.
    for (const Widget &w : s.plugin->widgets())
        typed += w.has_value() && h.find("parameter:" + w.key) != h.end();
    EXPECT_EQ(typed, (int)std::count_if(s.plugin->widgets().begin(), s.plugin->widgets().end(),
                                        [](const Widget &w) { return w.has_value(); }));
    EXPECT_EQ(attribute<Imath::V3d>(h, "viewCenter"), Imath::V3d(0.25, -1.5, 0.125));
    EXPECT_EQ(attribute<double>(h, "viewExtent"), 2.5);
    EXPECT_EQ(attribute<std::string>(h, "viewShape"), "plane");
    EXPECT_EQ(attribute<int>(h, "viewFootprint"), 1);
    EXPECT_EQ(attribute<int>(h, "tileable"), 0);
    // A bake that is not tileable writes no wrap-mode attribute.
    EXPECT_FALSE(Imf::hasWrapmodes(h));

    // BumpMap off: the intensity alone. Tileable: marked as repeating.
    s.block.set("BumpMap", "0");
    s.options.tileable = true;
    bake(*s.plugin, s.with({output(OutputKind::intensity, tmp.file("t.exr"))}));
    ExrImage t = read_exr(tmp.file("t.exr"));
    EXPECT_EQ(t.channels, std::vector<std::string>{"Y"});
    EXPECT_EQ(Imf::wrapmodes(t.header), "periodic");
    EXPECT_EQ(attribute<int>(t.header, "tileable"), 1);
    // The bake is compared with a plain render using the same block and options, now with BumpMap
    // off and tileable on.
    Rendering r = render(*s.plugin, s.block, s.view, s.options);
    EXPECT_EQ(0, std::memcmp(t.planes[0].data(), r.value.data(), r.value.size() * 4));
}

TEST(Bake, RefusesWhatItCannotWriteBeforeRendering)
{
    TempDir tmp;
    // This is a plain file, so any path that goes through it as a folder fails with "Not a
    // directory".
    write_text(tmp.file("blocker"), "a file where a folder should be");
    write_text(tmp.file("old.png"), "old");
    PluginFolder plugins(TEST_PLUGIN_DIR, true);
    // Composing and baking must throw a HostError whose message contains `part`. The folder must
    // still hold only the two starting files: no output and no temporary file.
    auto fails = [&](const Recipe &r, const std::string &part) {
        try {
            Composed c = compose(r, plugins, RenderLimits());
            bake(*plugins.open(r.plugin), c);
            ADD_FAILURE() << "no error for " << part;
        } catch (const HostError &e) {
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        EXPECT_EQ(files_in(tmp.path()), (std::vector<std::string>{"blocker", "old.png"})) << part;
    };
    Recipe r;
    r.plugin = fake_file("gradient");
    // The first output is valid and names the existing old.png. Each error therefore comes from
    // the second output, and old.png must survive unchanged even though it is a target.
    r.outputs = {output(OutputKind::intensity, tmp.file("old.png")),
                 output(OutputKind::normal, tmp.file("none/n.png"))};
    fails(r, "cannot write \"" + tmp.file("none/n.png") + "\": No such file");
    r.outputs[1].path = tmp.file("blocker/n.png");
    fails(r, "Not a directory");
    r.outputs[1].path = tmp.path();
    fails(r, "it is a folder");
    r.outputs[1].path = tmp.file("old.png");
    fails(r, "outputs[1].path: \"" + tmp.file("old.png") + "\" is named for two outputs");
    // The folder "sub" does not exist, so the duplicate has to be found from the text of the path,
    // not by resolving it on disk.
    r.outputs[1].path = tmp.path() + "/./sub/../old.png";
    fails(r, "named for two outputs");
    r.outputs[1].path = tmp.file("n.exr");
    fails(r, "normal maps and packed images are PNG files");
    // With the second output gone, the remaining intensity PNG is tested with a bit depth that PNG
    // does not allow.
    r.outputs.pop_back();
    r.outputs[0].bits = 12;
    fails(r, "outputs[0].bits: PNG images have 8 or 16 bits");
    r.outputs[0].bits = 8;
    r.width = max_bake_side + 1;
    fails(r, "view.size");
    // At exactly max_bake_side the size is accepted, so the error that follows comes from the
    // packed output on a sphere.
    r.width = r.height = max_bake_side;
    r.shape = Shape::sphere;
    r.outputs.push_back(output(OutputKind::packed, tmp.file("p.png")));
    fails(r, "plane only");
    // No outputs and the default shape leave only the missing-output error.
    r.outputs.clear();
    r.shape.reset();
    try {
        bake(*plugins.open(r.plugin), compose(r, plugins, RenderLimits()));
        ADD_FAILURE() << "a bake without outputs";
    } catch (const HostError &e) {
        EXPECT_NE(std::string(e.what()).find("at least one output"), std::string::npos);
    }
    EXPECT_EQ(read_text(tmp.file("old.png")), "old");
}

TEST(Bake, CancelledBakeLeavesNothingBehind)
{
    REQUIRE_PLUGIN("harvoske");
    TempDir tmp;
    Scene s(plugin_file("harvoske"));
    // An earlier file under the bake's name must come through the cancelled bake with its old
    // content.
    write_text(tmp.file("c.exr"), "the previous bake");
    std::atomic<bool> cancel{false};
    int rows_after = 0;
    s.view.width = s.view.height = 64;
    s.options.cancel = &cancel;
    // Progress reports rows out of 64. rows_after counts the reports that arrive after the one
    // that sets the flag, because the increment runs before the flag is set.
    s.options.progress = [&](int done, int total) {
        EXPECT_EQ(total, 64);
        rows_after += cancel;
        if (done == 20)
            cancel = true;
    };
    Composed c = s.with({output(OutputKind::intensity, tmp.file("c.exr")),
                         output(OutputKind::packed, tmp.file("p.png"))});
    // The bake runs in bands of 8 rows and must end by throwing RenderCancelled, not by returning.
    EXPECT_THROW(bake(*s.plugin, c, 8), RenderCancelled);
    EXPECT_LE(rows_after, 1) << "each render thread finishes at most its row";
    // p.png never appears, and c.exr is not replaced.
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"c.exr"});
    EXPECT_EQ(read_text(tmp.file("c.exr")), "the previous bake");
}

TEST(Cli, BakesOpenExrAndPackedImages)
{
    REQUIRE_PLUGIN("harvoske");
    TempDir tmp;
    // 24 x 10 pixels, tileable with the linear blend, give 4 * 240 = 960 samples, the same rule as
    // in the band test.
    RunResult r = run_texhost({"render", "harvoske", "-o", tmp.file("c.EXR"), "--pack",
                               tmp.file("p.png"), "--size", "24x10", "--tileable", "--seamless-method",
                               "linear", "--bits", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The upper-case ".EXR" is still recognised as OpenEXR.
    for (const char *part : {"c.EXR and ", "p.png: Harvoske", "32-bit float", "tileable",
                             "960 samples"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing from " << r.out;
    ExrImage x = read_exr(tmp.file("c.EXR"));
    EXPECT_EQ(x.channels.size(), 4u);
    Png p = read_png(tmp.file("p.png"));
    ASSERT_EQ(p.channels, 4);
    ASSERT_EQ(p.bit_depth, 16);
    // The fourth channel of the 16-bit pack must be the EXR intensity converted with to_16bit,
    // compared at every pixel.
    for (int y = 0; y < 10; y++)
        for (int c = 0; c < 24; c++)
            ASSERT_EQ(p.at(c, y, 3), to_16bit(x.planes[0][y * 24 + c])) << c << "," << y;
    // --format decides over the name.
    r = run_texhost({"render", "harvoske", "-o", tmp.file("c.img"), "--format", "exr", "--size",
                     "4", "--quiet", "--exr-compression", "zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_exr(tmp.file("c.img")).width, 4);
    // The pack alone is an output of its own.
    r = run_texhost({"render", "harvoske", "--pack", tmp.file("q.png"), "--size", "4", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_png(tmp.file("q.png")).channels, 4);

    // Every command below must fail before writing, so `out` is never created.
    const std::string out = tmp.file("x.png"), g = fake_file("gradient");
    expect_one_line_error(run_texhost({"render", g, "-o", out, "--format", "tiff"}),
                          "unknown format \"tiff\"");
    expect_one_line_error(run_texhost({"render", g, "-o", out, "--exr-compression", "b44"}),
                          "valid: none, zip, piz");
    expect_one_line_error(run_texhost({"render", g, "-o", out, "--size", "32769"}), "32768");
    expect_one_line_error(run_texhost({"render", g, "-o", out, "--pack", tmp.file("q.exr")}),
                          "are PNG files");
    expect_one_line_error(run_texhost({"render", g, "-o", out, "--shape", "sphere", "--tileable"}),
                          "plane only");
    expect_one_line_error(run_texhost({"render", g, "--shape", "sphere", "--pack", out}),
                          "plane only");
    EXPECT_FALSE(exists(out));
}

TEST(Cli, FullDiskLeavesNoFileUnderTheName)
{
    REQUIRE_PLUGIN("harvoske");
    // start_texhost and finish_texhost are given io's folder, so tmp holds nothing but what the
    // bake itself writes.
    TempDir tmp, io;
    // Enough for the first bands, not for the image: the write fails mid-bake.
    for (const char *name : {"c.png", "c.exr"}) {
        SCOPED_TRACE(name);
        pid_t pid = start_texhost({"render", "harvoske", "-o", tmp.file(name), "--size", "128",
                                   "--set", "BumpMap=0", "--exr-compression", "none", "--quiet"},
                                  io.path(), {}, 4000);
        RunResult r = finish_texhost(pid, io.path());
        expect_one_line_error(r, "cannot write \"" + tmp.file(name) + "\": File too large");
        // Neither the partial image nor its temporary file may remain.
        EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{});
    }
}

TEST(Cli, InterruptedBakeStopsAndLeavesNothing)
{
    REQUIRE_PLUGIN("harvoske");
    TempDir tmp, io;
    // This content must survive the interrupt.
    write_text(tmp.file("big.png"), "the previous bake");
    // Far too long to finish before the signal arrives.
    pid_t pid = start_texhost({"render", "harvoske", "-o", tmp.file("big.png"), "--normal-map",
                               tmp.file("big_n.png"), "--size", "8192", "--tileable"},
                              io.path());
    // The outputs exist as temporaries once the render has begun.
    for (int i = 0; i < 3000 && files_in(tmp.path()).size() < 3; i++)
        usleep(10000);
    ASSERT_EQ(files_in(tmp.path()).size(), 3u) << "the bake did not start";
    // The short wait lets the render get under way before the signal arrives.
    usleep(100000);
    kill(pid, SIGINT);
    RunResult r = finish_texhost(pid, io.path());
    // Dying by SIGINT is reported as 128 + 2 = 130.
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, "texhost: interrupted; nothing was written\n");
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"big.png"});
    EXPECT_EQ(read_text(tmp.file("big.png")), "the previous bake");
}
