/*
 * Turns a Rendering's float planes into the integer samples the image writers take. to_8bit and
 * to_16bit clip to [0, 1] and round half up, and every *_pixels function runs one plane
 * (intensity, normals, mask or heights) through them into a new row-major vector in the same pixel
 * order. Normals are first shifted from [-1, 1] to [0, 1], heights are divided by the relief, and
 * the packed image interleaves three normal components with the intensity. A plane of the wrong
 * size throws HostError instead of reading past its end.
 */
#include "output/pixels.h"

#include <cmath>

namespace texhost {

uint8_t to_8bit(double v)
{
    // Written as a negated comparison so that NaN, which fails every comparison, lands here with
    // zero and the negatives.
    if (!(v > 0.0))
        return 0;
    if (v >= 1.0)
        return 255;
    // Adding 0.5 before floor rounds half up: v = 0.5 gives 127.5 + 0.5 = 128.
    return (uint8_t)std::floor(v * 255.0 + 0.5);
}

uint16_t to_16bit(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 1.0)
        return 65535;
    return (uint16_t)std::floor(v * 65535.0 + 0.5);
}

std::vector<uint8_t> gray8_pixels(const Rendering &r)
{
    std::vector<uint8_t> px(r.value.size());
    for (size_t i = 0; i < px.size(); i++)
        px[i] = to_8bit(r.value[i]);
    return px;
}

std::vector<uint16_t> gray16_pixels(const Rendering &r)
{
    std::vector<uint16_t> px(r.value.size());
    for (size_t i = 0; i < px.size(); i++)
        px[i] = to_16bit(r.value[i]);
    return px;
}

std::vector<uint8_t> encode_normals(const std::vector<float> &normal)
{
    std::vector<uint8_t> rgb(normal.size());
    // A component of -1 gives 0, 0 gives 0.5 and so 128, and 1 gives 255.
    for (size_t i = 0; i < normal.size(); i++)
        rgb[i] = to_8bit((normal[i] + 1.0) * 0.5);
    return rgb;
}

std::vector<uint8_t> normal_map_pixels(const Rendering &r) { return encode_normals(r.normal); }

namespace {

template <typename T, typename Quantise>
std::vector<T> packed_pixels(const Rendering &r, Quantise q)
{
    // Three normal floats are needed per intensity value. A rendering made without a normal map
    // has a shorter plane and cannot be packed.
    if (r.normal.size() != r.value.size() * 3)
        throw HostError("internal: a packed image needs the normal map");
    std::vector<T> px(r.value.size() * 4);
    for (size_t i = 0; i < r.value.size(); i++) {
        for (int k = 0; k < 3; k++)
            px[4 * i + k] = q((r.normal[3 * i + k] + 1.0) * 0.5);
        px[4 * i + 3] = q(r.value[i]);
    }
    return px;
}

} // namespace

std::vector<uint8_t> packed8_pixels(const Rendering &r)
{
    return packed_pixels<uint8_t>(r, to_8bit);
}

std::vector<uint16_t> packed16_pixels(const Rendering &r)
{
    return packed_pixels<uint16_t>(r, to_16bit);
}

const std::vector<float> &channel_plane(const Rendering &r, OutputKind kind)
{
    // Any kind other than height or mask reads the value plane.
    const std::vector<float> &plane = kind == OutputKind::height ? r.heights
                                      : kind == OutputKind::mask ? r.mask
                                                                 : r.value;
    // A channel the rendering did not produce shows up as a plane whose size differs from value's,
    // for example an empty one.
    if (plane.size() != r.value.size())
        throw HostError("internal: the rendering lacks the output's channel");
    return plane;
}

std::vector<uint8_t> channel8_pixels(const Rendering &r, OutputKind kind)
{
    // Heights only go through channel16_pixels, which takes the relief that scales them.
    if (kind == OutputKind::height)
        throw HostError("internal: height maps have 16 bits");
    const std::vector<float> &plane = channel_plane(r, kind);
    std::vector<uint8_t> px(plane.size());
    for (size_t i = 0; i < px.size(); i++)
        px[i] = to_8bit(plane[i]);
    return px;
}

std::vector<uint16_t> channel16_pixels(const Rendering &r, OutputKind kind, double relief)
{
    const std::vector<float> &plane = channel_plane(r, kind);
    std::vector<uint16_t> px(plane.size());
    if (kind == OutputKind::height)
        for (size_t i = 0; i < px.size(); i++)
            px[i] = to_16bit((plane[i] / relief + 1.0) * 0.5);
    else
        for (size_t i = 0; i < px.size(); i++)
            px[i] = to_16bit(plane[i]);
    return px;
}

} // namespace texhost
