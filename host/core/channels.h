// What the outputs of a material hold: the channels of the image planes
// (core/render.h) and the named packings engines read, several channels in
// one image. Which colour space each is in is part of it: albedo and the lit
// colour are sRGB encoded in PNG files and linear in OpenEXR files; every
// other channel is a plain value, stored as it is.
#pragma once

#include <string>
#include <vector>

namespace texhost {

// One channel of a packed image.
enum class Source {
    normal_x, normal_y, normal_z,   // tangent-space normal, [-1, 1] to [0, 1]
    albedo_r, albedo_g, albedo_b,   // sRGB encoded
    albedo_a,
    value,                          // the intensity (a material's height)
    height, roughness,
    smoothness,                     // 1 - roughness
    one, zero,                      // a constant: occlusion 1, metallic 0
};

struct Packing {
    const char *name;
    int channels;                   // 3 (RGB) or 4 (RGBA)
    Source sources[4];
    const char *what;               // for the documentation and errors
};

// The named packings; "normal_height" is the packed image of before.
const std::vector<Packing> &packings();
// By name; throws HostError listing the names, with `what` in front.
const Packing &find_packing(const std::string &name, const std::string &what);

// Normal maps' green channel: OpenGL's convention (+y up the image, what
// texhost has always written) or DirectX's (+y down: green inverted).
enum class NormalGreen { opengl, directx };
const char *green_name(NormalGreen g);
NormalGreen parse_green(const std::string &s, const std::string &what);

} // namespace texhost
