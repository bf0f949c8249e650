// --help and --man, both from the option table.
#include "cli/option_table.h"

#include "core/hints.h"

namespace texhost {

namespace {

// For names "-o, --output" with value "FILE" the title is "-o, --output FILE"; a switch has no
// value part.
std::string option_title(const Option &o)
{
    return std::string(o.names) + (o.value ? std::string(" ") + o.value : "");
}

// The help lines of an option, the first beside its title.
std::vector<std::string> help_lines(const Option &o)
{
    std::vector<std::string> lines;
    std::string h = o.help;
    // The loop runs while at <= size, so an empty help text gives one empty line and a text ending
    // in '\n' gives a last empty line. lines[0] therefore always exists for usage_text.
    for (size_t at = 0; at <= h.size();) {
        size_t nl = h.find('\n', at);
        lines.push_back(h.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return lines;
}

std::string pad(std::string s, size_t width)
{
    // A shorter string is padded to the width. A string at or past the width gets two spaces
    // instead, so the next column never touches it. pad("abc", 5) gives "abc  ", and a 7-character
    // string becomes 9 characters.
    if (s.size() < width)
        s.resize(width, ' ');
    else
        s += "  ";
    return s;
}

} // namespace

std::string usage_text()
{
    std::string t = "usage:\n";
    for (const CommandInfo &i : command_table())
        t += pad(std::string("  texhost ") + i.name + " " + i.synopsis, 38) + i.summary + "\n";
    t += pad("  texhost --version", 38) + "the tool's version\n";
    t += "\nPLUGIN is a path to a .so file, or a plug-in's kind or name looked up in the\n"
         "plug-in folder (--plugin-dir): " + kinds_text() + ".\n"
         "A recipe is JSON: see docs/recipe.md, or --print-recipe for the one a\n"
         "command line makes; docs/materials.md for colours, mappings and layers.\n";
    // Sections come in this fixed order. An option is listed under every command whose bit it
    // carries, so a shared option appears in several sections.
    for (const Command c : {cmd_render, cmd_animate, cmd_tiles, cmd_gallery, cmd_serve, cmd_info}) {
        t += std::string("\n") + command_name(c) + " options:\n";
        for (const Option *o : option_table()) {
            if (!(o->commands & c))
                continue;
            std::vector<std::string> lines = help_lines(*o);
            // Continuation lines are indented 26 columns to sit under the first help line.
            t += pad("  " + option_title(*o), 26) + lines[0] + "\n";
            for (size_t i = 1; i < lines.size(); i++)
                t += std::string(26, ' ') + lines[i] + "\n";
        }
    }
    return t;
}

namespace {

// Text for roff: a leading '.' or '\'' would be a request, '\' an escape, '-' a hyphen.
std::string roff(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    // The escapes run first; a leading backslash has become "\e", so only '.' and '\'' still need
    // the "\&" guard.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

} // namespace

std::string man_page()
{
    std::string m = ".TH TEXHOST 1 \"\" \"texhost\" \"User Commands\"\n"
                    ".SH NAME\ntexhost \\- render procedural-texture plug-ins, bake and preview them\n"
                    ".SH SYNOPSIS\n";
    for (const CommandInfo &i : command_table())
        m += ".B texhost " + std::string(i.name) + "\n" + roff(i.synopsis) + "\n.br\n";
    m += ".SH DESCRIPTION\n"
         "texhost loads texture plug-ins as a host renderer does and renders them: to\n"
         "image files (PNG, OpenEXR), as a gallery, in a live preview in the browser.\n"
         "Every render is a recipe (JSON); every file written carries its recipe.\n"
         ".SH COMMANDS\n";
    for (const CommandInfo &i : command_table())
        m += ".TP\n.B " + std::string(i.name) + " " + roff(i.synopsis) + "\n" + roff(i.summary) + "\n";
    m += ".SH OPTIONS\n";
    for (const Option *o : option_table()) {
        m += ".TP\n.B " + roff(option_title(*o)) + "\n";
        std::string used;
        // render has two rows in the command table. The find check keeps its name from being
        // listed twice in an option's list of commands.
        for (const CommandInfo &i : command_table())
            if ((o->commands & i.command) && used.find(i.name) == std::string::npos)
                used += (used.empty() ? "" : ", ") + std::string(i.name);
        for (const std::string &line : help_lines(*o))
            m += roff(line) + "\n";
        // Each option's entry ends with the commands that take it, in parentheses.
        m += "(" + used + ")\n";
    }
    m += ".SH ENVIRONMENT\n.TP\n.B TEXHOST_PLUGIN_DIR\nthe plug-in folder, unless --plugin-dir names one\n"
         ".SH EXIT STATUS\n0 on success, 1 when the input cannot be used, 2 for a mistake in the\n"
         "command line, 128 + the signal when interrupted.\n";
    return m;
}

} // namespace texhost
