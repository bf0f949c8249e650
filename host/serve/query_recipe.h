// The one translation of the server's requests into recipes: a render
// query (GET /api/render) or a posted recipe (POST /api/render) becomes a
// checked, composed recipe with one PNG image, and the render job for it.
#pragma once

#include "serve/catalog.h"
#include "serve/http_error.h"
#include "serve/worker_protocol.h"

#include <httplib.h>

namespace texhost {

// What a render request asks for, checked.
struct RenderRequest {
    const CatalogEntry *entry = nullptr;
    RenderJob job;
    int width = 0, height = 0;
    std::string session, download;
};

RenderRequest render_of_query(const httplib::Request &req, Catalog &catalog);
RenderRequest render_of_posted_recipe(const httplib::Request &req, const std::string &body, Catalog &catalog);
// The settings of a parameter-file query (plugin, preset, p.LABEL=VALUE).
Recipe settings_of_query(const httplib::Request &req, Catalog &catalog);

// Refuses any query parameter but `known` and p.LABEL.
void check_query(const httplib::Request &req, std::initializer_list<const char *> known);
// Letters, digits and a few marks only: the name lands in a header or a map.
bool plain_name(const std::string &s, size_t max_length);

} // namespace texhost
