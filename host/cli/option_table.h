// The option table of the texhost command, in files by what the options are
// about: one row a flag, driving parsing, --help and --man alike.
#pragma once

#include "cli/options.h"

#include <cstddef>
#include <string>
#include <vector>

namespace texhost {

struct Option {
    const char *names;   // "-o, --output": every spelling, the long one last
    const char *value;   // the value's name, or nullptr for a switch
    unsigned commands;   // the commands that take it
    const char *help;    // lines joined by '\n'
    void (*apply)(CommandLine &, const std::string &value);
    bool base = false;   // gives the whole recipe: applied before every other flag
    const char *old_names = nullptr; // older spellings: still accepted, not shown in --help
};

struct CommandInfo {
    Command command;
    const char *name;
    const char *synopsis;
    const char *summary;
    const char *positional; // what its one positional argument is, or nullptr
};

// A value parser of the core whose complaint is a mistake in the command line.
template <class F> inline auto usage_checked(F parse) -> decltype(parse())
{
    try {
        return parse();
    } catch (const UsageError &) {
        throw;
    } catch (const HostError &e) {
        throw UsageError(e.what());
    }
}

// The rows of one part of the table.
struct OptionRows {
    const Option *rows;
    size_t count;
};
OptionRows recipe_option_rows();  // options_recipe.cpp: what is rendered, and how it is seen
OptionRows output_option_rows();  // options_outputs.cpp: the files written, tiles, threads
OptionRows command_option_rows(); // options_commands.cpp: animate, gallery, serve, and every command's

// Every option in the order --help shows them, and the commands.
const std::vector<const Option *> &option_table();
const std::vector<CommandInfo> &command_table();
const Option *find_option(const std::string &name, unsigned command);
const char *command_name(Command c);

// The animation the flags of `animate` set, made on first use.
Animation &animation_of(CommandLine &c);

} // namespace texhost
