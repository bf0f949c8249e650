// Ramp evaluation and the ramp formats (the recipe's JSON, GIMP gradients).
#include "core/ramp.h"

#include "core/embedded.h"
#include "core/loader.h"
#include "core/values.h"

#include <algorithm>
#include <cmath>

namespace texhost {

namespace {

using Json = nlohmann::ordered_json;

// These tables only map names to values for the JSON form. parse_ggr casts numbers straight to the
// enums, so it relies on the enums' declared order, not on these tables.
const NamedValue<Interpolation> interpolations[] = {{Interpolation::constant, "constant"},
                                                    {Interpolation::linear, "linear"},
                                                    {Interpolation::smoothstep, "smoothstep"},
                                                    {Interpolation::cubic, "cubic"}};
const NamedValue<SegmentBlend> blends[] = {
    {SegmentBlend::linear, "linear"},
    {SegmentBlend::curved, "curved"},
    {SegmentBlend::sine, "sine"},
    {SegmentBlend::sphere_increasing, "sphere_increasing"},
    {SegmentBlend::sphere_decreasing, "sphere_decreasing"},
    {SegmentBlend::step, "step"}};
const NamedValue<SegmentColouring> colourings[] = {{SegmentColouring::rgb, "rgb"},
                                                   {SegmentColouring::hsv_ccw, "hsv_ccw"},
                                                   {SegmentColouring::hsv_cw, "hsv_cw"}};

// Stop lists are limited to 256 entries and segment lists to four times that, 1024.
constexpr size_t max_stops = 256;
constexpr double pi = 3.141592653589793;

// A NaN fails both comparisons and becomes 0.
double clip01(double t) { return t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0; }

// All four parts are mixed, alpha included.
Colour lerp(const Colour &a, const Colour &b, double u)
{
    Colour r;
    for (int k = 0; k < 4; k++)
        r.c[k] = a.c[k] + (b.c[k] - a.c[k]) * u;
    return r;
}

// The position of t between a segment's ends remapped so that its middle
// falls at 1/2, then shaped by the segment's blend.
double segment_factor(const RampSegment &s, double t)
{
    // A segment shorter than eps puts both pos and mid at 0.5.
    const double eps = 1e-10, len = s.right - s.left;
    double pos = len < eps ? 0.5 : (t - s.left) / len;
    double mid = len < eps ? 0.5 : (s.middle - s.left) / len;
    // A step segment gives its left colour before the middle and its right colour from the middle
    // on.
    if (s.blend == SegmentBlend::step)
        return pos >= mid ? 1.0 : 0.0;
    if (s.blend == SegmentBlend::curved) {
        // Clamping mid to eps keeps log(mid) finite. The exponent sends mid to 0.5: with mid 0.25
        // the exponent is log 0.5 / log 0.25 = 0.5, so pos 0.25 gives sqrt(0.25) = 0.5.
        mid = std::max(mid, eps);
        return std::pow(pos, std::log(0.5) / std::log(mid));
    }
    double f;
    // Each side maps linearly, [0, mid] onto [0, 0.5] and [mid, 1] onto [0.5, 1]. For example, mid
    // 0.2 and pos 0.6 give 0.5 + 0.5 * 0.4 / 0.8 = 0.75. When a side has zero width it yields its
    // end value and no division by zero happens.
    if (pos <= mid)
        f = mid < eps ? 0.0 : 0.5 * pos / mid;
    else
        f = 1.0 - mid < eps ? 1.0 : 0.5 + 0.5 * (pos - mid) / (1.0 - mid);
    switch (s.blend) {
    // Sine eases in and out while keeping 0, 0.5 and 1 fixed. The two sphere blends are quarter
    // circles that also keep 0 and 1 fixed: one rises fast first, the other rises slowly first.
    case SegmentBlend::sine: return (std::sin(-pi / 2 + pi * f) + 1.0) * 0.5;
    case SegmentBlend::sphere_increasing: return std::sqrt(1.0 - (f - 1.0) * (f - 1.0));
    case SegmentBlend::sphere_decreasing: return 1.0 - std::sqrt(1.0 - f * f);
    default: return f;
    }
}

// Hue, saturation and value of a colour's first three parts, each 0 to 1.
void to_hsv(const Colour &c, double hsv[3])
{
    // Hue is found in sixths of the circle and then divided by 6. Red (1, 0, 0) gives h 0, green
    // gives 2/6, and a grey (d = 0) gets hue 0.
    double mx = std::max({c.c[0], c.c[1], c.c[2]}), mn = std::min({c.c[0], c.c[1], c.c[2]});
    double d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == c.c[0])
            h = (c.c[1] - c.c[2]) / d;
        else if (mx == c.c[1])
            h = 2.0 + (c.c[2] - c.c[0]) / d;
        else
            h = 4.0 + (c.c[0] - c.c[1]) / d;
        h /= 6.0;
        if (h < 0)
            h += 1.0;
    }
    hsv[0] = h;
    hsv[1] = mx > 0 ? d / mx : 0;
    hsv[2] = mx;
}

Colour from_hsv(const double hsv[3], double alpha)
{
    // Subtracting the floor wraps any hue, including the ones hsv_mix pushes below 0 or past 1,
    // into [0, 1). The min keeps the row index at 5 or below.
    double h = (hsv[0] - std::floor(hsv[0])) * 6.0, s = hsv[1], v = hsv[2];
    int i = std::min(5, (int)h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    Colour c;
    for (int k = 0; k < 3; k++)
        c.c[k] = rgb[i][k];
    c.c[3] = alpha;
    return c;
}

// The hue f of the way from a to b: counter-clockwise is increasing hue,
// going round through 1 when b lies below a; clockwise the other way.
Colour hsv_mix(const Colour &a, const Colour &b, double f, bool ccw)
{
    double ha[3], hb[3], h[3];
    to_hsv(a, ha);
    to_hsv(b, hb);
    // span is the signed hue distance. From hue 0.9 to hue 0.1, counter-clockwise gives 1 - 0.8 =
    // 0.2 through 1, and clockwise gives -0.8.
    double span = ccw ? (hb[0] >= ha[0] ? hb[0] - ha[0] : 1.0 - (ha[0] - hb[0]))
                      : -(ha[0] >= hb[0] ? ha[0] - hb[0] : 1.0 - (hb[0] - ha[0]));
    // The sum can leave [0, 1]; from_hsv wraps it. Saturation, value and alpha are mixed linearly.
    h[0] = ha[0] + span * f;
    h[1] = ha[1] + (hb[1] - ha[1]) * f;
    h[2] = ha[2] + (hb[2] - ha[2]) * f;
    return from_hsv(h, a.c[3] + (b.c[3] - a.c[3]) * f);
}

} // namespace

const char *interpolation_name(Interpolation i) { return name_of(interpolations, i); }

bool Ramp::operator==(const Ramp &o) const
{
    // Doubles and colours are compared exactly. Interpolation is compared even for a segment ramp,
    // where evaluation ignores it.
    if (interpolation != o.interpolation || stops.size() != o.stops.size() ||
        segments.size() != o.segments.size())
        return false;
    for (size_t i = 0; i < stops.size(); i++)
        if (stops[i].position != o.stops[i].position || stops[i].colour != o.stops[i].colour)
            return false;
    for (size_t i = 0; i < segments.size(); i++) {
        const RampSegment &a = segments[i], &b = o.segments[i];
        if (a.left != b.left || a.middle != b.middle || a.right != b.right ||
            a.left_colour != b.left_colour || a.right_colour != b.right_colour ||
            a.blend != b.blend || a.colouring != b.colouring)
            return false;
    }
    return true;
}

RampEvaluator::RampEvaluator(const Ramp &ramp) : ramp_(ramp)
{
    // Colours are decoded once here, so at() converts nothing for stops or rgb segments. HSV
    // segments use the undecoded colours kept in ramp_.
    for (const RampStop &s : ramp_.stops)
        linear_.push_back(decoded(s.colour));
    for (const RampSegment &s : ramp_.segments) {
        left_.push_back(decoded(s.left_colour));
        right_.push_back(decoded(s.right_colour));
    }
}

Colour RampEvaluator::at(double t) const
{
    t = clip01(t);
    // When both lists are filled, the segments are used.
    if (!ramp_.segments.empty())
        return at_segments(t);
    // A ramp with neither list gives a default Colour; at_stops needs at least one stop.
    if (linear_.empty())
        return Colour();
    return at_stops(t);
}

Colour RampEvaluator::at_stops(double t) const
{
    const std::vector<RampStop> &s = ramp_.stops;
    const size_t n = s.size();
    if (t < s[0].position)
        return linear_[0];
    // The last stop at or below t: of equal positions the later one wins,
    // so that two stops at one place make a hard edge.
    size_t i = 0;
    // With stops at 0, 0.5, 0.5 and 1, a t of 0.5 stops at i = 2, the later stop of the pair.
    while (i + 1 < n && s[i + 1].position <= t)
        i++;
    // At or past the last stop the last colour is used, which also avoids dividing by a zero gap.
    if (i + 1 == n)
        return linear_[n - 1];
    // Here s[i].position <= t < s[i+1].position, so for sorted stops the gap is positive and u
    // lies in [0, 1).
    double u = (t - s[i].position) / (s[i + 1].position - s[i].position);
    switch (ramp_.interpolation) {
    case Interpolation::constant: return linear_[i];
    case Interpolation::linear: return lerp(linear_[i], linear_[i + 1], u);
    // u * u * (3 - 2u) keeps the ends and flattens them: u = 0.5 gives 0.5, u = 0.25 gives
    // 0.15625.
    case Interpolation::smoothstep: return lerp(linear_[i], linear_[i + 1], u * u * (3.0 - 2.0 * u));
    case Interpolation::cubic: break;
    }
    // Catmull-Rom through the stops' colours, the end stops repeated, clipped to [0, 1].
    const Colour &p0 = linear_[i == 0 ? 0 : i - 1], &p1 = linear_[i], &p2 = linear_[i + 1];
    // Missing neighbours at the ends repeat the end stops. The curve can overshoot, hence the clip
    // of each part.
    const Colour &p3 = linear_[i + 2 < n ? i + 2 : n - 1];
    Colour r;
    for (int k = 0; k < 4; k++) {
        double a = p0.c[k], b = p1.c[k], c = p2.c[k], d = p3.c[k];
        double v = 0.5 * (2 * b + (c - a) * u + (2 * a - 5 * b + 4 * c - d) * u * u +
                          (3 * b - a - 3 * c + d) * u * u * u);
        r.c[k] = clip01(v);
    }
    return r;
}

Colour RampEvaluator::at_segments(double t) const
{
    const std::vector<RampSegment> &s = ramp_.segments;
    size_t i = 0;
    // This picks the first segment whose right end is at or beyond t, or else the last segment.
    while (i + 1 < s.size() && t > s[i].right)
        i++;
    // Clamping t into the chosen segment gives a point in a gap, or before the first left end, the
    // segment's end colour.
    const double f = segment_factor(s[i], std::min(std::max(t, s[i].left), s[i].right));
    switch (s[i].colouring) {
    case SegmentColouring::rgb: return lerp(left_[i], right_[i], f);
    case SegmentColouring::hsv_ccw:
    case SegmentColouring::hsv_cw: break;
    }
    // Hue is taken round the colour circle of the colours as the file has
    // them (sRGB), then decoded.
    return decoded(hsv_mix(s[i].left_colour, s[i].right_colour, f,
                           s[i].colouring == SegmentColouring::hsv_ccw));
}

namespace {

double position_of(const Json &v, const std::string &field)
{
    // A non-number, NaN, or a value outside [0, 1] is refused.
    if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 1.0))
        throw HostError(field + ": needs a position from 0 to 1, not " + v.dump());
    return v.get<double>();
}

RampStop stop_from_json(const Json &v, const std::string &f)
{
    RampStop s;
    // Two forms are accepted: a [position, colour] pair, or an object with exactly "position" and
    // "color".
    if (v.is_array() && v.size() == 2) {
        s.position = position_of(v[0], f);
        s.colour = colour_from_json(v[1], f);
    } else if (v.is_object() && v.contains("position") && v.contains("color") && v.size() == 2) {
        s.position = position_of(v["position"], f + ".position");
        s.colour = colour_from_json(v["color"], f + ".color");
    } else {
        throw HostError(f + ": a stop is [position, colour], e.g. [0.5, \"#a0522d\"]");
    }
    return s;
}

RampSegment segment_from_json(const Json &v, const std::string &f)
{
    if (!v.is_object())
        throw HostError(f + ": a segment is an object");
    // Unknown keys are refused before any value is read, so a misspelt "blend" is an error and is
    // not silently ignored.
    for (auto it = v.begin(); it != v.end(); ++it) {
        static const char *known[] = {"left", "middle", "right", "left_color", "right_color",
                                      "blend", "coloring"};
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char *k) { return it.key() == k; }) == std::end(known))
            throw HostError(f + "." + it.key() + ": unknown field");
    }
    RampSegment s;
    for (const char *k : {"left", "middle", "right", "left_color", "right_color"})
        if (!v.contains(k))
            throw HostError(f + "." + k + ": missing");
    s.left = position_of(v["left"], f + ".left");
    s.middle = position_of(v["middle"], f + ".middle");
    s.right = position_of(v["right"], f + ".right");
    if (!(s.left <= s.middle && s.middle <= s.right))
        throw HostError(f + ": needs left <= middle <= right");
    s.left_colour = colour_from_json(v["left_color"], f + ".left_color");
    s.right_colour = colour_from_json(v["right_color"], f + ".right_color");
    // blend and coloring are optional; without them the RampSegment defaults, linear and rgb,
    // stay.
    if (v.contains("blend")) {
        if (!v["blend"].is_string())
            throw HostError(f + ".blend: needs a name");
        s.blend = parse_named(blends, v["blend"].get<std::string>(), "segment blend", f + ".blend");
    }
    if (v.contains("coloring")) {
        if (!v["coloring"].is_string())
            throw HostError(f + ".coloring: needs a name");
        s.colouring = parse_named(colourings, v["coloring"].get<std::string>(), "coloring",
                                  f + ".coloring");
    }
    return s;
}

} // namespace

Ramp ramp_from_json(const Json &v, const std::string &field)
{
    if (!v.is_object())
        throw HostError(field + ": needs a ramp name or {\"stops\": [[position, colour], ...]}");
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "interpolation" && it.key() != "stops" && it.key() != "segments")
            throw HostError(field + "." + it.key() + ": unknown field");
    Ramp r;
    if (v.contains("interpolation")) {
        if (!v["interpolation"].is_string())
            throw HostError(field + ".interpolation: needs a name");
        r.interpolation = parse_named(interpolations, v["interpolation"].get<std::string>(),
                                      "interpolation", field + ".interpolation");
    }
    // Exactly one of "stops" and "segments" must be there; both or neither is an error.
    if (v.contains("stops") == v.contains("segments"))
        throw HostError(field + ": a ramp has \"stops\" (or the \"segments\" of a gradient)");
    const std::string list = v.contains("stops") ? "stops" : "segments";
    const Json &items = v[list];
    // This check lets up to 1024 items through for either list. A longer stop list is stopped
    // inside the loop at index 256, with its own message.
    if (!items.is_array() || items.empty() || items.size() > max_stops * 4)
        throw HostError(field + "." + list + ": needs a list of 1 to " +
                        std::to_string(list == "stops" ? max_stops : max_stops * 4) + " " + list);
    for (size_t i = 0; i < items.size(); i++) {
        const std::string f = field + "." + list + "[" + std::to_string(i) + "]";
        if (list == "stops") {
            if (i >= max_stops)
                throw HostError(field + ".stops: at most " + std::to_string(max_stops) + " stops");
            r.stops.push_back(stop_from_json(items[i], f));
        } else {
            r.segments.push_back(segment_from_json(items[i], f));
            // Each segment's left end must be no smaller than the one before it.
            if (i > 0 && r.segments[i].left < r.segments[i - 1].left)
                throw HostError(f + ": segments go from left to right");
        }
    }
    // A stable sort keeps the file order among equal positions, which at_stops needs so that the
    // later of two stops at one place wins.
    std::stable_sort(r.stops.begin(), r.stops.end(),
                     [](const RampStop &a, const RampStop &b) { return a.position < b.position; });
    return r;
}

Json ramp_to_json(const Ramp &r)
{
    Json j;
    // A segment ramp is written without "interpolation", and always with blend and coloring. Stops
    // are written as [position, colour] pairs, the array form stop_from_json reads.
    if (!r.segments.empty()) {
        Json segs = Json::array();
        for (const RampSegment &s : r.segments)
            segs.push_back({{"left", s.left},
                            {"middle", s.middle},
                            {"right", s.right},
                            {"left_color", colour_to_json(s.left_colour)},
                            {"right_color", colour_to_json(s.right_colour)},
                            {"blend", name_of(blends, s.blend)},
                            {"coloring", name_of(colourings, s.colouring)}});
        j["segments"] = segs;
        return j;
    }
    j["interpolation"] = interpolation_name(r.interpolation);
    Json stops = Json::array();
    for (const RampStop &s : r.stops)
        stops.push_back(Json::array({s.position, colour_to_json(s.colour)}));
    j["stops"] = stops;
    return j;
}

} // namespace texhost
