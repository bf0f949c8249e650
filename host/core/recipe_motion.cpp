// The recipe's "seamless" and "animation" sections.
#include "core/recipe_fields.h"
#include "core/values.h"

namespace texhost {

using namespace recipe_fields;

namespace {
// motion_path_name and parse_motion_path both read this table, so the names are the same on input
// and output.
const NamedValue<MotionPath> motion_paths[] = {{MotionPath::circle, "circle"},
                                               {MotionPath::drift, "drift"}};
} // namespace

const char *motion_path_name(MotionPath path) { return name_of(motion_paths, path); }

MotionPath parse_motion_path(const std::string &s, const std::string &what)
{
    return parse_named(motion_paths, s, "path", what);
}

// f is the key as the recipe spelled it, so errors use that spelling, for example "tile.band:
// ...". The band must be a whole number from 0 to 2^20. A key that is absent keeps the current
// value in r.
void read_seamless(const Json &t, const std::string &f, Recipe &r)
{
    check_fields(t, f, {"method", "band"});
    if (t.contains("method"))
        r.seamless_method = parse_seamless_method(text_of(t["method"], f + ".method"), f + ".method");
    if (t.contains("band"))
        r.seamless_band = whole_of(t["band"], f + ".band", 0, 1 << 20);
}

void write_seamless(const Recipe &r, Json &doc)
{
    Json seamless = Json::object();
    if (r.seamless_method)
        seamless["method"] = seamless_method_name(*r.seamless_method);
    if (r.seamless_band)
        seamless["band"] = r.seamless_band;
    if (!seamless.empty())
        doc["seamless"] = seamless;
}

// The section always sets r.animation to a freshly built Animation. Even an empty object {}
// therefore turns animation on, with every default.
void read_animation(const Json &a, Recipe &r)
{
    const std::string f = "animation";
    check_fields(a, f, {"frames", "fps", "path", "radius", "angle", "step", "join", "join_method",
                        "frame"});
    Animation an;
    if (a.contains("frames"))
        an.frames = whole_of(a["frames"], "animation.frames", 1, 100000);
    if (a.contains("fps")) {
        an.fps = number_of(a["fps"], "animation.fps");
        // number_of has already refused NaN and infinities. This test allows fps greater than 0
        // and up to 240 inclusive, so 0 and 300 fail while 240 passes.
        if (!(an.fps > 0 && an.fps <= 240))
            bad("animation.fps", "needs a number above 0, at most 240");
    }
    if (a.contains("path"))
        an.path = parse_motion_path(text_of(a["path"], "animation.path"), "animation.path");
    if (a.contains("radius"))
        an.radius = number_of(a["radius"], "animation.radius");
    // This check sits outside the if. The default radius of 0 passes, so only an explicit negative
    // radius is refused.
    if (an.radius < 0)
        bad("animation.radius", "needs a number from 0 up (0: a quarter of the extent)");
    if (a.contains("angle"))
        an.angle = number_of(a["angle"], "animation.angle");
    if (a.contains("step")) {
        const Json &s = a["step"];
        if (!s.is_array() || s.size() != 3)
            bad("animation.step", "needs [x, y, z]");
        for (int k = 0; k < 3; k++)
            an.step[k] = number_of(s[k], "animation.step");
    }
    if (a.contains("join"))
        an.join = whole_of(a["join"], "animation.join", 0, 100000);
    if (a.contains("join_method")) {
        an.join_method = parse_seamless_method(text_of(a["join_method"], "animation.join_method"),
                                           "animation.join_method");
        // parse_seamless_method accepts cut, but a cut cannot blend frames, so it is refused here
        // for join_method alone.
        if (an.join_method == SeamlessMethod::cut)
            bad("animation.join_method", "a cut does not join frames; valid: linear, variance, histogram");
    }
    if (a.contains("frame"))
        an.frame = whole_of(a["frame"], "animation.frame", 0, 100000);
    r.animation = an;
}

void write_animation(const Recipe &r, Json &doc)
{
    if (!r.animation)
        return;
    // d is a default Animation, used for comparison so that only values that differ from it are
    // written.
    const Animation &a = *r.animation, d;
    Json j = Json::object();
    // frames, fps and path are always written, so the section is never empty and reading it back
    // turns animation on again.
    j["frames"] = a.frames;
    j["fps"] = a.fps;
    j["path"] = motion_path_name(a.path);
    // Only the fields of the chosen path are written, so a drift animation drops its radius and
    // angle. Those fields come back as defaults when the recipe is read.
    if (a.path == MotionPath::circle) {
        if (a.radius != d.radius)
            j["radius"] = a.radius;
        if (a.angle != d.angle)
            j["angle"] = a.angle;
    } else {
        if (a.step[0] != 0 || a.step[1] != 0 || a.step[2] != 0)
            j["step"] = {a.step[0], a.step[1], a.step[2]};
        if (a.join != d.join)
            j["join"] = a.join;
        if (a.join_method != d.join_method)
            j["join_method"] = seamless_method_name(a.join_method);
    }
    // A frame of -1 means the full animation. Only a single chosen frame, 0 or more, is written.
    if (a.frame >= 0)
        j["frame"] = a.frame;
    doc["animation"] = j;
}

} // namespace texhost
