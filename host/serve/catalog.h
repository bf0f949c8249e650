// What the server knows of its plug-ins: their descriptions (data, asked of
// a render process at start; the server itself never loads a plug-in) and
// their presets, and the list the page reads.
#pragma once

#include "core/presets.h"
#include "core/recipe.h"
#include "serve/render_pool.h"

#include <memory>
#include <string>
#include <vector>

namespace texhost {

// The values of a parameter block by widget key, as text (the page's form).
nlohmann::json values_json(const ParamBlock &block);

struct CatalogEntry {
    std::string id;      // the library's name without ".so": what requests name
    std::string path;
    std::shared_ptr<const PluginDescription> plugin;
    std::vector<Preset> presets;
};

class Catalog : public PluginSource {
public:
    // Describes every plug-in of `dir` through `pool`; a plug-in that fails,
    // crashes or hangs (past `timeout`) while describing itself is skipped with a problem
    // line. Throws HostError when none is usable.
    Catalog(const std::string &dir, RenderPool &pool, std::chrono::milliseconds timeout);

    std::shared_ptr<const PluginDescription> describe(const std::string &name) override;
    // Only the plug-ins found at start are known: a name never becomes a
    // path. Throws HostError listing the known ones.
    const CatalogEntry &entry(const std::string &name) const;
    const std::vector<std::string> &problems() const { return problems_; }
    // The plug-ins, their widgets and presets, and the image limits, as JSON.
    const std::string &list_json() const { return list_json_; }

private:
    std::vector<CatalogEntry> entries_;
    std::vector<std::string> problems_;
    std::string list_json_;
};

// The limits of what the server renders: an image in memory, no files.
RenderLimits server_limits();

} // namespace texhost
