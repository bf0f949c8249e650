/*
 * Parses a texhost command line into a CommandLine in fixed stages. The command word picks a row
 * of the command table, and read_flags walks the arguments once, applying base flags at once and
 * collecting the rest. Then the base recipe or tiles recipe is read, the collected flags are
 * applied in the order given, a material file replaces the texture, and a per-command finish step
 * checks positional arguments and merges outputs. option_table and command_table give the same
 * rows to --help and --man. find_option matches a flag against every current and older spelling of
 * the options its command takes. Apply functions write into the CommandLine, so a later flag
 * overrides an earlier one.
 */
#include "cli/option_table.h"

#include "cli/material_flags.h"

#include "core/values.h"
#include "output/bake.h"
#include "output/tiles.h"

namespace texhost {

namespace {

// render has two rows so that --help shows both synopses. Lookups by command keep the first row's
// name in command_name but the last row's positional in check_positional.
const CommandInfo commands[] = {
    {cmd_info, "info", "PLUGIN", "name, sub-types and the widget table", "a plug-in"},
    {cmd_render, "render", "PLUGIN -o FILE.png", "render the texture to PNG or OpenEXR files",
     "a plug-in"},
    {cmd_render, "render", "--recipe FILE", "render what a recipe says", nullptr},
    {cmd_animate, "animate", "PLUGIN -o FILE.gif|.mp4|.webm|_####.png",
     "a looping animation of the texture", "a plug-in"},
    {cmd_gallery, "gallery", "OUTDIR", "every plug-in, sub-type and preset, with defaults",
     "an output folder"},
    {cmd_plugins, "plugins", "", "the plug-ins found in the plug-in folder", nullptr},
    {cmd_serve, "serve", "[--port N] [--open]", "a live preview in the browser", nullptr},
    {cmd_ramps, "ramps", "", "the built-in colour ramps, by plug-in", nullptr},
    {cmd_tiles, "tiles", "RECIPE [--tiles A-B]", "build the recipe's image as a grid of tile files",
     "a recipe or a tile manifest"},
};

// The spellings of a list: "-o, --output" -> {"-o", "--output"}.
std::vector<std::string> spellings(const char *names)
{
    std::vector<std::string> out;
    std::string all = names ? names : "";
    // "-o, --output" gives "-o" and "--output"; null names give an empty list.
    for (size_t at = 0; at < all.size();) {
        size_t comma = all.find(", ", at);
        out.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? all.size() : comma + 2;
    }
    return out;
}


// The render's flags that name outputs, merged into the recipe's outputs:
// -o fills the first output without a path (the one a recipe from an image
// has) or adds the intensity image; --normal-map and --pack add theirs.
void merge_outputs(CommandLine &c)
{
    std::vector<OutputSpec> &outs = c.recipe.outputs;
    // -o fills the first output with an empty path, such as the one in a recipe made from an
    // image. Only if there is none does it add a new output.
    if (!c.output.empty()) {
        OutputSpec *o = nullptr;
        for (OutputSpec &existing : outs)
            if (!o && existing.path.empty())
                o = &existing;
        if (!o) {
            outs.push_back(OutputSpec());
            o = &outs.back();
        }
        o->path = c.output;
        if (c.format)
            o->format = *c.format;
        // --bits does not change a normal-map output's depth.
        if (c.bits && o->kind != OutputKind::normal)
            o->bits = *c.bits;
        if (c.exr_compression)
            o->compression = *c.exr_compression;
    }
    // Each extra output gets only its path and keeps every other field at its default.
    for (const std::string &path : c.more_outputs) {
        OutputSpec o;
        o.path = path;
        outs.push_back(o);
    }
    if (!c.normal_map.empty()) {
        OutputSpec o;
        o.kind = OutputKind::normal;
        o.path = c.normal_map;
        // A normal map is always written as PNG.
        o.format = FileFormat::png;
        outs.push_back(o);
    }
    if (!c.heights.empty()) {
        OutputSpec o;
        o.kind = OutputKind::height;
        o.path = c.heights;
        // Height outputs default to 16 bits here, whatever --bits says.
        o.bits = 16;
        if (c.exr_compression)
            o.compression = *c.exr_compression;
        outs.push_back(o);
    }
    if (!c.pack.empty()) {
        OutputSpec o;
        o.kind = OutputKind::packed;
        o.path = c.pack;
        // A packed output takes --bits when given, else 8.
        o.bits = c.bits.value_or(8);
        o.packing = c.packing;
        outs.push_back(o);
    }
    // Channel outputs are merged last, so --green can find the normal and packed outputs added
    // above.
    merge_channel_outputs(c);
}

// The grid flags of `texhost tiles` on the recipe's grid; the image takes
// the grid's size.
void finish_tiles(CommandLine &c)
{
    // The grid must come from the recipe's "tiles" section or from --tile-size; otherwise the
    // command is refused.
    if (!c.recipe.tiles && !c.tile_size)
        throw UsageError("tiles needs a tile grid: a \"tiles\" section in the recipe, or --tile-size");
    // Starting from the recipe's grid means each flag overrides only the field it names.
    TileGrid g = c.recipe.tiles.value_or(TileGrid());
    if (c.tile_size) {
        g.width = c.tile_size->first;
        g.height = c.tile_size->second;
    }
    if (c.tile_grid) {
        g.columns = c.tile_grid->first;
        g.rows = c.tile_grid->second;
    }
    if (c.overlap)
        g.overlap = *c.overlap;
    if (c.tile_name)
        g.name = *c.tile_name;
    if (c.flip_y)
        g.flip_y = true;
    if (c.manifest)
        g.manifest = *c.manifest;
    // Checked as the recipe's own section is.
    c.recipe.tiles = usage_checked([&] { return read_tile_grid(tile_grid_to_json(g)); });
    // The image size comes from the grid and replaces any width and height the recipe gave.
    c.recipe.width = c.recipe.tiles->image_width();
    c.recipe.height = c.recipe.tiles->image_height();
}

// The base recipe of a render, before its flags.
void read_base_recipe(CommandLine &c)
{
    if (!c.recipe_file.empty() && !c.recipe_image.empty())
        throw UsageError("--recipe and --recipe-from each give the whole recipe: use one");
    if (!c.recipe_file.empty())
        c.recipe = read_recipe_file(c.recipe_file);
    else if (!c.recipe_image.empty())
        c.recipe = recipe_from_image(c.recipe_image);
}

} // namespace

const std::vector<const Option *> &option_table()
{
    // The table is built once, on the first call, as pointers into the three row arrays, in the
    // order recipe, outputs, commands.
    static const std::vector<const Option *> table = [] {
        std::vector<const Option *> all;
        for (OptionRows part : {recipe_option_rows(), output_option_rows(), command_option_rows()})
            for (size_t i = 0; i < part.count; i++)
                all.push_back(&part.rows[i]);
        return all;
    }();
    return table;
}

const std::vector<CommandInfo> &command_table()
{
    static const std::vector<CommandInfo> table(std::begin(commands), std::end(commands));
    return table;
}

// Only options whose commands mask includes this command are searched. Older spellings match too,
// and the first match wins.
const Option *find_option(const std::string &name, unsigned command)
{
    for (const Option *o : option_table())
        if (o->commands & command)
            for (const char *names : {o->names, o->old_names})
                for (const std::string &s : spellings(names))
                    if (s == name)
                        return o;
    return nullptr;
}

const char *command_name(Command c)
{
    // The first matching row wins, so render gives "render"; an unmatched command gives "?".
    for (const CommandInfo &i : commands)
        if (i.command == c)
            return i.name;
    return "?";
}

namespace {

using GivenFlags = std::vector<std::pair<const Option *, std::string>>;

// Every flag with its value, in order; the base recipe's flag is applied at
// once (it is read before any other flag, wherever it stands).
GivenFlags read_flags(CommandLine &c, const std::string &command, const std::vector<std::string> &args)
{
    GivenFlags given;
    for (size_t at = 0; at < args.size();) {
        const std::string arg = args[at++];
        std::string name = arg, inline_value;
        const size_t eq = arg.find('=');
        // Only a long flag with '=' carries an inline value: "--output=a.png" gives name
        // "--output" and value "a.png", while "-o=x" stays whole as a name.
        const bool has_inline = starts_with(arg, "--") && eq != std::string::npos;
        if (has_inline) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // A lone "-" is not a flag, because a flag must be longer than one character; it becomes a
        // positional argument.
        if (arg.size() > 1 && arg[0] == '-') {
            const Option *o = find_option(name, c.command);
            // A switch given an inline value is rejected as unknown.
            if (!o || (!o->value && has_inline))
                throw UsageError(std::string("unknown ") +
                                 (c.command & (cmd_serve | cmd_plugins | cmd_ramps) ? "argument" : "option") +
                                 " \"" + one_line(arg) + "\" for " + command + " (see texhost --help)");
            std::string value;
            if (o->value) {
                // A separate value is the next word, whatever it looks like: in "-o --foo",
                // "--foo" becomes the path.
                if (!has_inline && at >= args.size())
                    throw UsageError("option " + name + " needs a value");
                value = has_inline ? inline_value : args[at++];
            }
            // A base flag is applied as soon as it is read, so it takes effect before every
            // collected flag, wherever it stands.
            if (o->base)
                o->apply(c, value);
            else
                given.emplace_back(o, value);
        } else {
            c.positional.push_back(arg);
        }
    }
    return given;
}

// render and animate: the plug-in named on the line, and the outputs.
void finish_image_command(CommandLine &c, const std::string &command)
{
    if (c.positional.size() > 1)
        throw UsageError(command + " takes one plug-in, got \"" + one_line(c.positional[1]) +
                         "\" as well");
    if (!c.positional.empty())
        c.recipe.plugin = c.positional[0];
    // A render or animation needs either a plug-in or a material.
    if (c.recipe.plugin.empty() && !c.recipe.material)
        throw UsageError(command + " needs a plug-in (see texhost --help)");
    if (!c.positional.empty() && c.recipe.material)
        throw UsageError("the recipe is a material: its layers name their plug-ins, not \"" +
                         one_line(c.positional[0]) + "\"");
    if (c.command == cmd_animate)
        animation_of(c).frame = -1; // every frame, also from a frame's recipe
    merge_outputs(c);
}

// The other commands take their one positional argument, or none.
void check_positional(const CommandLine &c, const std::string &command)
{
    // When several rows match, the last row's positional text is kept.
    const char *what = nullptr;
    for (const CommandInfo &i : commands)
        if (i.command == c.command)
            what = i.positional;
    if (!what && !c.positional.empty())
        throw UsageError("unknown argument \"" + one_line(c.positional[0]) + "\" for " + command);
    if (what && c.positional.empty())
        throw UsageError(command + " needs " + what + " (see texhost --help)");
    // what + 2 drops the leading "a ": "a plug-in" gives "plug-in".
    if (what && c.positional.size() > 1)
        throw UsageError(command + " takes one " + std::string(what + 2) + ", got \"" +
                         one_line(c.positional[1]) + "\" as well");
}

} // namespace

CommandLine parse_command_line(const std::string &command, const std::vector<std::string> &args)
{
    CommandLine c;
    bool known = false;
    // render matches two rows, and both set the same command.
    for (const CommandInfo &i : commands)
        if (command == i.name) {
            c.command = i.command;
            known = true;
        }
    if (!known)
        throw UsageError("unknown command \"" + one_line(command) +
                         "\"; commands: info, render, animate, gallery, plugins, serve, tiles, ramps");
    const GivenFlags given = read_flags(c, command, args);
    // The base recipe is read after all flags are scanned but before the collected ones are
    // applied, so flags override the recipe's fields.
    if (c.command & cmd_image)
        read_base_recipe(c);
    // The tiles command's single positional argument is read as its recipe before the flags, so
    // the flags can adjust it.
    if (c.command == cmd_tiles && c.positional.size() == 1)
        c.recipe = read_tiles_recipe(c.positional[0]);
    for (const auto &g : given)
        g.first->apply(c, g.second);
    // A material file is read after the flags and clears the plug-in, sub-type, preset and
    // parameters of the recipe.
    if (!c.material_file.empty())
        read_material_file(c);
    // A material cannot take a ramp or a mapping other than the identity; its layers carry their
    // own.
    if (c.recipe.material && (c.recipe.ramp || !c.recipe.mapping.identity()))
        throw UsageError("--ramp, --offset, --scale and --rotate colour and place one plug-in's "
                         "texture; a material's layers have their own (docs/materials.md)");
    if (c.command & cmd_image) {
        finish_image_command(c, command);
    } else if (c.command == cmd_tiles && c.positional.size() == 1) {
        finish_tiles(c);
        // The grid is finished first, so the image width and height are set before the outputs are
        // merged.
        merge_outputs(c);
    } else {
        check_positional(c, command);
    }
    return c;
}

} // namespace texhost
