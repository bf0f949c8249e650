// Ramps from files: GIMP gradients (.ggr) and the named ramps built into
// the tool (ramps/<library>/<name>.json).
#include "core/ramp.h"

#include "core/embedded.h"
#include "core/loader.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace texhost {

namespace {

using Json = nlohmann::ordered_json;

// This is the same limit, 4 * 256, that ramp_from_json puts on segment lists.
constexpr int max_segments = 1024;

// The numbers of one line, read in the C locale's way whatever the process's
// locale is: a gradient file always writes '.' for the decimal point.
std::vector<double> numbers_of(const std::string &line, bool &ok)
{
    std::vector<double> out;
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string word;
    ok = true;
    // Each whitespace-separated word must parse whole as a finite number: trailing text fails the
    // eof test, and "inf" or "nan" fail the finite test. An empty line gives ok with no numbers.
    while (in >> word) {
        std::istringstream w(word);
        w.imbue(std::locale::classic());
        double d;
        if (!(w >> d) || !w.eof() || !std::isfinite(d)) {
            ok = false;
            return out;
        }
        out.push_back(d);
    }
    return out;
}

RampSegment segment_of(const std::vector<double> &n, const std::string &where)
{
    // The 15-number form adds the two endpoint-type numbers, which are read past and not used.
    if (n.size() != 13 && n.size() != 15)
        throw HostError(where + "a segment line has 13 numbers (or 15), not " +
                        std::to_string(n.size()));
    RampSegment s;
    s.left = n[0];
    s.middle = n[1];
    s.right = n[2];
    if (!(0.0 <= s.left && s.left <= s.middle && s.middle <= s.right && s.right <= 1.0))
        throw HostError(where + "needs 0 <= left <= middle <= right <= 1");
    // n[3..6] are the left colour's RGBA and n[7..10] the right colour's.
    for (int k = 0; k < 4; k++) {
        s.left_colour.c[k] = n[3 + (size_t)k];
        s.right_colour.c[k] = n[7 + (size_t)k];
        if (!(s.left_colour.c[k] >= 0 && s.left_colour.c[k] <= 1 && s.right_colour.c[k] >= 0 &&
              s.right_colour.c[k] <= 1))
            throw HostError(where + "colour parts go from 0 to 1");
    }
    const double blend = n[11], colouring = n[12];
    // Both codes must be whole numbers in range, because the casts below map them onto the enums'
    // declared order.
    if (blend != std::floor(blend) || blend < 0 || blend > 5)
        throw HostError(where + "unknown blend " + std::to_string(blend) + " (0 to 5)");
    if (colouring != std::floor(colouring) || colouring < 0 || colouring > 2)
        throw HostError(where + "unknown colouring " + std::to_string(colouring) + " (0 to 2)");
    s.blend = (SegmentBlend)(int)blend;
    s.colouring = (SegmentColouring)(int)colouring;
    // Endpoints that stand for the editor's foreground or background colour
    // (the two numbers after) keep the colours the file writes for them.
    return s;
}

std::vector<NamedRamp> load_named_ramps()
{
    std::vector<NamedRamp> all;
    for (const EmbeddedFile *f = embedded_ramps; f->name; f++) {
        const std::string path = f->name; // "<library>/<name>.json"
        // Entries without a folder or ".json" ending are skipped. The name drops the folder and
        // ".json": "lib/wood_browns.json" has its slash at 3 and length 20, so substr(4, 11) gives
        // "wood_browns".
        const size_t slash = path.find('/');
        if (slash == std::string::npos || !ends_with(path, ".json"))
            continue;
        NamedRamp r;
        r.library = path.substr(0, slash);
        r.name = path.substr(slash + 1, path.size() - slash - 6);
        Json doc;
        // A broken built-in ramp throws, and that fails the whole load.
        try {
            doc = Json::parse(f->text());
        } catch (const Json::parse_error &e) {
            throw HostError("ramps/" + path + ": " + one_line(e.what()));
        }
        r.ramp = ramp_from_json(doc, "ramps/" + path);
        all.push_back(r);
    }
    std::sort(all.begin(), all.end(), [](const NamedRamp &a, const NamedRamp &b) {
        return a.library != b.library ? a.library < b.library : a.name < b.name;
    });
    return all;
}

} // namespace

Ramp parse_ggr(const std::string &text, const std::string &origin)
{
    if (text.find('\0') != std::string::npos)
        throw HostError(origin + ": not a GIMP gradient (binary data)");
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // next reads one line, counts it, drops a trailing CR and returns an "origin:N: " prefix for
    // errors. Running out of lines throws.
    auto next = [&]() {
        number++;
        if (!std::getline(in, line))
            throw HostError(origin + ": the gradient ends early, at line " + std::to_string(number));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return origin + ":" + std::to_string(number) + ": ";
    };
    next();
    if (trim(line) != "GIMP Gradient")
        throw HostError(origin + ":1: not a GIMP gradient (no \"GIMP Gradient\" line)");
    std::string where = next();
    // The "Name:" line is optional; when it is there, the segment count is on the line after it.
    if (starts_with(line, "Name:"))
        where = next();
    bool ok;
    std::vector<double> count = numbers_of(line, ok);
    // The count must be one whole number from 1 to 1024. Lines after the last segment are never
    // read.
    if (!ok || count.size() != 1 || count[0] != std::floor(count[0]) || count[0] < 1 ||
        count[0] > max_segments)
        throw HostError(where + "needs the number of segments, 1 to " +
                        std::to_string(max_segments) + ", not \"" + one_line(line) + "\"");
    Ramp r;
    for (int i = 0; i < (int)count[0]; i++) {
        where = next();
        std::vector<double> n = numbers_of(line, ok);
        if (!ok)
            throw HostError(where + "not a segment line: \"" + one_line(line) + "\"");
        r.segments.push_back(segment_of(n, where));
        if (i > 0 && r.segments[(size_t)i].left < r.segments[(size_t)i - 1].left)
            throw HostError(where + "segments go from left to right");
    }
    return r;
}

const std::vector<NamedRamp> &named_ramps()
{
    // The function-local static is built on the first call. If building it throws, the next call
    // tries again.
    static const std::vector<NamedRamp> all = load_named_ramps();
    return all;
}

const NamedRamp &find_named_ramp(const std::string &name)
{
    // A name that normalizes to an empty string matches no ramp.
    for (const NamedRamp &r : named_ramps())
        if (!normalized_name(name).empty() && normalized_name(r.name) == normalized_name(name))
            return r;
    std::string list;
    for (const NamedRamp &r : named_ramps())
        list += (list.empty() ? "" : ", ") + r.name;
    throw HostError("unknown ramp \"" + one_line(name) + "\"; ramps: " + list);
}

bool names_ramp_file(const std::string &name)
{
    // The extensions are checked on lower(name), so ".GGR" and ".Json" count as well.
    return name.find('/') != std::string::npos || ends_with(lower(name), ".ggr") ||
           ends_with(lower(name), ".json");
}

Ramp ramp_by_name(const std::string &name, bool files)
{
    if (!names_ramp_file(name))
        return find_named_ramp(name).ramp;
    if (!files)
        throw HostError("only the built-in ramps can be named here, not the file \"" +
                        one_line(name) + "\"");
    const std::string text = read_text_file(name, "ramp");
    // Any file that does not end in ".json" is parsed as a GIMP gradient, including a path with no
    // extension.
    if (!ends_with(lower(name), ".json"))
        return parse_ggr(text, name);
    try {
        // Only JSON syntax errors are caught and rewrapped here; the HostErrors of ramp_from_json
        // pass through unchanged.
        return ramp_from_json(Json::parse(text), name);
    } catch (const Json::parse_error &e) {
        throw HostError(name + ": not a ramp (" + one_line(e.what()) + ")");
    }
}

} // namespace texhost
