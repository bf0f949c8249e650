// Colours of the host: values as a user writes them ("#a0522d", sRGB
// encoded, as every colour picker shows them), their linear-light values
// (where colours are blended and lit), and the sRGB encoding of outputs.
// docs/materials.md gives the formulas.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace texhost {

// Red, green, blue and alpha. Which space the first three are in is the
// holder's to say; alpha is always a plain coverage from 0 to 1.
struct Colour {
    double c[4] = {0, 0, 0, 1};

    bool operator==(const Colour &o) const
    {
        return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
    }
    bool operator!=(const Colour &o) const { return !(*this == o); }
};

// The sRGB transfer functions (IEC 61966-2-1), on [0, 1]; values outside
// are clipped first, NaN reads as 0.
double srgb_to_linear(double encoded);
double linear_to_srgb(double linear);
// Red, green and blue decoded, alpha as it is.
Colour decoded(const Colour &encoded);

// A linear value to the sRGB-encoded level of an 8-bit or 16-bit sample:
// the largest level k with linear >= srgb_to_linear((k - 1/2) / 255) (or
// 65535), which is round(linear_to_srgb(v) * 255) decided by exact
// thresholds, so that it costs a few comparisons instead of a power.
uint8_t srgb_8bit(double linear);
uint16_t srgb_16bit(double linear);

// A colour given in a recipe: "#rgb", "#rrggbb", "#rrggbbaa", or a list of
// three or four numbers from 0 to 1, all sRGB encoded except alpha. Throws
// HostError naming `field`.
Colour colour_from_json(const nlohmann::ordered_json &v, const std::string &field);
// Back: "#rrggbb" (or "#rrggbbaa") when every part is a whole 8-bit level,
// else the list of numbers, so that reading it again gives the same colour.
nlohmann::ordered_json colour_to_json(const Colour &encoded);

} // namespace texhost
