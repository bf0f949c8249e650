/*
 * Reads the built-in hint tables once, on first use, into a map keyed by library name (the file
 * name without ".json"), and answers lookups from that map. A plug-in's lookups consult its own
 * table and the table named "common". For widget hints, "common" is read first and the library's
 * fields override it; for aliases, the library's table is tried first. hints_json gathers the
 * merged hints of every value widget for the page. Malformed JSON or an unknown scale throws
 * HostError naming the file and entry, at the first call that needs the tables.
 */
#include "core/hints.h"

#include "core/embedded.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace texhost {

namespace {

using Json = nlohmann::ordered_json;

// One hint file as read: alias keys are already normalised so queries can be compared directly.
struct LibraryHints {
    std::string kind, ramp;
    std::map<std::string, std::vector<std::string>> aliases; // normalised alias -> labels
    std::map<std::string, WidgetHint> widgets;                // label or key -> hint
};

// Choice keys are JSON object keys parsed with atoi: "2": "Straight" becomes (2, "Straight"), and
// a non-numeric key becomes 0. ordered_json keeps the choices in file order.
WidgetHint hint_of(const Json &j, const std::string &where)
{
    WidgetHint h;
    h.scale = j.value("scale", "");
    h.low = j.value("low", 0.0);
    h.help = j.value("help", "");
    if (j.contains("choices"))
        for (auto it = j["choices"].begin(); it != j["choices"].end(); ++it)
            h.choices.emplace_back(std::atoi(it.key().c_str()), it.value().get<std::string>());
    // Only "log" or no scale is accepted; anything else names the file and widget in the error.
    if (!h.scale.empty() && h.scale != "log")
        throw HostError(where + ": unknown scale \"" + h.scale + "\"");
    return h;
}

LibraryHints read_hints(const std::string &name, const std::string &text)
{
    LibraryHints h;
    Json j;
    try {
        // A parse error becomes a one-line HostError naming the file.
        j = Json::parse(text);
    } catch (const Json::parse_error &e) {
        throw HostError("hints/" + name + ": " + one_line(e.what()));
    }
    h.kind = j.value("kind", "");
    h.ramp = j.value("ramp", "");
    if (j.contains("aliases"))
        for (auto it = j["aliases"].begin(); it != j["aliases"].end(); ++it)
            h.aliases[normalized_name(it.key())] = it.value().get<std::vector<std::string>>();
    if (j.contains("widgets"))
        for (auto it = j["widgets"].begin(); it != j["widgets"].end(); ++it)
            h.widgets[it.key()] = hint_of(it.value(), "hints/" + name + ": " + it.key());
    return h;
}

const std::map<std::string, LibraryHints> &all_hints()
{
    // A function-local static is built once, even under concurrent first calls. If the build
    // throws, the exception reaches the caller and the next call tries again.
    static const std::map<std::string, LibraryHints> all = [] {
        std::map<std::string, LibraryHints> m;
        for (const EmbeddedFile *f = embedded_hints; f->name; f++) {
            std::string n = f->name;
            // Files not ending in ".json" are skipped; the five characters of the suffix are cut
            // to form the library name.
            if (ends_with(n, ".json"))
                m[n.substr(0, n.size() - 5)] = read_hints(n, f->text());
        }
        return m;
    }();
    return all;
}

const LibraryHints *hints_for(const std::string &library)
{
    auto it = all_hints().find(library);
    return it == all_hints().end() ? nullptr : &it->second;
}

const LibraryHints &common() 
{
    // Without a common table, an empty static one is returned, so callers can always take its
    // address.
    static const LibraryHints none;
    const LibraryHints *c = hints_for("common");
    return c ? *c : none;
}

// The hint of a widget in one table: by its label, else by its key.
const WidgetHint *find_hint(const LibraryHints &h, const Widget &w)
{
    // The trimmed label is tried before the key. Empty names are skipped, so a blank label never
    // matches an entry named "".
    for (const std::string &name : {trim(w.label), w.key}) {
        auto it = h.widgets.find(name);
        if (!name.empty() && it != h.widgets.end())
            return &it->second;
    }
    return nullptr;
}

} // namespace

std::string plugin_kind(const std::string &library)
{
    const LibraryHints *h = hints_for(library);
    return h ? h->kind : "";
}

std::string display_name(const PluginDescription &p)
{
    const std::string kind = plugin_kind(p.id);
    return kind.empty() ? p.name : kind + " (" + p.name + ")";
}

std::string library_of_kind(const std::string &kind)
{
    const std::string n = normalized_name(kind);
    // The first library in name order whose normalised kind matches wins. An empty or
    // all-punctuation kind returns "".
    for (const auto &kv : all_hints())
        if (!n.empty() && normalized_name(kv.second.kind) == n)
            return kv.first;
    return "";
}

std::string kinds_text()
{
    std::string t;
    // The std::map iterates in library-name order, and libraries without a kind are left out.
    for (const auto &kv : all_hints())
        if (!kv.second.kind.empty())
            t += (t.empty() ? "" : ", ") + kv.second.kind + " (" + kv.first + ")";
    return t;
}

std::string default_ramp(const std::string &library)
{
    const LibraryHints *h = hints_for(library);
    return h ? h->ramp : "";
}

int alias_widget(const PluginDescription &p, const std::string &name)
{
    const std::string n = normalized_name(name);
    // The library's own aliases are tried before the common ones. An alias can list several
    // labels; the first one matching the trimmed label of a value widget wins.
    for (const LibraryHints *h : {hints_for(p.id), &common()}) {
        if (!h)
            continue;
        auto it = h->aliases.find(n);
        if (it == h->aliases.end())
            continue;
        for (const std::string &label : it->second)
            for (const Widget &w : p.widgets)
                if (w.has_value() && trim(w.label) == label)
                    return w.index;
    }
    return -1;
}

WidgetHint widget_hint(const PluginDescription &p, const Widget &w)
{
    WidgetHint merged;
    // Common is applied first, so the library's fields override it one at a time. scale and low
    // always move together.
    for (const LibraryHints *h : {&common(), hints_for(p.id)}) {
        const WidgetHint *found = h ? find_hint(*h, w) : nullptr;
        if (!found)
            continue;
        if (!found->scale.empty()) {
            merged.scale = found->scale;
            merged.low = found->low;
        }
        if (!found->choices.empty())
            merged.choices = found->choices;
        if (!found->help.empty())
            merged.help = found->help;
    }
    return merged;
}

bool choice_value(const PluginDescription &p, const Widget &w, const std::string &name, int &value)
{
    // Both names are lowercased and the input is trimmed; the first matching choice in file order
    // wins.
    for (const auto &c : widget_hint(p, w).choices)
        if (lower(c.second) == lower(trim(name))) {
            value = c.first;
            return true;
        }
    return false;
}

Json hints_json(const PluginDescription &p)
{
    Json widgets = Json::object();
    for (const Widget &w : p.widgets) {
        // Label widgets carry no value and get no hint.
        if (!w.has_value())
            continue;
        const WidgetHint h = widget_hint(p, w);
        Json j = Json::object();
        if (!h.scale.empty()) {
            j["scale"] = h.scale;
            j["low"] = h.low;
        }
        if (!h.choices.empty()) {
            Json c = Json::array();
            for (const auto &kv : h.choices)
                c.push_back({{"value", kv.first}, {"name", kv.second}});
            j["choices"] = c;
        }
        if (!h.help.empty())
            j["help"] = h.help;
        // Widgets whose merged hint is empty are left out of the page's table.
        if (!j.empty())
            widgets[w.key] = j;
    }
    return Json{{"kind", plugin_kind(p.id)},
                {"display", display_name(p)},
                {"ramp", default_ramp(p.id)},
                {"widgets", widgets}};
}

} // namespace texhost
