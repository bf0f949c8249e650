// Colours, ramps and blend modes against the formulas of docs/materials.md:
// the sRGB transfer both ways and its exact 8/16-bit levels, a ramp at and
// between its stops for each interpolation, GIMP gradients, and the blend
// modes on constant inputs.
#include "core/colour.h"
#include "core/material.h"
#include "core/ramp.h"
#include "host_test_util.h"

#include <cmath>
#include <set>

using namespace texhost;
using namespace hosttest;

namespace {

using Json = nlohmann::ordered_json;

Ramp ramp_of(const char *json) { return ramp_from_json(Json::parse(json), "ramp"); }

void expect_colour(const Colour &c, double r, double g, double b, double a, double tol = 1e-12)
{
    EXPECT_NEAR(c.c[0], r, tol);
    EXPECT_NEAR(c.c[1], g, tol);
    EXPECT_NEAR(c.c[2], b, tol);
    EXPECT_NEAR(c.c[3], a, tol);
}

} // namespace

TEST(Colour, SrgbTransferBothWays)
{
    // The two pieces of the curve and their join.
    EXPECT_DOUBLE_EQ(srgb_to_linear(0.04045), 0.04045 / 12.92);
    EXPECT_DOUBLE_EQ(srgb_to_linear(0.5), std::pow((0.5 + 0.055) / 1.055, 2.4));
    EXPECT_DOUBLE_EQ(linear_to_srgb(0.002), 0.002 * 12.92);
    EXPECT_NEAR(linear_to_srgb(0.5), 0.7353569830524495, 1e-15);
    EXPECT_EQ(srgb_to_linear(1.0), 1.0);
    EXPECT_EQ(srgb_to_linear(-1.0), 0.0);
    EXPECT_EQ(linear_to_srgb(std::nan("")), 0.0);
    for (double v = 0; v <= 1.0; v += 1.0 / 64)
        EXPECT_NEAR(linear_to_srgb(srgb_to_linear(v)), v, 1e-12) << v;
}

TEST(Colour, EightAndSixteenBitLevelsAreTheRoundedEncoding)
{
    // Every level k decodes to a value whose level is k again, and between
    // two levels' thresholds the encoding rounds as round(encode * 255).
    for (int k = 0; k <= 255; k++)
        EXPECT_EQ(srgb_8bit(srgb_to_linear(k / 255.0)), k) << k;
    for (int k = 0; k <= 65535; k += 257)
        EXPECT_EQ(srgb_16bit(srgb_to_linear(k / 65535.0)), k) << k;
    for (double v = 0.0005; v < 1.0; v += 0.0173)
        EXPECT_EQ(srgb_8bit(v), (int)std::floor(linear_to_srgb(v) * 255.0 + 0.5)) << v;
    EXPECT_EQ(srgb_8bit(0.5), 188);
    EXPECT_EQ(srgb_8bit(2.0), 255);
    EXPECT_EQ(srgb_8bit(std::nan("")), 0);
    EXPECT_EQ(srgb_16bit(1.0), 65535);
}

TEST(Colour, WrittenAsTheUserGaveThem)
{
    Colour c = colour_from_json("#a0522d", "c");
    EXPECT_EQ(c.c[0], 160 / 255.0);
    EXPECT_EQ(colour_to_json(c), "#a0522d");
    EXPECT_EQ(colour_to_json(colour_from_json("#fff", "c")), "#ffffff");
    EXPECT_EQ(colour_to_json(colour_from_json("#11223380", "c")), "#11223380");
    Json numbers = {0.25, 0.5, 0.3};
    EXPECT_EQ(colour_to_json(colour_from_json(numbers, "c")), numbers);
    expect_error([] { colour_from_json("#12345", "layers[0].color"); }, "layers[0].color: needs a colour");
    expect_error([] { colour_from_json(Json({0.1, 2.0, 0.3}), "base"); }, "from 0 to 1, not 2.0");
}

TEST(Ramp, ValuesAtAndBetweenStops)
{
    // Two stops, black to the linear value 0.5 in red: stops are sRGB
    // colours, interpolated in linear light.
    const double half = linear_to_srgb(0.5);
    Json doc = {{"interpolation", "linear"}, {"stops", {{0.2, "#000000"}, {0.6, {half, 0, 0}}}}};
    for (const char *mode : {"linear", "constant", "smoothstep", "cubic"}) {
        SCOPED_TRACE(mode);
        doc["interpolation"] = mode;
        RampEvaluator e(ramp_from_json(doc, "ramp"));
        expect_colour(e.at(0.0), 0, 0, 0, 1);        // before the first stop
        expect_colour(e.at(0.2), 0, 0, 0, 1);        // at it
        expect_colour(e.at(0.6), 0.5, 0, 0, 1);      // at the last
        expect_colour(e.at(1.5), 0.5, 0, 0, 1);      // beyond, clipped
        const double u = 0.25, t = 0.2 + 0.4 * u;
        const double expected = std::string(mode) == "constant"     ? 0
                                : std::string(mode) == "linear"     ? 0.5 * u
                                : std::string(mode) == "smoothstep" ? 0.5 * u * u * (3 - 2 * u)
                                                                    // Catmull-Rom, ends repeated
                                                                    : 0.5 * 0.5 * (u * u * (4 - 1) + u * u * u * (-3 + 1) + u);
        EXPECT_NEAR(e.at(t).c[0], expected, 1e-12);
    }
}

TEST(Ramp, CubicThroughFourStopsAndEqualPositionsMakeAnEdge)
{
    RampEvaluator cubic(ramp_of(R"({"interpolation": "cubic", "stops": [[0, "#000000"],
        [0.25, [0, 0, 0]], [0.5, [1, 1, 1]], [1, "#ffffff"]]})"));
    // Between the middle stops with neighbours 0 and 1: 0.5 at the midpoint.
    EXPECT_NEAR(cubic.at(0.375).c[1], 0.5, 1e-12);
    RampEvaluator edge(ramp_of(R"({"stops": [[0, "#ff0000"], [0.5, "#ff0000"], [0.5, "#0000ff"], [1, "#0000ff"]]})"));
    expect_colour(edge.at(0.4999), 1, 0, 0, 1);
    expect_colour(edge.at(0.5), 0, 0, 1, 1);
    // Stops given out of order are sorted; alpha is interpolated as it is.
    RampEvaluator alpha(ramp_of(R"({"stops": [[1, "#00000000"], [0, "#000000ff"]]})"));
    EXPECT_NEAR(alpha.at(0.25).c[3], 0.75, 1e-12);
}

TEST(Ramp, ReadsAndWritesItsJson)
{
    const char *text = R"({"interpolation":"smoothstep","stops":[[0.0,"#102030"],[1.0,[0.1,0.2,0.3,0.5]]]})";
    Ramp r = ramp_of(text);
    EXPECT_EQ(ramp_from_json(ramp_to_json(r), "again"), r);
    expect_error([] { ramp_of(R"({"stops": []})"); }, "ramp.stops: needs a list of 1 to 256");
    expect_error([] { ramp_of(R"({"stops": [[1.5, "#000000"]]})"); }, "ramp.stops[0]: needs a position from 0 to 1");
    expect_error([] { ramp_of(R"({"stops": [[0, "#000000"]], "interpolation": "spline"})"); },
                 "ramp.interpolation: unknown interpolation \"spline\"; valid: constant, linear, smoothstep, cubic");
    expect_error([] { ramp_of(R"({"colors": []})"); }, "ramp.colors: unknown field");
}

TEST(Ramp, GimpGradients)
{
    // Two segments: black to white with its middle at 0.75 (so half way
    // there, in linear light), then a step from red to blue at 0.9.
    const std::string ggr = "GIMP Gradient\nName: test\n2\n"
                            "0.000000 0.750000 0.800000 0 0 0 1 1 1 1 1 0 0\n"
                            "0.800000 0.900000 1.000000 1 0 0 1 0 0 1 0.5 5 0 0 0\n";
    Ramp r = parse_ggr(ggr, "t.ggr");
    ASSERT_EQ(r.segments.size(), 2u);
    RampEvaluator e(r);
    EXPECT_NEAR(e.at(0.75).c[0], 0.5, 1e-12);                 // the middle
    EXPECT_NEAR(e.at(0.3).c[0], 0.5 * 0.375 / 0.9375, 1e-12); // in the first half, stretched
    EXPECT_NEAR(e.at(0.78).c[0], 0.5 + 0.5 * 0.6, 1e-12);     // in the second half
    expect_colour(e.at(0.85), 1, 0, 0, 1);                     // step: before the middle
    expect_colour(e.at(0.95), 0, 0, 1, 0.5);                   // after it
    EXPECT_EQ(ramp_from_json(ramp_to_json(r), "again"), r);

    // Red to blue round the colour circle: through green one way, magenta the other.
    RampEvaluator ccw(parse_ggr("GIMP Gradient\n1\n0 0.5 1 1 0 0 1 0 0 1 1 0 1\n", "h.ggr"));
    RampEvaluator cw(parse_ggr("GIMP Gradient\n1\n0 0.5 1 1 0 0 1 0 0 1 1 0 2\n", "h.ggr"));
    expect_colour(ccw.at(0.5), 0, 1, 0, 1, 1e-9);
    expect_colour(cw.at(0.5), 1, 0, 1, 1, 1e-9);
    expect_error([] { parse_ggr("GIMP Gradient\n2\n0 0.5 1 0 0 0 1 1 1 1 1 0 0\n", "x.ggr"); },
                 "x.ggr: the gradient ends early, at line 4");
    expect_error([] { parse_ggr("GIMP Palette\n", "p.ggr"); }, "p.ggr:1: not a GIMP gradient");
    expect_error([] { parse_ggr("GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 9 0\n", "b.ggr"); },
                 "b.ggr:3: unknown blend");
    expect_error([] { parse_ggr("GIMP Gradient\n1\n0.6 0.5 1 0 0 0 1 1 1 1 1 0 0\n", "o.ggr"); },
                 "o.ggr:3: needs 0 <= left <= middle <= right <= 1");
}

TEST(Ramp, NamedRampsOfEveryPlugin)
{
    std::set<std::string> libraries, names;
    for (const NamedRamp &r : named_ramps()) {
        libraries.insert(r.library);
        EXPECT_TRUE(names.insert(normalized_name(r.name)).second) << "two ramps named " << r.name;
        EXPECT_FALSE(r.ramp.stops.empty()) << r.name;
    }
    for (const std::string &d : hosttest::deliverables())
        EXPECT_TRUE(libraries.count(d)) << "no ramp for " << d;
    EXPECT_EQ(find_named_ramp("Wood Browns").name, "wood_browns");
    expect_error([] { find_named_ramp("plaid"); }, "unknown ramp \"plaid\"; ramps: ");
    expect_error([] { ramp_by_name("/etc/x.ggr", false); }, "only the built-in ramps can be named here");
}

TEST(Blend, ModesOnConstantInputs)
{
    const double a = 0.25, b = 0.75;
    EXPECT_EQ(blend(BlendMode::mix, a, b), 0.75);
    EXPECT_EQ(blend(BlendMode::multiply, a, b), 0.1875);
    EXPECT_EQ(blend(BlendMode::add, a, b), 1.0);
    EXPECT_EQ(blend(BlendMode::subtract, a, b), -0.5);
    EXPECT_EQ(blend(BlendMode::screen, a, b), 1 - 0.75 * 0.25);
    EXPECT_EQ(blend(BlendMode::overlay, a, b), 2 * 0.25 * 0.75);          // a below 1/2: multiply
    EXPECT_EQ(blend(BlendMode::overlay, b, a), 1 - 2 * 0.25 * 0.75);      // above: screen
    EXPECT_EQ(blend(BlendMode::lighten, a, b), 0.75);
    EXPECT_EQ(blend(BlendMode::darken, a, b), 0.25);
    EXPECT_EQ(parse_blend("screen"), BlendMode::screen);
    expect_error([] { parse_blend("dodge", "blend"); },
                 "blend: unknown blend mode \"dodge\"; valid: mix, multiply, add, subtract, screen, "
                 "overlay, lighten, darken");
}
