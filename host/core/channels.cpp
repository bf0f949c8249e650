/*
 * Holds the fixed tables of named packings and normal-map green conventions and looks their
 * entries up by name. The packing list is built once, on the first call to packings(), and the
 * same vector is returned afterwards; find_packing walks it in order and, on a miss, throws with
 * every valid name joined. Green names go both ways through the shared name_of and parse_named
 * helpers over the greens table.
 */
#include "core/channels.h"

#include "core/loader.h"
#include "core/values.h"

namespace texhost {

namespace {
const NamedValue<NormalGreen> greens[] = {{NormalGreen::opengl, "opengl"},
                                          {NormalGreen::directx, "directx"}};
} // namespace

const std::vector<Packing> &packings()
{
    using S = Source;
    // Built once, on the first call; the entries' order is also the order names appear in the
    // error list.
    static const std::vector<Packing> all = {
        {"normal_height", 4, {S::normal_x, S::normal_y, S::normal_z, S::value},
         "the normal map in RGB, the intensity (a material's height) in A"},
        {"orm", 3, {S::one, S::roughness, S::zero, S::zero},
         "occlusion (1) in R, roughness in G, metallic (0) in B"},
        {"albedo_roughness", 4, {S::albedo_r, S::albedo_g, S::albedo_b, S::roughness},
         "albedo in RGB, roughness in A"},
        {"albedo_smoothness", 4, {S::albedo_r, S::albedo_g, S::albedo_b, S::smoothness},
         "albedo in RGB, smoothness (1 - roughness) in A"},
        {"albedo_height", 4, {S::albedo_r, S::albedo_g, S::albedo_b, S::height},
         "albedo in RGB, height in A"},
        {"normal_roughness", 4, {S::normal_x, S::normal_y, S::normal_z, S::roughness},
         "the normal map in RGB, roughness in A"},
    };
    return all;
}

const Packing &find_packing(const std::string &name, const std::string &what)
{
    std::string list;
    for (const Packing &p : packings()) {
        if (p.name == name)
            return p;
        // Names are gathered only while searching, so the list is whole only when nothing matched;
        // ", " goes between names, none before the first.
        list += (list.empty() ? "" : ", ") + std::string(p.name);
    }
    throw HostError((what.empty() ? "" : what + ": ") + "unknown packing \"" + one_line(name) +
                    "\"; valid: " + list);
}

const char *green_name(NormalGreen g) { return name_of(greens, g); }

NormalGreen parse_green(const std::string &s, const std::string &what)
{
    return parse_named(greens, s, "normal-map convention", what);
}

} // namespace texhost
