// Words a user knows, as host data (hints/<library>.json, built into the
// tool; hints/common.json for what every plug-in shares): each plug-in's
// kind ("wood" for quelmi), its ramp of choice, aliases of labels
// ("turbulence" for "Turbulance") and widget hints: a logarithmic slider for
// a wide range, named choices for an option number ("Bevel Type"), a line
// of help. They change nothing in the plug-ins; labels are still shown as
// the plug-in spells them.
#pragma once

#include "core/loader.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace texhost {

struct WidgetHint {
    std::string scale;   // "log" or "" (linear)
    double low = 0;      // log: the smallest value above 0 the slider reaches
    std::vector<std::pair<int, std::string>> choices;
    std::string help;
};

// The kind of a library ("wood"), or "" when the tool knows none.
std::string plugin_kind(const std::string &library);
// "wood (Quelmi)", or the display name alone when the kind is not known.
std::string display_name(const PluginDescription &plugin);
// The library a kind stands for ("marble terrain", "marble_terrain" and
// "Marble-Terrain" alike), or "".
std::string library_of_kind(const std::string &kind);
// Every kind with its library: "clouds (harvoske), wood (quelmi), ...".
std::string kinds_text();
// The named ramp that suits a library, or "".
std::string default_ramp(const std::string &library);

// The widget an alias names in `plugin`, or -1.
int alias_widget(const PluginDescription &plugin, const std::string &name);
// The hint for a widget (by its label, or its key for an unlabelled one);
// an empty hint when there is none.
WidgetHint widget_hint(const PluginDescription &plugin, const Widget &widget);
// An option's value for a choice's name ("Straight" for "Bevel Type"),
// case-insensitive; false when the widget has no such choice.
bool choice_value(const PluginDescription &plugin, const Widget &widget, const std::string &name,
                  int &value);

// What the page needs: {"kind", "display", "ramp", "widgets": {key: hint}}.
nlohmann::ordered_json hints_json(const PluginDescription &plugin);

} // namespace texhost
