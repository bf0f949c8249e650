/*
 * Serves the HTTP routes of the server: the plug-in list, renders from a query or a posted recipe,
 * parameter files in both directions, and the built-in page files. Each API handler runs inside
 * answer(), which turns any thrown error into a status and a one-line plain-text reason. A render
 * builds a ticket with a deadline and registers it in sessions_ under a per-session key. It then
 * submits the ticket to the pool's small or large lane and blocks until the ticket answers or the
 * client socket closes, after which the PNG is streamed in pieces. POST bodies pass through
 * read_body, which caps size and time before anything is parsed.
 */
#include "serve/http_api.h"

#include "core/embedded.h"
#include "serve/catalog.h"
#include "serve/query_recipe.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace texhost {

namespace {

using json = nlohmann::json;

// Chooses the Content-Type by the name's ending alone; a name that matches none of these endings,
// such as "logo.svg", is sent as application/octet-stream.
const char *content_type(const std::string &name)
{
    auto ends = [&](const char *tail) {
        size_t n = std::strlen(tail);
        // The size test comes first, so a name shorter than the ending (such as "a" against
        // ".html") never reaches compare with a start position past its end.
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".png"))
        return "image/png";
    return "application/octet-stream";
}

// Replaces both the status and the body; one_line keeps the reason to a single line, and a newline
// ends it.
void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(one_line(why) + "\n", "text/plain; charset=utf-8");
}

// A superseded render is a conflict (409), a missed deadline a gateway timeout (504) and a server
// going down 503; none, or any value not listed, falls through to 500.
int stop_status(StopReason why)
{
    switch (why) {
    case StopReason::superseded: return 409;
    case StopReason::deadline: return 504;
    case StopReason::shutdown: return 503;
    case StopReason::client_gone: return 499; // nobody reads it
    case StopReason::none: break;
    }
    return 500;
}

// Runs a handler; a refused request gets its status and a one-line reason.
template <class F> void answer(httplib::Response &res, F handler)
{
    // HttpError and ServerBusy both derive from HostError, so they must be caught before the
    // HostError handler; placed after it, a full queue would answer 400 instead of 503 and an
    // HttpError would lose its own status.
    try {
        handler();
    } catch (const HttpError &e) {
        refuse(res, e.status, e.what());
    } catch (const RenderStopped &e) {
        refuse(res, stop_status(e.reason), e.what());
    } catch (const RenderCancelled &) {
        refuse(res, 409, "superseded by a newer request");
    } catch (const ServerBusy &e) {
        refuse(res, 503, e.what());
    } catch (const RenderResources &e) {
        refuse(res, 503, std::string("the server is short of resources: ") + e.what());
    } catch (const HostError &e) {
        refuse(res, 400, e.what());
    } catch (const std::bad_alloc &) {
        // Caught before std::exception, which it derives from, so that running out of memory
        // answers 503 rather than 500.
        refuse(res, 503, "out of memory");
    } catch (const std::exception &e) {
        refuse(res, 500, e.what());
    }
}

// Sends `bytes` a piece at a time: a slow reader gets all of it, paced by
// the write timeout per piece rather than for the whole answer.
void stream(httplib::Response &res, std::shared_ptr<const std::vector<uint8_t>> bytes, const char *type)
{
    // The lambda holds the shared_ptr, which keeps the image alive after render() has returned,
    // for as long as httplib keeps the provider.
    res.set_content_provider(bytes->size(), type,
                             [bytes](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // Each call writes at most 64 KiB starting at `offset`, and
                                 // httplib calls again with the advanced offset; a 1 MiB image
                                 // therefore goes out in 16 writes, each under its own timeout.
                                 const size_t piece = std::min<size_t>(length, 64 * 1024);
                                 return sink.write(reinterpret_cast<const char *>(bytes->data()) + offset, piece);
                             });
}

// A ticket left behind by an error is cancelled, and its page forgets it.
struct TicketHold {
    Sessions &sessions;
    std::string key;
    std::shared_ptr<RenderTicket> ticket;
    // Runs on every exit from render(), a normal return included, so each ticket is cancelled with
    // client_gone and handed to forget together with its key.
    ~TicketHold()
    {
        ticket->cancel(StopReason::client_gone);
        sessions.forget(key, ticket);
    }
};

} // namespace

void HttpApi::render(const httplib::Request &req, const RenderRequest &r, httplib::Response &res)
{
    // A preview with no download and at most 512×512 = 262144 pixels goes to the small lane with
    // the shorter of the two timeouts. A 512×513 preview, or any download, goes to the large lane
    // with render_timeout. The long long cast keeps width*height from overflowing int.
    const bool small = r.download.empty() && (long long)r.width * r.height <= small_preview_pixels;
    const double seconds = small ? std::min(options_.render_timeout, options_.preview_timeout) : options_.render_timeout;
    auto ticket = std::make_shared<RenderTicket>(
        r.job, Clock::now() + std::chrono::milliseconds((long long)(seconds * 1000)));
    // A session gets two keys, "ID/preview" and "ID/export", so previews and downloads of one
    // session are kept apart; a request without a session uses the empty key.
    TicketHold hold{sessions_, r.session.empty() ? "" : r.session + (r.download.empty() ? "/preview" : "/export"),
                    ticket};
    // Called before the ticket is queued, so whatever supersede does to an earlier ticket under
    // the same key happens before this one can start.
    sessions_.supersede(hold.key, ticket);
    // The raw socket is used to notice a client that left during the wait and to shrink the send
    // buffer; a negative value skips the shrinking.
    const int fd = connections_.socket_of(req);
    pool_.submit(small ? Lane::small : Lane::large, ticket);
    RenderAnswer a;
    try {
        // Blocks until the ticket is answered; the callback reports a closed client. Render errors
        // arrive here as exceptions and go up to answer(), but a crash is logged and rethrown as a
        // 500 that names the plug-in.
        a = ticket->wait([fd] { return Connections::client_gone(fd); });
    } catch (const RenderCrash &crash) {
        std::string what = "the plug-in " + r.entry->plugin->name + " (" + r.entry->id +
                           ".so) crashed while rendering: the render process " + crash.what();
        std::fprintf(stderr, "texhost serve: %s; a new render process takes the next request\n", what.c_str());
        throw HttpError(500, what);
    }
    char secs[32];
    // snprintf stays within the 32 bytes, truncating a very long value; 0.25 s is sent as
    // "0.250000".
    std::snprintf(secs, sizeof secs, "%.6f", a.seconds);
    res.set_header("X-Render-Seconds", secs);
    res.set_header("X-Render-Samples", std::to_string(a.samples));
    res.set_header("X-Render-Threads", std::to_string(a.threads));
    res.set_header("X-Image-Size", std::to_string(r.width) + "x" + std::to_string(r.height));
    res.set_header("Cache-Control", "no-store");
    // The name passed plain_name, so it holds no quote or line break that could end the header
    // early.
    if (!r.download.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + r.download + "\"");
    // A small send buffer: the socket is writable again as soon as a slow
    // reader has taken a little, well within each piece's write timeout (a
    // buffer of megabytes waits for a third of itself to drain).
    if (fd >= 0) {
        int bytes = 128 * 1024;
        // The result is not checked: if the call fails, the default buffer stays and the answer is
        // sent all the same.
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    // Moved into a shared buffer so that the content provider, which outlives this call, can read
    // from it.
    stream(res, std::make_shared<const std::vector<uint8_t>>(std::move(a.png)), "image/png");
}

// The parameter file of the settings in the request, as --save-params writes it.
void HttpApi::params_file(const httplib::Request &req, httplib::Response &res)
{
    // Only plugin, preset, download and p.LABEL pass, so a render parameter such as size= is
    // refused with 400 here rather than ignored.
    check_query(req, {"plugin", "preset", "download"});
    // The settings carry no view or image fields; compose checks them against server_limits and
    // yields the block whose text is sent.
    Composed c = compose(settings_of_query(req, catalog_), catalog_, server_limits());
    if (req.has_param("download")) {
        std::string name = req.get_param_value("download");
        // Checked here because this route does not go through render_request, which applies the
        // same 128-character limit.
        if (!plain_name(name, 128))
            throw HttpError(400, "download needs a plain file name, not \"" + name + "\"");
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    res.set_content(c.block.to_text(), "text/plain; charset=utf-8");
}

// A parameter file sent by the page: its values over the defaults, or the
// line that is wrong.
void HttpApi::parse_params(const httplib::Request &req, const std::string &body, httplib::Response &res)
{
    if (!req.has_param("plugin"))
        throw HttpError(400, "no plug-in given (plugin=NAME)");
    // catalog_.entry throws for an unknown name before the body is looked at.
    const CatalogEntry &e = catalog_.entry(req.get_param_value("plugin"));
    // A NUL byte marks binary input, such as an image posted by mistake, which is refused before
    // apply_text sees it.
    if (body.find('\0') != std::string::npos)
        throw HttpError(400, "not a parameter file (binary data)");
    // Starting from the defaults means a file that names only some values still gets all of them
    // back, the others at their defaults.
    ParamBlock block = e.plugin->defaults();
    block.apply_text(body, "parameter file");
    // The replace handler substitutes invalid UTF-8 in the values instead of throwing while
    // dumping.
    res.set_content(json{{"values", values_json(block)}}.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
}

std::string HttpApi::read_body(const httplib::Request &req, const httplib::ContentReader &reader)
{
    std::string body;
    // A declared Content-Length above max_body is refused before anything is read. A missing or
    // non-numeric header parses as 0, which leaves the check to the reader loop; that loop also
    // covers chunked bodies.
    bool too_large = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > max_body;
    bool too_slow = false;
    const auto deadline = Clock::now() + options_.header_time;
    // Returning false stops httplib's read; whole is false whenever the callback stopped it or the
    // read itself failed.
    bool whole = !too_large && reader([&](const char *data, size_t n) {
        too_large = body.size() + n > max_body;
        // The deadline is checked only when a piece arrives.
        too_slow = Clock::now() > deadline;
        if (too_large || too_slow)
            return false;
        body.append(data, n);
        return true;
    });
    if (whole)
        return body;
    // The rest of the body is not read: this connection ends with the answer.
    connections_.close_after_answer(req);
    // Tested first, so a body that is both too large and too slow reports 413; a read that failed
    // with neither flag set means the body was cut short, 400.
    if (too_large)
        throw HttpError(413, "the body is larger than " + std::to_string(max_body / 1024) + " KiB");
    throw HttpError(too_slow ? 408 : 400, too_slow ? "the body came too slowly" : "the body was cut short");
}

void HttpApi::route(httplib::Server &svr)
{
    svr.Get("/api/plugins", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(catalog_.list_json(), "application/json");
    });
    svr.Get("/api/render", [this](const httplib::Request &req, httplib::Response &res) {
        // Parsing runs inside answer(), so an HttpError from render_of_query becomes its own
        // status.
        answer(res, [&] { render(req, render_of_query(req, catalog_), res); });
    });
    svr.Post("/api/render", [this](const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) {
        // read_body runs before the recipe is parsed; its 413 or 408 comes out through answer() in
        // the same way.
        answer(res, [&] { render(req, render_of_posted_recipe(req, read_body(req, reader), catalog_), res); });
    });
    svr.Get("/api/params", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, [&] { params_file(req, res); });
    });
    svr.Post("/api/params", [this](const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) {
        answer(res, [&] { parse_params(req, read_body(req, reader), res); });
    });
    // The page: only the files built in, looked up by name.
    svr.Get(R"(/([A-Za-z0-9_.-]*))", [](const httplib::Request &req, httplib::Response &res) {
        std::string name = req.matches[1];
        if (name.empty())
            name = "index.html";
        // The table ends with an entry whose name is null. Names carry the "web/" prefix, so "/"
        // serves "web/index.html".
        for (const EmbeddedFile *f = embedded_web; f->name; f++)
            if (std::string(f->name) == "web/" + name) {
                res.set_content(f->text(), content_type(name));
                return;
            }
        refuse(res, 404, "not found: /" + name);
    });
    // Fills in a body only when the response has none, such as an unmatched route; replies built
    // by refuse keep their own reason.
    svr.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty() && !res.content_length_)
            res.set_content(std::to_string(res.status) + ": " + one_line(req.path) + "\n",
                            "text/plain; charset=utf-8");
    });
}

} // namespace texhost
