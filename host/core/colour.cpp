/*
 * Converts colours between the sRGB-encoded form users write, linear light, and 8-bit or 16-bit
 * output levels, and reads and writes recipe colours as JSON. Quantising avoids a power per
 * sample: a sorted table of linear thresholds, one per level, is searched with upper_bound, and
 * for 8 bits a 4097-entry guide, built once, picks a starting level that is then stepped forward.
 * colour_from_json takes hex strings or lists of numbers; colour_to_json writes hex only when
 * every part is an exact 8-bit level, so reading it back gives the same values.
 */
#include "core/colour.h"

#include "core/loader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace texhost {

namespace {

// Clamps to [0, 1]; a NaN fails v > 0.0 and so becomes 0.
double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// thresholds[k - 1] = srgb_to_linear((k - 1/2) / levels), k = 1 .. levels.
std::vector<double> thresholds(int levels)
{
    std::vector<double> t((size_t)levels);
    for (int k = 1; k <= levels; k++)
        t[(size_t)k - 1] = srgb_to_linear((k - 0.5) / levels);
    return t;
}

// upper_bound finds the first threshold above linear, so the distance counts the thresholds at or
// below it, which is the level; zero, negatives and NaN give 0.
template <typename T> T level_of(const std::vector<double> &t, double linear)
{
    if (!(linear > 0.0))
        return 0;
    return (T)(std::upper_bound(t.begin(), t.end(), linear) - t.begin());
}

// For 8 bits: where to start looking, by the value's place in 4096 equal
// steps; the thresholds then decide exactly, a step or two from there.
struct EightBitGuide {
    std::vector<double> t = thresholds(255);
    uint8_t first[4097];
    EightBitGuide()
    {
        for (int i = 0; i <= 4096; i++)
            first[i] = level_of<uint8_t>(t, i / 4096.0);
    }
    uint8_t level(double v) const
    {
        if (!(v > 0.0))
            return 0;
        // Values above 1 would index past the table, so the full search decides them.
        if (v >= 1.0)
            return level_of<uint8_t>(t, v);
        // Since v >= i / 4096, first[i] is never above v's level; the loop then steps up past each
        // threshold v reaches, a step or two at most.
        int k = first[(int)(v * 4096.0)];
        while (k < 255 && v >= t[(size_t)k])
            k++;
        return (uint8_t)k;
    }
};

int hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    ch = (char)std::tolower((unsigned char)ch);
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

Colour colour_from_hex(const std::string &s, const std::string &field)
{
    auto bad = [&] {
        return HostError(field + ": needs a colour \"#rrggbb\", \"#rrggbbaa\" or \"#rgb\", not \"" +
                         one_line(s) + "\"");
    };
    if (s.empty() || s[0] != '#')
        throw bad();
    const std::string h = s.substr(1);
    for (char ch : h)
        if (hex_digit(ch) < 0)
            throw bad();
    Colour col;
    if (h.size() == 3) {
        for (int k = 0; k < 3; k++)
            col.c[k] = hex_digit(h[(size_t)k]) * 17 / 255.0;
        return col;
    }
    if (h.size() != 6 && h.size() != 8)
        throw bad();
    // Six digits fill red, green and blue and leave alpha at 1; eight also set alpha.
    for (size_t k = 0; k < h.size() / 2; k++)
        col.c[k] = (hex_digit(h[2 * k]) * 16 + hex_digit(h[2 * k + 1])) / 255.0;
    return col;
}

// The 8-bit level a part is exactly, or -1.
int whole_level(double v)
{
    double k = std::round(v * 255.0);
    // The level counts only if dividing back gives v exactly: 0.5 rounds to 128, but 128 / 255 is
    // not 0.5, so -1.
    return k >= 0 && k <= 255 && k / 255.0 == v ? (int)k : -1;
}

} // namespace

double srgb_to_linear(double v)
{
    v = unit(v);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double v)
{
    v = unit(v);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

Colour decoded(const Colour &e)
{
    Colour l;
    for (int k = 0; k < 3; k++)
        l.c[k] = srgb_to_linear(e.c[k]);
    l.c[3] = unit(e.c[3]);
    return l;
}

uint8_t srgb_8bit(double linear)
{
    static const EightBitGuide guide;
    return guide.level(linear);
}

uint16_t srgb_16bit(double linear)
{
    static const std::vector<double> t = thresholds(65535);
    return level_of<uint16_t>(t, linear);
}

Colour colour_from_json(const nlohmann::ordered_json &v, const std::string &field)
{
    if (v.is_string())
        return colour_from_hex(v.get<std::string>(), field);
    if (!v.is_array() || v.size() < 3 || v.size() > 4)
        throw HostError(field + ": needs a colour: \"#rrggbb\" or [red, green, blue(, alpha)] "
                                "from 0 to 1");
    Colour col;
    for (size_t k = 0; k < v.size(); k++) {
        if (!v[k].is_number())
            throw HostError(field + ": the parts of a colour are numbers from 0 to 1");
        double d = v[k].get<double>();
        if (!(d >= 0.0 && d <= 1.0))
            throw HostError(field + ": the parts of a colour are numbers from 0 to 1, not " +
                            v[k].dump());
        col.c[k] = d;
    }
    return col;
}

nlohmann::ordered_json colour_to_json(const Colour &e)
{
    int levels[4];
    bool whole = true;
    for (int k = 0; k < 4; k++)
        whole = whole && (levels[k] = whole_level(e.c[k])) >= 0;
    if (whole) {
        static const char digits[] = "0123456789abcdef";
        std::string s = "#";
        // Alpha at 255 is left out, giving "#rrggbb".
        for (int k = 0; k < (levels[3] == 255 ? 3 : 4); k++) {
            s += digits[levels[k] >> 4];
            s += digits[levels[k] & 15];
        }
        return s;
    }
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    // An alpha of exactly 1 is left out, giving three numbers.
    for (int k = 0; k < (e.c[3] == 1.0 ? 3 : 4); k++)
        a.push_back(e.c[k]);
    return a;
}

} // namespace texhost
