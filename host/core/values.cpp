/*
 * Turns text into checked numbers, whole counts, sizes, triples and switches, each failure a
 * HostError that names `what` and quotes the text on one line. parse_number is the base the others
 * call: parse_count narrows its result to a whole range. parse_size splits on 'x' and parse_center
 * on commas, handing each part on, and parse_triple uses parse_center only when a comma is
 * present.
 */
#include "core/values.h"

#include <cmath>
#include <cstdlib>

namespace texhost {

double parse_number(const std::string &what, const std::string &text)
{
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The whole text: strtod stops at an embedded NUL, which must not hide junk.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        throw HostError(what + " needs a number, not \"" + one_line(text) + "\"");
    return v;
}

int parse_count(const std::string &what, const std::string &text, int lo, int hi)
{
    // "2.0" is accepted as 2, and "1e3" as 1000. The range is checked in double before the cast,
    // so the cast cannot overflow.
    double v = parse_number(what, text);
    if (v != std::floor(v) || v < lo || v > hi)
        throw HostError(what + " needs a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not \"" + one_line(text) + "\"");
    return (int)v;
}

void parse_size(const std::string &what, const std::string &text, int max_side, int &width,
                int &height)
{
    // The first 'x' or 'X' splits the text: "512x256" gives 512 and 256, "512" gives 512 for both.
    // An empty side such as in "x5" fails in parse_number.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        width = height = parse_count(what, text, 1, max_side);
    } else {
        width = parse_count(what, text.substr(0, x), 1, max_side);
        height = parse_count(what, text.substr(x + 1), 1, max_side);
    }
}

void parse_center(const std::string &what, const std::string &text, double c[3])
{
    // a is the first comma and b the second; a missing second comma or any third one fails.
    // "1,2,3" has a at 1 and b at 3. An empty part such as in "1,,3" fails in parse_number.
    size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos || text.find(',', b + 1) != std::string::npos)
        throw HostError(what + " needs X,Y,Z, not \"" + one_line(text) + "\"");
    c[0] = parse_number(what, text.substr(0, a));
    c[1] = parse_number(what, text.substr(a + 1, b - a - 1));
    c[2] = parse_number(what, text.substr(b + 1));
}

void parse_triple(const std::string &what, const std::string &text, double out[3])
{
    // Without a comma one number fills all three: "2" gives 2, 2, 2.
    if (text.find(',') == std::string::npos)
        out[0] = out[1] = out[2] = parse_number(what, text);
    else
        parse_center(what, text, out);
}

bool parse_switch(const std::string &what, const std::string &text)
{
    // The match is exact and case-sensitive: "True" or "yes" throws.
    if (text == "1" || text == "true" || text == "on")
        return true;
    if (text == "0" || text == "false" || text == "off")
        return false;
    throw HostError(what + " is 0 or 1, not \"" + one_line(text) + "\"");
}

} // namespace texhost
