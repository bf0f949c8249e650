/*
 * Builds the server's catalog: every plug-in of a folder described by a render process, each kept
 * with the presets it accepts, and the whole list serialized once to the JSON the page reads. A
 * plug-in that fails to describe itself, or a preset it refuses, becomes a problem line instead of
 * an error. Lookups by name then go through entry(), which knows only the plug-ins found when the
 * catalog was built.
 */
#include "serve/catalog.h"

#include "core/hints.h"
#include "core/ramp.h"
#include "core/values.h"
#include "serve/http_error.h"

#include <nlohmann/json.hpp>

namespace texhost {

namespace {

using json = nlohmann::json;

json widget_json(const Widget &w)
{
    return json{{"index", w.index},       {"kind", kind_name(w.kind)},
                {"label", w.label},       {"key", w.key},
                {"tip", w.tip},           {"default", float_text(w.def)},
                {"min", float_text(w.min)}, {"max", float_text(w.max)}};
}

// The entry's presets as the page shows them, each with every value it
// leads to; a preset the plug-in does not accept is skipped.
json presets_json(CatalogEntry &e, std::vector<std::string> &problems)
{
    // Each preset is applied to a fresh copy of the defaults, so the values shown are those the
    // preset leads to from a plain block.
    json presets = json::array();
    for (const Preset &p : presets_for(e.id)) {
        try {
            ParamBlock block = e.plugin->defaults();
            int stype = apply_preset(p, *e.plugin, block);
            presets.push_back({{"name", p.name},
                               {"subtype", stype < 0 ? "" : e.plugin->subtype_name(stype)},
                               {"shape", p.shape},
                               {"values", values_json(block)}});
            // Appended only after the preset applied, so the entry's presets and the JSON array
            // hold the same presets in the same order.
            e.presets.push_back(p);
        } catch (const HostError &err) {
            problems.push_back(std::string("preset skipped: ") + err.what());
        }
    }
    return presets;
}

} // namespace

nlohmann::json values_json(const ParamBlock &block)
{
    nlohmann::json values = nlohmann::json::object();
    // Widgets without a value are left out of the object.
    for (const Widget &w : block.plugin().widgets)
        if (w.has_value())
            values[w.key] = block.value_text(w.index);
    return values;
}


RenderLimits server_limits()
{
    RenderLimits l;
    l.max_side = max_image_side;
    l.max_pixels = max_image_pixels;
    // No files and no output paths: the server's images stay in memory.
    l.files = false;
    l.outputs_need_paths = false;
    return l;
}

Catalog::Catalog(const std::string &dir, RenderPool &pool, std::chrono::milliseconds timeout)
{
    json list = json::array();
    for (const std::string &path : scan_plugins(dir)) {
        CatalogEntry e;
        e.path = path;
        e.id = library_stem(path);
        try {
            e.plugin = std::make_shared<const PluginDescription>(pool.describe(path, timeout));
        } catch (const RenderCrash &err) {
            // A crash is reported apart from other describe failures; either way the plug-in is
            // left out and the scan goes on.
            problems_.push_back("skipped: " + path + ": the render process died while the plug-in described itself (" +
                                err.what() + ")");
            continue;
        } catch (const HostError &err) {
            problems_.push_back(std::string("skipped: ") + path + ": " + err.what());
            continue;
        }
        json presets = presets_json(e, problems_);
        json widgets = json::array();
        for (const Widget &w : e.plugin->widgets)
            widgets.push_back(widget_json(w));
        list.push_back({{"id", e.id},
                        {"name", e.plugin->name},
                        {"hints", hints_json(*e.plugin)},
                        {"subtypes", e.plugin->subtypes},
                        {"reentrant", e.plugin->reentrant},
                        {"widgets", widgets},
                        {"presets", presets}});
        entries_.push_back(std::move(e));
    }
    // The message carries only the first problem, as a hint to why nothing loaded.
    if (entries_.empty())
        throw HostError("no usable plug-ins in \"" + dir + "\" (use --plugin-dir or TEXHOST_PLUGIN_DIR)" +
                        (problems_.empty() ? "" : "; " + problems_[0]));
    json limits = {{"max_side", max_image_side}, {"max_pixels", max_image_pixels}};
    // A plug-in's texts need not be UTF-8: bytes that are not are replaced.
    json ramps = json::array();
    for (const NamedRamp &r : named_ramps())
        ramps.push_back({{"name", r.name}, {"library", r.library}, {"ramp", ramp_to_json(r.ramp)}});
    // Dumped once here; list_json() returns this same string every time. Bytes that are not UTF-8
    // are replaced instead of making dump throw.
    list_json_ = json{{"plugins", list}, {"limits", limits}, {"ramps", ramps}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

const CatalogEntry &Catalog::entry(const std::string &name) const
{
    // An exact id wins first; only then are normalized display names and library_of_kind tried, in
    // catalog order.
    for (const CatalogEntry &e : entries_)
        if (e.id == name)
            return e;
    for (const CatalogEntry &e : entries_)
        if (!normalized_name(name).empty() && (normalized_name(e.plugin->name) == normalized_name(name) ||
                                               e.id == library_of_kind(name)))
            return e;
    std::string list;
    for (const CatalogEntry &e : entries_)
        list += (list.empty() ? "" : ", ") + e.id;
    // Unknown names end in a 404 HttpError listing the known ids.
    throw HttpError(404, "unknown plug-in \"" + name + "\"; plug-ins: " + list);
}

std::shared_ptr<const PluginDescription> Catalog::describe(const std::string &name)
{
    return entry(name).plugin;
}

} // namespace texhost
