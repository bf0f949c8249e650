// texhost: the stand-in host on the command line. Shows what a texture
// plug-in offers, renders recipes to image files (flat, on a lit sphere or
// on a lit height field; PNG or OpenEXR intensity, normal maps, packed
// images, seamless tiles, up to 32768 pixels a side in bounded memory),
// builds a gallery and serves a live preview.
#include "cli/commands.h"
#include "cli/progress.h"
#include "output/exr.h"
#include "serve/render_process.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

using namespace texhost;

namespace {

// Every error is reported on one line, whatever the input it quotes.
int fail(const char *message, int status)
{
    std::fprintf(stderr, "texhost: %s\n", one_line(message).c_str());
    return status;
}

int run(const std::vector<std::string> &words)
{
    if (words.empty())
        throw UsageError("no command (see texhost --help)");
    const std::string &cmd = words[0];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("texhost %s\n", texhost_version);
        return 0;
    }
    if (cmd == "--man") {
        std::fputs(man_page().c_str(), stdout);
        return 0;
    }
    if (cmd == "serve-worker") // the render process of serve
        return serve_worker(std::vector<std::string>(words.begin() + 1, words.end()));
    CommandLine c = parse_command_line(cmd, std::vector<std::string>(words.begin() + 1, words.end()));
    switch (c.command) {
    case cmd_info: return run_info(c);
    case cmd_render: return run_render(c);
    case cmd_animate: return run_animate(c);
    case cmd_gallery: return run_gallery(c);
    case cmd_plugins: return run_plugins(c);
    case cmd_serve: return run_serve(c);
    case cmd_ramps: return run_ramps(c);
    case cmd_tiles: return run_tiles(c);
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Past the file size limit a write fails and is reported, its temporary
    // removed, rather than the tool being killed with the file half-written.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError &e) {
        return fail(e.what(), 2);
    } catch (const RenderCancelled &) {
        fail("interrupted; nothing was written", 0);
        return 128 + (interrupt_signal() ? interrupt_signal() : SIGINT);
    } catch (const HostError &e) {
        return fail(e.what(), 1);
    } catch (const std::bad_alloc &) {
        return fail("out of memory", 1);
    } catch (const std::exception &e) {
        return fail(e.what(), 1);
    }
}
