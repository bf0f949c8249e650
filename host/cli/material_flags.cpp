#include "cli/material_flags.h"

namespace texhost {

// The channels a render's flags name: each an output of its own.
void merge_channel_outputs(CommandLine &c)
{
    std::vector<OutputSpec> &outs = c.recipe.outputs;
    auto add = [&](const std::string &path, OutputKind kind, const std::string &layer = "") {
        if (path.empty())
            return;
        OutputSpec o;
        o.kind = kind;
        o.path = path;
        o.bits = c.bits.value_or(8);
        if (c.exr_compression)
            o.compression = *c.exr_compression;
        o.layer = layer;
        outs.push_back(o);
    };
    add(c.albedo, OutputKind::albedo);
    add(c.roughness, OutputKind::roughness);
    for (const auto &m : c.masks)
        add(m.second, OutputKind::mask, m.first);
    add(c.lit, OutputKind::lit);
    if (!c.packing.empty() && c.pack.empty())
        throw UsageError("--packing says what --pack holds: give --pack FILE too");
    if (c.green) {
        bool normals = false;
        for (OutputSpec &o : outs)
            if (o.kind == OutputKind::normal || o.kind == OutputKind::packed) {
                o.green = *c.green;
                normals = true;
            }
        if (!normals)
            throw UsageError("--green is for normal maps: give --normal-map or --pack too");
    }
}

// A material file: the "material" object of a recipe, its relative file
// names taken from its folder.
void read_material_file(CommandLine &c)
{
    Json doc;
    try {
        doc = Json::parse(read_text_file(c.material_file, "material"));
    } catch (const Json::parse_error &e) {
        throw HostError(c.material_file + ": not a material (JSON " + one_line(e.what()) + ")");
    }
    Recipe r;
    try {
        // A material, or a recipe file whose material it is.
        r.material = material_from_json(doc.is_object() && doc.contains("material") ? doc["material"] : doc,
                                        "material");
    } catch (const HostError &e) {
        throw HostError(c.material_file + ": " + e.what());
    }
    r.plugin.clear();
    rebase_paths(r, folder_of(c.material_file));
    c.recipe.material = r.material;
    c.recipe.plugin.clear();
    c.recipe.subtype.clear();
    c.recipe.preset.clear();
    c.recipe.params.clear();
    c.recipe.params_file.clear();
}

} // namespace texhost
