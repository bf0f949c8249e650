// The render process: `texhost serve-worker PARENT-PID`. It loads the
// plug-ins, describes them and renders jobs, one at a time, answering on the
// channel at fd 3. Its stdout is the server's log: whatever a plug-in prints
// lands there and never in an answer.
#include "serve/render_process.h"

#include "core/parallel.h"
#include "core/recipe.h"
#include "output/bake.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sys/prctl.h>
#include <unistd.h>

namespace texhost {

namespace {

// Which job the server wants stopped: set from the SIGUSR1 handler, whose
// value names the job, so that a late signal never stops the next one.
std::atomic<int> current_job{-1}, cancelled_job{-1};
std::atomic<bool> cancel_flag{false};

void on_cancel(int, siginfo_t *info, void *)
{
    int id = info->si_value.sival_int;
    cancelled_job.store(id);
    if (current_job.load() == id)
        cancel_flag.store(true);
}

void begin_job(int id)
{
    cancel_flag.store(false);
    current_job.store(id);
    if (cancelled_job.load() == id)
        cancel_flag.store(true);
}

// The plug-ins stay loaded from one job to the next, a folder at a time.
class Folders {
public:
    PluginFolder &of(const std::string &plugin_path)
    {
        std::unique_ptr<PluginFolder> &f = folders_[folder_of(plugin_path)];
        if (!f)
            f.reset(new PluginFolder(folder_of(plugin_path), /*allow_paths=*/false));
        return *f;
    }

private:
    std::map<std::string, std::unique_ptr<PluginFolder>> folders_;
};

Message describe(const std::string &path, Folders &folders)
{
    std::shared_ptr<Plugin> p = folders.of(path).open(library_stem(path));
    if (p->path() != path)
        throw HostError("malformed describe request: \"" + path + "\" is not a plug-in of its folder");
    Message m;
    m.kind = MessageKind::description;
    m.data = encode_description(p->description());
    return m;
}

// Renders the job's recipe into the bytes of its one PNG output, band by
// band (output/bake.h); the plug-in hears of every changed widget first.
Message render(const RenderJob &job, Folders &folders)
{
    RenderLimits limits;
    limits.max_side = max_image_side;
    limits.max_pixels = max_image_pixels;
    limits.files = false;
    limits.outputs_need_paths = false;
    PluginFolder &plugins = folders.of(job.plugin_path);
    Composed c = compose(recipe_from_text(job.recipe, "render job"), plugins, limits);
    if (c.plugin->path != job.plugin_path)
        throw HostError("malformed render job: the recipe names another plug-in");
    c.options.cancel = &cancel_flag;
    BakeResult r;
    Message m;
    m.kind = MessageKind::image;
    m.data = encode_output(plugins, c, 0, job.quick_png ? PngEffort::quick : PngEffort::file, &r);
    m.meta = nlohmann::json{{"samples", r.samples}, {"seconds", r.seconds}, {"threads", r.threads}}.dump();
    return m;
}

Message answer(const Message &request, Folders &folders)
{
    Message m;
    try {
        begin_job((int)request.job);
        if (request.kind == MessageKind::describe)
            m = describe(std::string(request.data.begin(), request.data.end()), folders);
        else if (request.kind == MessageKind::render)
            m = render(decode_job(request.data), folders);
        else
            throw HostError("not a request the render process takes");
    } catch (const RenderCancelled &) {
        m = Message();
        m.kind = MessageKind::cancelled;
    } catch (const std::bad_alloc &) {
        m = Message();
        std::string why = "out of memory";
        m.data.assign(why.begin(), why.end());
        m.meta = resource_failure;
    } catch (const ResourceError &e) {
        m = Message();
        std::string why = one_line(e.what());
        m.data.assign(why.begin(), why.end());
        m.meta = resource_failure;
    } catch (const std::exception &e) {
        m = Message();
        std::string why = one_line(e.what());
        m.data.assign(why.begin(), why.end());
    }
    current_job.store(-1);
    m.job = request.job;
    return m;
}

} // namespace

int serve_worker(const std::vector<std::string> &args)
{
    // Ends with the server, however the server ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (args.size() != 1 || std::atol(args[0].c_str()) != (long)getppid())
        return 1; // not started by a server, or it is already gone
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_cancel;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    // Cancels sent before the handler was in place are delivered now.
    sigset_t cancels;
    sigemptyset(&cancels);
    sigaddset(&cancels, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &cancels, nullptr);

    Channel channel(3);
    Folders folders;
    Message request;
    while (channel.receive(request) == ReadStatus::message)
        if (!channel.send(answer(request, folders)))
            return 1;
    return 0;
}

} // namespace texhost
