// Colour ramps: an intensity from 0 to 1 turned into a colour. A ramp is a
// list of stops (position, colour) with one interpolation between them, or
// the segments of a GIMP gradient (.ggr) as imported. Named ramps ship per
// plug-in in ramps/<library>/<name>.json and are built into the tool.
// docs/materials.md gives the formulas.
#pragma once

#include "core/colour.h"

#include <string>
#include <vector>

namespace texhost {

enum class Interpolation { constant, linear, smoothstep, cubic };
const char *interpolation_name(Interpolation i);

struct RampStop {
    double position = 0;   // 0 to 1
    Colour colour;         // sRGB encoded, as given
};

// A GIMP gradient's segment, its colours sRGB encoded as the file has them.
enum class SegmentBlend { linear, curved, sine, sphere_increasing, sphere_decreasing, step };
enum class SegmentColouring { rgb, hsv_ccw, hsv_cw };
struct RampSegment {
    double left = 0, middle = 0.5, right = 1;
    Colour left_colour, right_colour;
    SegmentBlend blend = SegmentBlend::linear;
    SegmentColouring colouring = SegmentColouring::rgb;
};

struct Ramp {
    Interpolation interpolation = Interpolation::linear;
    std::vector<RampStop> stops;        // by position; the first of equal positions first
    std::vector<RampSegment> segments;  // instead of stops: an imported gradient

    bool operator==(const Ramp &o) const;
};

// The ramp ready to evaluate: stop colours decoded to linear light once.
class RampEvaluator {
public:
    explicit RampEvaluator(const Ramp &ramp);
    // The linear-light colour (and alpha) at t; t is clipped to [0, 1], NaN reads as 0.
    Colour at(double t) const;

private:
    Colour at_stops(double t) const;
    Colour at_segments(double t) const;
    Ramp ramp_;
    std::vector<Colour> linear_;                 // per stop
    std::vector<Colour> left_, right_;           // per segment
};

// From a recipe: a ramp object ({"interpolation", "stops"} or {"segments"}).
// Throws HostError naming `field`.
Ramp ramp_from_json(const nlohmann::ordered_json &v, const std::string &field);
nlohmann::ordered_json ramp_to_json(const Ramp &ramp);

// A GIMP gradient file's text; `origin` names it in errors ("FILE:LINE: ...").
Ramp parse_ggr(const std::string &text, const std::string &origin);

// A named ramp shipped with the tool.
struct NamedRamp {
    std::string name;     // file name without ".json": "wood_browns"
    std::string library;  // the plug-in it was made for: "quelmi"
    Ramp ramp;
};
// Every built-in ramp, by library and then name.
const std::vector<NamedRamp> &named_ramps();
// A built-in ramp by name (case-insensitive, spaces and '_' alike); throws
// HostError listing the names.
const NamedRamp &find_named_ramp(const std::string &name);
// A ramp a recipe names: a built-in ramp, or (when `files` allows) a .ggr
// or ramp .json file, recognised by a '/' or those endings.
Ramp ramp_by_name(const std::string &name_or_file, bool files);
bool names_ramp_file(const std::string &name);

} // namespace texhost
