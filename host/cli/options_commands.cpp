// The options of animate, gallery and serve, and those every command takes.
#include "cli/option_table.h"

#include "core/values.h"

namespace texhost {

namespace {

// A time of the server, in seconds: above 0 and at most a day.
double serve_seconds(const char *flag, const std::string &v)
{
    // Parsing goes through usage_checked, as every value in these tables does, before the range
    // test below.
    double s = usage_checked([&] { return parse_number(flag, v); });
    // Written as a negated range so that a NaN, for which every comparison is false, fails too; 0
    // and 86401 are refused, 86400 (one day) passes.
    if (!(s > 0 && s <= 86400))
        throw UsageError(std::string(flag) + " needs seconds above 0 and at most 86400, not " + v);
    return s;
}

// Each row names the flag, its value's placeholder (nullptr for a flag that takes none), the mask
// of Command bits of the commands that take it, the help text, and the setter that writes the
// value into the CommandLine.
const Option rows[] = {
    {"--frames", "N", cmd_animate, "animate: frames in the loop (default 48)",
     [](CommandLine &c, const std::string &v) {
         // Every animate flag goes through animation_of, so the recipe gains an Animation as soon
         // as any of them is given.
         animation_of(c).frames = usage_checked([&] { return parse_count("--frames", v, 1, 100000); });
     }},
    {"--fps", "F", cmd_animate, "animate: frames per second of GIF and video files (default 24)",
     [](CommandLine &c, const std::string &v) {
         double f = usage_checked([&] { return parse_number("--fps", v); });
         // The negated test also refuses a NaN; 0 is refused and 240 accepted.
         if (!(f > 0 && f <= 240))
             throw UsageError("--fps needs a number above 0, at most 240");
         animation_of(c).fps = f;
     }},
    {"--path", "circle|drift", cmd_animate,
     "animate: around a circle through the texture (an exact loop), or a\n"
     "straight drift whose last frames blend into the first (default circle)",
     [](CommandLine &c, const std::string &v) {
         animation_of(c).path = usage_checked([&] { return parse_motion_path(v, "--path"); });
     }},
    {"--radius", "R", cmd_animate, "animate: the circle's radius (default extent / 4)",
     [](CommandLine &c, const std::string &v) {
         // Only a positive radius; a NaN fails the negated test as well.
         double r = usage_checked([&] { return parse_number("--radius", v); });
         if (!(r > 0))
             throw UsageError("--radius needs a number above 0");
         animation_of(c).radius = r;
     }},
    {"--angle", "DEG", cmd_animate,
     "animate: the circle's plane holds z and the direction DEG around z (default 0: x)",
     [](CommandLine &c, const std::string &v) {
         // No range: any angle in degrees is kept as given.
         animation_of(c).angle = usage_checked([&] { return parse_number("--angle", v); });
     }},
    {"--step", "X,Y,Z", cmd_animate, "animate: the drift per frame (default extent / frames along x and z)",
     [](CommandLine &c, const std::string &v) {
         // parse_center fills the step in place, so the lambda returns 0 only to give
         // usage_checked a result.
         usage_checked([&] { parse_center("--step", v, animation_of(c).step); return 0; });
     }},
    {"--join", "N", cmd_animate, "animate: the drift's last N frames blend into the first (default frames / 4)",
     [](CommandLine &c, const std::string &v) {
         // Bounded only by 1 and 100000; nothing here compares it with --frames.
         animation_of(c).join = usage_checked([&] { return parse_count("--join", v, 1, 100000); });
     }},
    {"--join-method", "NAME", cmd_animate,
     "animate: how the drift's ends blend: histogram, variance or linear (default histogram)",
     [](CommandLine &c, const std::string &v) {
         SeamlessMethod m = usage_checked([&] { return parse_seamless_method(v, "--join-method"); });
         // parse_seamless_method also accepts cut, which --seamless-method takes, so this animate
         // flag refuses it here.
         if (m == SeamlessMethod::cut)
             throw UsageError("--join-method: a cut does not join frames; valid: histogram, variance, linear");
         animation_of(c).join_method = m;
     }},
    {"--recipes", "FILE", cmd_gallery,
     "gallery: also render the recipes of FILE (a JSON list of recipes, each\n"
     "with \"name\" and \"caption\" beside its fields); repeatable",
     [](CommandLine &c, const std::string &v) { c.gallery_recipes.push_back(v); }},
    {"--port", "N", cmd_serve, "serve: the port (default 8765, 0: any free port)",
     [](CommandLine &c, const std::string &v) {
         // 0 is allowed and, as the help says, means any free port.
         c.port = usage_checked([&] { return parse_count("--port", v, 0, 65535); });
     }},
    {"--host", "ADDRESS", cmd_serve,
     "serve: the address to listen on (default 127.0.0.1; any other address lets\n"
     "other machines in, without a password)",
     [](CommandLine &c, const std::string &v) { c.host = v; }},
    {"--render-timeout", "SECONDS", cmd_serve,
     "serve: a render still running after this long is stopped (default 60;\n"
     "small previews: at most 15)",
     [](CommandLine &c, const std::string &v) { c.render_timeout = serve_seconds("--render-timeout", v); }},
    {"--client-timeout", "SECONDS", cmd_serve,
     "serve: a client has this long to send a request's headers or body, and\n"
     "is let go when idle (default 10)",
     [](CommandLine &c, const std::string &v) { c.client_timeout = serve_seconds("--client-timeout", v); }},
    {"--render-processes", "N", cmd_serve,
     "serve: render processes for large renders and downloads (default 2; small\n"
     "previews have two of their own)",
     [](CommandLine &c, const std::string &v) {
         // At least one render process, at most 64.
         c.render_processes = usage_checked([&] { return parse_count("--render-processes", v, 1, 64); });
     }},
    {"--open", nullptr, cmd_serve, "serve: start the desktop's browser on the page",
     [](CommandLine &c, const std::string &) { c.open_browser = true; }},
    {"--plugin-dir", "DIR", cmd_info | cmd_image | cmd_gallery | cmd_plugins | cmd_serve | cmd_tiles,
     "where plug-ins are looked up (else $TEXHOST_PLUGIN_DIR, else the folder\n"
     "\"plugins\" beside texhost, or ../lib/texhost/plugins when installed)",
     [](CommandLine &c, const std::string &v) { c.plugin_dir = v; }},
    {"--quiet", nullptr, cmd_image | cmd_gallery | cmd_tiles, "no progress bar and no summary",
     [](CommandLine &c, const std::string &) { c.quiet = true; }},
};

} // namespace

// The row count comes from sizeof at compile time, so a row added to the table is counted without
// other changes.
OptionRows command_option_rows() { return {rows, sizeof rows / sizeof rows[0]}; }

// The animation the flags of `animate` set, made on first use.
Animation &animation_of(CommandLine &c)
{
    // Made only when absent, so several animate flags fill one default-constructed Animation in
    // turn rather than each starting anew.
    if (!c.recipe.animation)
        c.recipe.animation = Animation();
    return *c.recipe.animation;
}

} // namespace texhost
