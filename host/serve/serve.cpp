#include "serve/serve.h"

#include "core/embedded.h"
#include "core/hints.h"
#include "core/ramp.h"
#include "core/loader.h"
#include "core/presets.h"
#include "core/values.h"
#include "core/render.h"
#include "serve/serve_worker.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <thread>

extern char **environ;

namespace texhost {

namespace {

using json = nlohmann::json;

// A request the server refuses: the HTTP status and a one-line reason.
struct HttpError : HostError {
    int status;
    HttpError(int s, const std::string &why) : HostError(why), status(s) {}
};

// The largest body accepted: a parameter file is a few hundred bytes.
constexpr size_t max_body = 64 * 1024;

struct Entry {
    std::string id;      // the library's name without ".so": what requests name
    std::string path;
    std::shared_ptr<Plugin> plugin;
    std::vector<Preset> presets;
};

struct Lane;

// One render request; a newer one from the same page cancels it.
struct Job {
    long id = 0;
    Lane *lane = nullptr;
    std::atomic<bool> cancelled{false};
};

// A render process with the job it runs; previews and exports have one each,
// so that a long export does not hold up the preview.
struct Lane {
    explicit Lane(const std::string &exe) : process(exe) {}
    std::mutex run_lock;    // one job at a time
    std::mutex state_lock;  // guards `running`
    const Job *running = nullptr;
    RenderProcess process;
};

// What a render request asks for, checked.
struct RenderRequest {
    const Entry *entry = nullptr;
    RenderJob job;
    int width = 0, height = 0;
    std::string session, download;
};

// The limits of what the server renders: an image in memory, no files.
RenderLimits server_limits()
{
    RenderLimits l;
    l.max_side = max_image_side;
    l.max_pixels = max_image_pixels;
    l.files = false;
    l.outputs_need_paths = false;
    return l;
}

bool is_loopback(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

// Letters, digits and a few marks only: the name lands in a header or a map.
bool plain_name(const std::string &s, size_t max_length)
{
    if (s.empty() || s.size() > max_length || s[0] == '.')
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

const char *content_type(const std::string &name)
{
    auto ends = [&](const char *tail) {
        size_t n = std::strlen(tail);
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

json widget_json(const Widget &w)
{
    return json{{"index", w.index},       {"kind", kind_name(w.kind)},
                {"label", w.label},       {"key", w.key},
                {"tip", w.tip},           {"default", float_text(w.def)},
                {"min", float_text(w.min)}, {"max", float_text(w.max)}};
}

json values_json(const ParamBlock &block)
{
    json values = json::object();
    for (const Widget &w : block.plugin().widgets)
        if (w.has_value())
            values[w.key] = block.value_text(w.index);
    return values;
}

class Service : public PluginSource {
public:
    explicit Service(const ServeOptions &o)
        : options_(o), preview_(o.executable), exports_(o.executable)
    {
        load_plugins();
    }

    void route(httplib::Server &svr);
    void cancel_all();
    const std::vector<std::string> &problems() const { return problems_; }

    std::shared_ptr<const PluginDescription> describe(const std::string &name) override
    {
        const Entry &e = entry(name);
        return std::shared_ptr<const PluginDescription>(e.plugin, &e.plugin->description());
    }

private:
    void load_plugins();
    const Entry &entry(const std::string &name) const;
    Recipe recipe_of_query(const httplib::Request &req, bool for_render) const;
    RenderRequest render_request(const httplib::Request &req, Recipe recipe);
    RenderRequest parse_render(const httplib::Request &req);
    RenderRequest parse_posted_render(const httplib::Request &req);
    void render(RenderRequest r, httplib::Response &res);
    void params_file(const httplib::Request &req, httplib::Response &res);
    void parse_params(const httplib::Request &req, httplib::Response &res) const;

    std::shared_ptr<Job> begin_job(const std::string &key, Lane &lane);
    void end_job(const std::string &key, const std::shared_ptr<Job> &job);
    static void cancel(Job &job);
    RenderAnswer run(Lane &lane, const std::shared_ptr<Job> &job, RenderJob &rj);

    ServeOptions options_;
    std::vector<Entry> entries_;
    std::vector<std::string> problems_;
    std::string plugins_json_;
    Lane preview_, exports_;
    std::atomic<long> next_job_{1};
    std::mutex jobs_lock_;
    std::map<std::string, std::shared_ptr<Job>> latest_; // the newest job of each page and lane
};

void Service::load_plugins()
{
    json list = json::array();
    for (const std::string &path : scan_plugins(options_.plugin_dir)) {
        if (path.find('\n') != std::string::npos)
            continue; // the render job is one line
        Entry e;
        e.path = path;
        e.id = library_stem(path);
        try {
            e.plugin = std::shared_ptr<Plugin>(Plugin::open(path));
        } catch (const HostError &err) {
            problems_.push_back(std::string("skipped: ") + err.what());
            continue;
        }
        json presets = json::array();
        for (const Preset &p : presets_for(e.id)) {
            try {
                ParamBlock block = e.plugin->defaults();
                int stype = apply_preset(p, e.plugin->description(), block);
                presets.push_back({{"name", p.name},
                                   {"subtype", stype < 0 ? "" : e.plugin->subtype_name(stype)},
                                   {"shape", p.shape},
                                   {"values", values_json(block)}});
                e.presets.push_back(p);
            } catch (const HostError &err) {
                problems_.push_back(std::string("preset skipped: ") + err.what());
            }
        }
        json widgets = json::array();
        for (const Widget &w : e.plugin->widgets())
            widgets.push_back(widget_json(w));
        list.push_back({{"id", e.id},
                        {"name", e.plugin->name()},
                        {"hints", hints_json(e.plugin->description())},
                        {"subtypes", e.plugin->subtypes()},
                        {"reentrant", e.plugin->reentrant()},
                        {"widgets", widgets},
                        {"presets", presets}});
        entries_.push_back(std::move(e));
    }
    if (entries_.empty())
        throw HostError("no usable plug-ins in \"" + options_.plugin_dir +
                        "\" (use --plugin-dir or TEXHOST_PLUGIN_DIR)" +
                        (problems_.empty() ? "" : "; " + problems_[0]));
    json limits = {{"max_side", max_image_side}, {"max_pixels", max_image_pixels}};
    // A plug-in's texts need not be UTF-8: bytes that are not are replaced.
    json ramps = json::array();
    for (const NamedRamp &r : named_ramps())
        ramps.push_back({{"name", r.name}, {"library", r.library}, {"ramp", ramp_to_json(r.ramp)}});
    plugins_json_ = json{{"plugins", list}, {"limits", limits}, {"ramps", ramps}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// Only the plug-ins found at start are known: a name never becomes a path.
const Entry &Service::entry(const std::string &name) const
{
    for (const Entry &e : entries_)
        if (e.id == name)
            return e;
    for (const Entry &e : entries_)
        if (!normalized_name(name).empty() && (normalized_name(e.plugin->name()) == normalized_name(name) ||
                                               e.id == library_of_kind(name)))
            return e;
    std::string list;
    for (const Entry &e : entries_)
        list += (list.empty() ? "" : ", ") + e.id;
    throw HttpError(404, "unknown plug-in \"" + name + "\"; plug-ins: " + list);
}

// A query's settings as a recipe: the plug-in, its sub-type, preset and
// p.LABEL=VALUE values, and for a render the view and its one image.
Recipe Service::recipe_of_query(const httplib::Request &req, bool for_render) const
{
    if (!req.has_param("plugin"))
        throw HttpError(400, "no plug-in given (plugin=NAME)");
    const Entry &e = entry(req.get_param_value("plugin"));
    Recipe r;
    r.plugin = e.id;
    if (req.has_param("preset")) {
        r.preset = req.get_param_value("preset");
        bool known = false;
        for (const Preset &p : e.presets)
            known = known || normalized_name(p.name) == normalized_name(r.preset);
        if (!known)
            throw HttpError(404, "unknown preset \"" + one_line(r.preset) + "\" for " + e.id);
    }
    for (const auto &kv : req.params)
        if (starts_with(kv.first, "p."))
            r.params.emplace_back(kv.first.substr(2), Json(kv.second));
    if (!for_render)
        return r;
    if (req.has_param("stype"))
        r.subtype = req.get_param_value("stype");
    if (req.has_param("shape"))
        r.shape = parse_shape(req.get_param_value("shape"));
    const std::string shape = r.shape ? shape_name(*r.shape) : "";
    if (req.has_param("size")) {
        parse_size("size", req.get_param_value("size"), max_image_side, r.width, r.height);
        if ((long long)r.width * r.height > max_image_pixels)
            throw HttpError(400, "size " + req.get_param_value("size") + " is above the limit of " +
                                     std::to_string(max_image_pixels) + " pixels");
    }
    if (req.has_param("extent")) {
        r.extent = parse_number("extent", req.get_param_value("extent"));
        if (!(r.extent > 0))
            throw HttpError(400, "extent must be above 0");
    }
    if (req.has_param("center"))
        parse_center("center", req.get_param_value("center"), r.center);
    if (req.has_param("footprint"))
        r.footprint = parse_switch("footprint", req.get_param_value("footprint"));
    if (req.has_param("relief")) {
        if (shape != "terrain")
            throw HttpError(400, "relief belongs to shape=terrain");
        r.relief = parse_number("relief", req.get_param_value("relief"));
        if (r.relief < 0)
            throw HttpError(400, "relief must not be negative");
    }
    if (req.has_param("bump_scale"))
        r.bump_scale = parse_number("bump_scale", req.get_param_value("bump_scale"));
    if (req.has_param("tileable"))
        r.tileable = parse_switch("tileable", req.get_param_value("tileable"));
    if (req.has_param("tile_method"))
        r.tile_method = parse_tile_method(req.get_param_value("tile_method"), "tile_method");
    if (req.has_param("tile_band"))
        r.tile_band = parse_count("tile_band", req.get_param_value("tile_band"), 0, max_image_side);
    return r;
}

// The image of a render query: the view (intensity, normal or shaded) and
// the bits. A shaded plane is the height field without hills.
void image_of_query(const httplib::Request &req, Recipe &r, const Composed &preview)
{
    const Shape shape = preview.view.shape;
    std::string view = req.has_param("view") ? req.get_param_value("view")
                       : shape == Shape::plane ? "intensity"
                                               : "shaded";
    OutputSpec out;
    if (view == "normal")
        out.kind = OutputKind::normal;
    else if (view != "intensity" && view != "shaded")
        throw HttpError(400, "unknown view \"" + one_line(view) + "\"; views: intensity, normal, shaded");
    if (shape != Shape::plane && view != "shaded")
        throw HttpError(400, std::string("the ") + shape_name(shape) + " is shown shaded only (view=shaded)");
    if (shape == Shape::plane && view == "shaded") {
        r.shape = Shape::terrain;
        r.relief = 0;
    }
    if (req.has_param("bits")) {
        std::string b = req.get_param_value("bits");
        if (b != "8" && b != "16")
            throw HttpError(400, "bits is 8 or 16, not \"" + one_line(b) + "\"");
        if (b == "16" && out.kind == OutputKind::normal)
            throw HttpError(400, "the normal map has 8 bits per channel");
        out.bits = b == "16" ? 16 : 8;
    }
    out.format = FileFormat::png;
    r.outputs.assign(1, out);
}

void check_query(const httplib::Request &req, std::initializer_list<const char *> known)
{
    for (const auto &kv : req.params) {
        bool ok = starts_with(kv.first, "p.");
        for (const char *k : known)
            ok = ok || kv.first == k;
        if (!ok)
            throw HttpError(400, "unknown request parameter \"" + one_line(kv.first) + "\"");
    }
}

// A recipe with one PNG image, checked and composed, as a render job.
RenderRequest Service::render_request(const httplib::Request &req, Recipe recipe)
{
    RenderRequest r;
    if (!recipe.material)
        entry(recipe.plugin); // an unknown plug-in is a 404
    if (recipe.outputs.size() > 1)
        throw HttpError(400, "outputs: the server renders one image a request, not " +
                                 std::to_string(recipe.outputs.size()));
    if (recipe.outputs.empty())
        recipe.outputs.push_back(OutputSpec());
    recipe.outputs[0].path.clear();
    if (recipe.outputs[0].file_format() != FileFormat::png)
        throw HttpError(400, "outputs[0].format: the server sends PNG images");
    Composed c = compose(recipe, *this, server_limits());
    r.entry = &entry(c.plugin->id);
    r.job.plugin_path = r.entry->path;
    r.job.recipe = file_recipe(c, 0).dump(-1, ' ', false, Json::error_handler_t::replace);
    r.width = c.view.width;
    r.height = c.view.height;
    if (req.has_param("session")) {
        r.session = req.get_param_value("session");
        if (!plain_name(r.session, 64))
            throw HttpError(400, "session is up to 64 letters, digits, '_' or '-'");
    }
    if (req.has_param("download")) {
        r.download = req.get_param_value("download");
        if (!plain_name(r.download, 128))
            throw HttpError(400, "download needs a plain file name, not \"" + one_line(r.download) + "\"");
    }
    return r;
}

RenderRequest Service::parse_render(const httplib::Request &req)
{
    check_query(req, {"plugin", "stype", "preset", "shape", "view", "size", "extent", "center",
                      "footprint", "relief", "bump_scale", "tileable", "tile_method", "tile_band",
                      "bits", "session", "download"});
    Recipe recipe = recipe_of_query(req, true);
    // The shape decides which views there are; the preset may give it.
    Composed preview = compose(recipe, *this, server_limits());
    image_of_query(req, recipe, preview);
    RenderRequest r = render_request(req, recipe);
    // A preview is shown and dropped: encoded fast. A download is the file
    // texhost render writes, to the byte.
    r.job.quick_png = r.download.empty();
    return r;
}

// A recipe sent as JSON: its one image, the bytes texhost render writes
// (preview=1: the same pixels, encoded fast).
RenderRequest Service::parse_posted_render(const httplib::Request &req)
{
    check_query(req, {"session", "download", "preview"});
    Recipe recipe;
    try {
        recipe = recipe_from_json(Json::parse(req.body));
    } catch (const Json::parse_error &e) {
        throw HttpError(400, std::string("not a recipe: ") + e.what());
    }
    RenderRequest r = render_request(req, recipe);
    r.job.quick_png = req.has_param("preview") && parse_switch("preview", req.get_param_value("preview"));
    return r;
}

std::shared_ptr<Job> Service::begin_job(const std::string &key, Lane &lane)
{
    auto job = std::make_shared<Job>();
    job->id = next_job_++ & 0x7fffffff;
    job->lane = &lane;
    if (key.empty())
        return job;
    std::shared_ptr<Job> old;
    {
        std::lock_guard<std::mutex> hold(jobs_lock_);
        old = latest_[key];
        latest_[key] = job;
    }
    if (old)
        cancel(*old);
    return job;
}

void Service::end_job(const std::string &key, const std::shared_ptr<Job> &job)
{
    std::lock_guard<std::mutex> hold(jobs_lock_);
    auto it = latest_.find(key);
    if (it != latest_.end() && it->second == job)
        latest_.erase(it);
}

void Service::cancel(Job &job)
{
    job.cancelled = true;
    std::lock_guard<std::mutex> hold(job.lane->state_lock);
    if (job.lane->running == &job)
        job.lane->process.cancel(job.id);
}

void Service::cancel_all()
{
    std::lock_guard<std::mutex> hold(jobs_lock_);
    for (auto &kv : latest_)
        cancel(*kv.second);
}

RenderAnswer Service::run(Lane &lane, const std::shared_ptr<Job> &job, RenderJob &rj)
{
    std::lock_guard<std::mutex> one_at_a_time(lane.run_lock);
    {
        std::lock_guard<std::mutex> hold(lane.state_lock);
        if (job->cancelled)
            throw RenderCancelled();
        lane.running = job.get();
    }
    struct Done {
        Lane &lane;
        ~Done()
        {
            std::lock_guard<std::mutex> hold(lane.state_lock);
            lane.running = nullptr;
        }
    } done{lane};
    rj.id = job->id;
    return lane.process.run(rj);
}

void Service::render(RenderRequest r, httplib::Response &res)
{
    Lane &lane = r.download.empty() ? preview_ : exports_;
    const std::string key = r.session.empty() ? "" : r.session + (&lane == &preview_ ? "/preview" : "/export");
    std::shared_ptr<Job> job = begin_job(key, lane);
    RenderAnswer a;
    try {
        a = run(lane, job, r.job);
    } catch (const RenderCrash &crash) {
        end_job(key, job);
        std::string what = "the plug-in " + r.entry->plugin->name() + " (" + r.entry->id +
                           ".so) crashed while rendering: the render process " + crash.what();
        std::fprintf(stderr, "texhost serve: %s; a new render process takes the next request\n",
                     what.c_str());
        throw HttpError(500, what);
    } catch (...) {
        end_job(key, job);
        throw;
    }
    end_job(key, job);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", a.seconds);
    res.set_header("X-Render-Seconds", seconds);
    res.set_header("X-Render-Samples", std::to_string(a.samples));
    res.set_header("X-Render-Threads", std::to_string(a.threads));
    res.set_header("X-Image-Size", std::to_string(r.width) + "x" + std::to_string(r.height));
    res.set_header("Cache-Control", "no-store");
    if (!r.download.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + r.download + "\"");
    res.set_content(std::string(a.png.begin(), a.png.end()), "image/png");
}

// The parameter file of the settings in the request, as --save-params writes it.
void Service::params_file(const httplib::Request &req, httplib::Response &res)
{
    check_query(req, {"plugin", "preset", "download"});
    Composed c = compose(recipe_of_query(req, false), *this, server_limits());
    const ParamBlock &block = c.block;
    if (req.has_param("download")) {
        std::string name = req.get_param_value("download");
        if (!plain_name(name, 128))
            throw HttpError(400, "download needs a plain file name, not \"" + name + "\"");
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    res.set_content(block.to_text(), "text/plain; charset=utf-8");
}

// A parameter file sent by the page: its values over the defaults, or the
// line that is wrong.
void Service::parse_params(const httplib::Request &req, httplib::Response &res) const
{
    if (!req.has_param("plugin"))
        throw HttpError(400, "no plug-in given (plugin=NAME)");
    const Entry &e = entry(req.get_param_value("plugin"));
    if (req.body.find('\0') != std::string::npos)
        throw HttpError(400, "not a parameter file (binary data)");
    ParamBlock block = e.plugin->description().defaults();
    block.apply_text(req.body, "parameter file");
    res.set_content(json{{"values", values_json(block)}}.dump(-1, ' ', false,
                                                           json::error_handler_t::replace),
                    "application/json");
}

// Runs a handler; a refused request gets its status and a one-line reason.
template <class F> void answer(httplib::Response &res, F handler)
{
    try {
        handler();
    } catch (const HttpError &e) {
        res.status = e.status;
        res.set_content(one_line(e.what()) + "\n", "text/plain; charset=utf-8");
    } catch (const RenderCancelled &) {
        res.status = 409;
        res.set_content("superseded by a newer request\n", "text/plain; charset=utf-8");
    } catch (const HostError &e) {
        res.status = 400;
        res.set_content(one_line(e.what()) + "\n", "text/plain; charset=utf-8");
    } catch (const std::exception &e) {
        res.status = 500;
        res.set_content(one_line(e.what()) + "\n", "text/plain; charset=utf-8");
    }
}

void Service::route(httplib::Server &svr)
{
    svr.Get("/api/plugins", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(plugins_json_, "application/json");
    });
    svr.Get("/api/render", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, [&] { render(parse_render(req), res); });
    });
    svr.Post("/api/render", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, [&] { render(parse_posted_render(req), res); });
    });
    svr.Get("/api/params", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, [&] { params_file(req, res); });
    });
    svr.Post("/api/params", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, [&] { parse_params(req, res); });
    });
    // The page: only the files built in, looked up by name.
    svr.Get(R"(/([A-Za-z0-9_.-]*))", [](const httplib::Request &req, httplib::Response &res) {
        std::string name = req.matches[1];
        if (name.empty())
            name = "index.html";
        for (const EmbeddedFile *f = embedded_web; f->name; f++)
            if (std::string(f->name) == "web/" + name) {
                res.set_content(f->text(), content_type(name));
                return;
            }
        res.status = 404;
        res.set_content("not found: /" + one_line(name) + "\n", "text/plain; charset=utf-8");
    });
    svr.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + ": " + one_line(req.path) + "\n",
                            "text/plain; charset=utf-8");
    });
}

void open_browser(const std::string &url)
{
    std::string u = url;
    char prog[] = "xdg-open";
    char *argv[] = {prog, u.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "texhost serve: cannot start a browser (xdg-open); open %s yourself\n",
                     url.c_str());
}

} // namespace

int serve(const ServeOptions &o)
{
    // Ctrl-C and SIGTERM are taken by one thread that stops the server; a
    // render process that died must not end the server by SIGPIPE.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(o);
    for (const std::string &p : service.problems())
        std::fprintf(stderr, "texhost serve: %s\n", one_line(p).c_str());

    httplib::Server svr;
    svr.set_payload_max_length(max_body);
    // Address reuse for a quick restart, but no port sharing: a second
    // server on a port in use must fail, not take half the requests.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    service.route(svr);
    int port = o.port;
    if (port == 0)
        port = svr.bind_to_any_port(o.host);
    else if (!svr.bind_to_port(o.host, port))
        port = -1;
    if (port <= 0)
        throw HostError("cannot listen on " + o.host + " port " + std::to_string(o.port) +
                        " (in use, or not an address of this machine)");

    std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    if (!is_loopback(o.host))
        std::fprintf(stderr,
                     "texhost serve: WARNING: listening on %s, not on this machine alone: "
                     "anyone who can reach this address can use the server and make it render, "
                     "without any password\n",
                     o.host.c_str());
    std::printf("texhost serve: %s (Ctrl-C stops it)\n", url.c_str());
    std::fflush(stdout);
    if (o.open_browser)
        open_browser(url);

    std::atomic<bool> stopping{false}, listening_over{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        stopping = true;
        service.cancel_all();
        // A stop before the server has begun to listen would be lost and
        // leave it listening: wait for it to begin (or to have ended).
        while (!svr.is_running() && !listening_over)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        svr.stop();
    });
    bool ok = svr.listen_after_bind();
    listening_over = true;
    if (!stopping) // the server ended by itself: wake the stopper
        pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
}

} // namespace texhost
