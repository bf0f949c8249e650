// The commands of texhost, each from a parsed command line; each returns the
// exit status and throws HostError (status 1) or UsageError (status 2).
#pragma once

#include "cli/options.h"

namespace texhost {

int run_info(const CommandLine &c);
int run_plugins(const CommandLine &c);
int run_render(const CommandLine &c);
int run_animate(const CommandLine &c);
int run_gallery(const CommandLine &c);
int run_serve(const CommandLine &c);
int run_ramps(const CommandLine &c);
int run_tiles(const CommandLine &c);

// The plug-in folder a command line names, or the default one.
std::string plugin_dir_of(const CommandLine &c);

} // namespace texhost
