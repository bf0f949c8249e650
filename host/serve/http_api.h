// The server's HTTP interface: the routes, the body limits on every transfer
// encoding, the render endpoints (each render a ticket with an owner and a
// deadline) and the built-in page.
#pragma once

#include "serve/catalog.h"
#include "serve/connections.h"
#include "serve/render_pool.h"
#include "serve/serve.h"

#include <httplib.h>

namespace texhost {

// The largest body accepted: a recipe or a parameter file is a few KiB.
constexpr size_t max_body = 64 * 1024;
// Previews up to this many pixels have render processes of their own.
constexpr long long small_preview_pixels = 512 * 512;

class HttpApi {
public:
    HttpApi(const ServeOptions &options, Catalog &catalog, RenderPool &pool, Connections &connections)
        : options_(options), catalog_(catalog), pool_(pool), connections_(connections) {}
    void route(httplib::Server &svr);

private:
    void render(const httplib::Request &req, const struct RenderRequest &r, httplib::Response &res);
    void params_file(const httplib::Request &req, httplib::Response &res);
    void parse_params(const httplib::Request &req, const std::string &body, httplib::Response &res);
    // The body of a POST, at most max_body bytes whatever its transfer
    // encoding, read within the header time; throws HttpError 413 or 408.
    std::string read_body(const httplib::Request &req, const httplib::ContentReader &reader);

    const ServeOptions &options_;
    Catalog &catalog_;
    RenderPool &pool_;
    Connections &connections_;
    Sessions sessions_;
};

} // namespace texhost
