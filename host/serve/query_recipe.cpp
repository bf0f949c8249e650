/*
 * Turns the server's requests into checked render jobs and into parameter-file settings.
 * recipe_of_query reads a GET render query: the plug-in, preset, p.LABEL values and view fields.
 * The recipe is then composed once to learn the shape, given a single PNG output by
 * image_of_query, and checked and composed again by render_request. A posted JSON recipe goes
 * straight to render_request. Every bad value is thrown as an HttpError carrying a status and a
 * one-line reason, while check_query and plain_name screen parameter names and the names that end
 * up in headers or session keys.
 */
#include "serve/query_recipe.h"

#include "core/values.h"

namespace texhost {

namespace {

// A query's settings as a recipe: the plug-in, its sub-type, preset and
// p.LABEL=VALUE values, and for a render the view and its one image.
Recipe recipe_of_query(const httplib::Request &req, bool for_render, Catalog &catalog)
{
    if (!req.has_param("plugin"))
        throw HttpError(400, "no plug-in given (plugin=NAME)");
    const CatalogEntry &e = catalog.entry(req.get_param_value("plugin"));
    Recipe r;
    r.plugin = e.id;
    if (req.has_param("preset")) {
        r.preset = req.get_param_value("preset");
        bool known = false;
        // Both sides pass through normalized_name, so any spelling it equates matches; a preset
        // the entry does not have is a 404, not a 400.
        for (const Preset &p : e.presets)
            known = known || normalized_name(p.name) == normalized_name(r.preset);
        if (!known)
            throw HttpError(404, "unknown preset \"" + one_line(r.preset) + "\" for " + e.id);
    }
    // Each p.LABEL=VALUE becomes a parameter named LABEL with its value as a JSON string, so
    // "p.Scale=2" gives ("Scale", "2"); a label given twice yields two entries.
    for (const auto &kv : req.params)
        if (starts_with(kv.first, "p."))
            r.params.emplace_back(kv.first.substr(2), Json(kv.second));
    // A parameter-file query stops here, and its route's check_query has already refused the
    // render-only fields read below.
    if (!for_render)
        return r;
    if (req.has_param("stype"))
        r.subtype = req.get_param_value("stype");
    if (req.has_param("shape"))
        r.shape = parse_shape(req.get_param_value("shape"));
    // Empty when the query gives no shape, so relief= needs an explicit shape=terrain even when a
    // preset would set that shape.
    const std::string shape = r.shape ? shape_name(*r.shape) : "";
    if (req.has_param("size")) {
        // Each side is limited to max_image_side; the product is checked on its own because two
        // sides within that limit can still exceed max_image_pixels.
        parse_size("size", req.get_param_value("size"), max_image_side, r.width, r.height);
        if ((long long)r.width * r.height > max_image_pixels)
            throw HttpError(400, "size " + req.get_param_value("size") + " is above the limit of " +
                                     std::to_string(max_image_pixels) + " pixels");
    }
    if (req.has_param("extent")) {
        r.extent = parse_number("extent", req.get_param_value("extent"));
        // Written as !(x > 0) so that NaN, which fails every comparison, is refused along with
        // zero and negative values.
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
    // tile_method and tile_band: the names in links made before; the new names win.
    for (const char *k : {"tile_method", "seamless_method"})
        if (req.has_param(k))
            r.seamless_method = parse_seamless_method(req.get_param_value(k), k);
    for (const char *k : {"tile_band", "seamless_band"})
        if (req.has_param(k))
            r.seamless_band = parse_count(k, req.get_param_value(k), 0, max_image_side);
    return r;
}

// The image of a render query: the view (intensity, normal or shaded) and
// the bits. A shaded plane is the height field without hills.
void image_of_query(const httplib::Request &req, Recipe &r, const Composed &preview)
{
    // The shape is taken from the composed preview rather than from the query, so a shape given by
    // a preset counts here.
    const Shape shape = preview.view.shape;
    // Without view=, a plane shows intensity and every other shape is shown shaded.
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
    // A shaded plane is rendered as terrain with relief 0, which is a flat height field, rather
    // than as a separate mode.
    if (shape == Shape::plane && view == "shaded") {
        r.shape = Shape::terrain;
        r.relief = 0;
    }
    if (req.has_param("bits")) {
        std::string b = req.get_param_value("bits");
        if (b != "8" && b != "16")
            throw HttpError(400, "bits is 8 or 16, not \"" + one_line(b) + "\"");
        // Tested after the kind is set, so bits=16 with view=normal is refused whatever order the
        // parameters came in.
        if (b == "16" && out.kind == OutputKind::normal)
            throw HttpError(400, "the normal map has 8 bits per channel");
        out.bits = b == "16" ? 16 : 8;
    }
    out.format = FileFormat::png;
    // Replaces whatever outputs the recipe had, leaving exactly one.
    r.outputs.assign(1, out);
}

// A recipe with one PNG image, checked and composed, as a render job.
RenderRequest render_request(const httplib::Request &req, Recipe recipe, Catalog &catalog)
{
    RenderRequest r;
    // For a plain recipe, an unknown plug-in fails here before the outputs are looked at; a
    // material finds its plug-ins through compose.
    if (!recipe.material)
        catalog.entry(recipe.plugin); // an unknown plug-in is a 404
    if (recipe.outputs.size() > 1)
        throw HttpError(400, "outputs: the server renders one image a request, not " +
                                 std::to_string(recipe.outputs.size()));
    if (recipe.outputs.empty())
        recipe.outputs.push_back(OutputSpec());
    // Clearing the path means no file name from the request is passed on in the job.
    recipe.outputs[0].path.clear();
    if (recipe.outputs[0].file_format() != FileFormat::png)
        throw HttpError(400, "outputs[0].format: the server sends PNG images");
    // compose makes the remaining checks against server_limits. The entry and the dimensions come
    // from its result rather than from the request, so a size set by a preset counts.
    Composed c = compose(recipe, catalog, server_limits());
    // A material's job names its first texture's plug-in; the render
    // process finds the others beside it.
    r.entry = &catalog.entry(c.plugin->id);
    r.job.plugin_path = r.entry->path;
    // The job carries the composed recipe for output 0 as JSON text; replace keeps invalid UTF-8
    // from throwing.
    r.job.recipe = file_recipe(c, 0).dump(-1, ' ', false, Json::error_handler_t::replace);
    r.width = c.view.width;
    r.height = c.view.height;
    if (req.has_param("session")) {
        r.session = req.get_param_value("session");
        // The key later gets "/preview" or "/export" appended; plain_name also refuses a leading
        // dot.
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

} // namespace

// For example "tex_01.png" passes, while ".hidden", "a b" and "" do not; the unsigned char keeps
// isalnum's argument in range for bytes above 127.
bool plain_name(const std::string &s, size_t max_length)
{
    if (s.empty() || s.size() > max_length || s[0] == '.')
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

void check_query(const httplib::Request &req, std::initializer_list<const char *> known)
{
    // A name given more than once appears that many times and is refused at its first occurrence;
    // any name starting with "p." passes, whatever follows the prefix.
    for (const auto &kv : req.params) {
        bool ok = starts_with(kv.first, "p.");
        for (const char *k : known)
            ok = ok || kv.first == k;
        if (!ok)
            throw HttpError(400, "unknown request parameter \"" + one_line(kv.first) + "\"");
    }
}

RenderRequest render_of_query(const httplib::Request &req, Catalog &catalog)
{
    check_query(req, {"plugin", "stype", "preset", "shape", "view", "size", "extent", "center",
                      "footprint", "relief", "bump_scale", "tileable", "seamless_method", "seamless_band",
                      "tile_method", "tile_band", "bits", "session", "download"});
    Recipe recipe = recipe_of_query(req, true, catalog);
    // The shape decides which views there are; the preset may give it.
    Composed preview = compose(recipe, catalog, server_limits());
    // image_of_query may change the recipe's shape and relief, so the job is built from the recipe
    // only after that call.
    image_of_query(req, recipe, preview);
    RenderRequest r = render_request(req, recipe, catalog);
    // A preview is shown and dropped: encoded fast. A download is the file
    // texhost render writes, to the byte.
    r.job.quick_png = r.download.empty();
    return r;
}

// A recipe sent as JSON: its one image, the bytes texhost render writes
// (preview=1: the same pixels, encoded fast).
RenderRequest render_of_posted_recipe(const httplib::Request &req, const std::string &body, Catalog &catalog)
{
    check_query(req, {"session", "download", "preview"});
    Recipe recipe;
    try {
        // Only JSON syntax errors become a 400 here; anything recipe_from_json throws goes up to
        // answer() unchanged.
        recipe = recipe_from_json(Json::parse(body));
    } catch (const Json::parse_error &e) {
        throw HttpError(400, std::string("not a recipe: ") + e.what());
    }
    RenderRequest r = render_request(req, recipe, catalog);
    // Without preview= a posted recipe gets the full encoding; a value that parse_switch cannot
    // read fails the request.
    r.job.quick_png = req.has_param("preview") && parse_switch("preview", req.get_param_value("preview"));
    return r;
}

Recipe settings_of_query(const httplib::Request &req, Catalog &catalog)
{
    // Reads the query just as a render query is read, but stops before the view and image fields.
    return recipe_of_query(req, false, catalog);
}

} // namespace texhost
