/*
 * Turns preset text into Preset records and applies them to a parameter block. parse_preset keeps
 * the whole text and reads only "# key: value" comment lines for the sub-type and shape.
 * presets_for gathers one library's built-in presets from the embedded files under "<stem>/" that
 * end in ".txt". find_preset either reads a preset file from a path or picks one of those
 * built-ins by name. apply_preset then hands the full text to the block and turns the header's
 * sub-type into the plug-in's number.
 */
#include "core/presets.h"

#include "core/embedded.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace texhost {

namespace {

} // namespace

Preset parse_preset(const std::string &name, const std::string &text, const std::string &origin)
{
    // A NUL byte means binary data, so a wrong file is refused before any of its bytes can be
    // applied as parameter lines.
    if (text.find('\0') != std::string::npos)
        throw HostError("\"" + origin + "\" is not a preset (binary data)");
    Preset p;
    p.name = name;
    p.text = text;
    p.origin = origin;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Only comment lines can carry header keys; every other line is a parameter value left for
        // ParamBlock::apply_text.
        if (t.empty() || t[0] != '#')
            continue;
        std::string body = trim(t.substr(1));
        size_t colon = body.find(':');
        if (colon == std::string::npos)
            continue;
        // The key is matched after normalized_name, as either "sub_type" or "stype", or as
        // "shape". Any other key is ignored, and a later line with the same key overwrites an
        // earlier one.
        std::string key = normalized_name(body.substr(0, colon)), value = trim(body.substr(colon + 1));
        if (key == "sub_type" || key == "stype")
            p.subtype = value;
        else if (key == "shape")
            p.shape = shape_name(parse_shape(value)); // checked here, named as the renderer does
    }
    return p;
}

std::vector<Preset> presets_for(const std::string &stem)
{
    std::vector<Preset> found;
    const std::string folder = stem + "/";
    // The embedded table ends at an entry whose name is null. The stored name drops the folder and
    // the four characters of ".txt", e.g. "walls/brick.txt" with stem "walls" gives "brick".
    for (const EmbeddedFile *f = embedded_presets; f->name; f++) {
        std::string n = f->name;
        if (n.compare(0, folder.size(), folder) == 0 && ends_with(n, ".txt"))
            found.push_back(parse_preset(n.substr(folder.size(), n.size() - folder.size() - 4),
                                         f->text(), "presets/" + n));
    }
    std::sort(found.begin(), found.end(),
              [](const Preset &a, const Preset &b) { return a.name < b.name; });
    return found;
}

Preset find_preset(const std::string &stem, const std::string &arg)
{
    if (arg.find('/') != std::string::npos || ends_with(arg, ".txt")) {
        // The name is library_stem(arg) with a trailing ".txt" cut off; the text is read from arg
        // as given.
        std::string name = library_stem(arg);
        return parse_preset(name.substr(0, name.size() - (ends_with(name, ".txt") ? 4 : 0)),
                            read_text_file(arg, "preset"), arg);
    }
    std::vector<Preset> all = presets_for(stem);
    for (const Preset &p : all)
        if (!normalized_name(arg).empty() && normalized_name(p.name) == normalized_name(arg))
            return p;
    std::string list;
    for (const Preset &p : all)
        list += (list.empty() ? "" : ", ") + p.name;
    throw HostError("unknown preset \"" + arg + "\" for " + stem + "; presets: " +
                    (list.empty() ? "none" : list));
}

int apply_preset(const Preset &preset, const PluginDescription &plugin, ParamBlock &block)
{
    // The values go in before the sub-type is looked up, so the block is already changed when the
    // sub-type lookup throws. That error is thrown again with the preset's origin in front of it.
    block.apply_text(preset.text, preset.origin);
    if (preset.subtype.empty())
        return -1;
    try {
        return plugin.subtype(preset.subtype);
    } catch (const HostError &e) {
        throw HostError(preset.origin + ": " + e.what());
    }
}

} // namespace texhost
