// The gallery's pages: the contact sheet with a caption under each swatch,
// and index.html with the swatches beside the plug-ins' widget tables.
#include "gallery/page.h"

#include "gallery/font.h"
#include "output/atomic_file.h"
#include "output/png.h"

#include <algorithm>
#include <cstring>

namespace texhost {

namespace {

// Escapes the four characters that could close a double-quoted attribute or start markup.
// Apostrophes pass through, so the result is only used in double-quoted attributes and element
// text.
std::string html_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// A grid of swatches with the plug-in's name and the sub-type's name under
// each. The labels are drawn on each colour plane alike, then interleaved.
void write_contact_sheet(const std::string &path, const std::vector<Shown> &shown, int size)
{
    // Swatches of 192 pixels or more get labels drawn at twice the glyph size, and the padding and
    // line height scale with them.
    const int scale = size >= 192 ? 2 : 1;
    const int pad = 8 * scale;
    const int line = (glyph_height + 3) * scale;
    // At most four columns. Fewer than four swatches make a single row exactly that wide.
    const int columns = std::min<int>((int)shown.size(), 4);
    // Rounds up, so 9 swatches in 4 columns need 3 rows.
    const int rows = ((int)shown.size() + columns - 1) / columns;
    // Each cell holds the swatch, half a pad of gap, and then two caption lines.
    const int cell_w = size + pad, cell_h = size + pad / 2 + 2 * line;
    // Example: size 128 gives scale 1 and pad 8, so cell_w is 136 and four columns are 8 + 4 × 136
    // = 552 pixels wide.
    const int width = pad + columns * cell_w, height = pad + rows * (cell_h + pad / 2);
    const uint8_t paper = 40, ink = 235;
    // One byte per pixel per plane, so draw_text can work on a single-channel image. Every plane
    // starts filled with the dark paper value.
    std::vector<uint8_t> planes[3];
    for (auto &p : planes)
        p.assign((size_t)width * height, paper);
    // The number of scaled glyph advances that fit across a cell, never less than 1.
    const int max_chars = std::max(1, (cell_w - 2) / (glyph_advance * scale));
    // First drops a " (...)" suffix when the part before it fits. Otherwise it cuts to max_chars −
    // 1 characters plus ".". Example: with max_chars 10, "marble terrain (x)" has its " (" at 14,
    // so it becomes "marble te.".
    auto fit = [&](std::string s) {
        // "marble terrain (Delmorasquintava)" too long: the kind alone.
        const size_t kind_end = s.find(" (");
        if ((int)s.size() > max_chars && kind_end != std::string::npos && (int)kind_end <= max_chars)
            s = s.substr(0, kind_end);
        if ((int)s.size() > max_chars)
            s = s.substr(0, (size_t)std::max(1, max_chars - 1)) + ".";
        return s;
    };
    for (size_t n = 0; n < shown.size(); n++) {
        // Cells fill each row left to right. With 4 columns, swatch 5 lands in column 1 of row 1.
        int x0 = pad + (int)(n % columns) * cell_w;
        int y0 = pad + (int)(n / columns) * (cell_h + pad / 2);
        // Copies the swatch's interleaved RGB bytes into the three planes at the cell's corner.
        // `pixels` must hold size × size × 3 bytes.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                for (int k = 0; k < 3; k++)
                    planes[k][(size_t)(y0 + y) * width + x0 + x] =
                        shown[n].pixels[((size_t)y * size + x) * 3 + k];
        int ty = y0 + size + pad / 2;
        const GalleryItem &sw = shown[n].swatch;
        // The second line is the caption for the "material" plug-in, otherwise the preset's name,
        // or the sub-type's when there is no preset.
        std::string second = sw.plugin == "material" ? sw.caption
                             : sw.preset.empty()     ? sw.subtype
                                                     : sw.preset;
        // Underscores become spaces before fit measures the length.
        std::replace(second.begin(), second.end(), '_', ' ');
        // The same text at the same ink value on each plane draws a grey label on the dark paper.
        for (auto &p : planes) {
            draw_text(p, width, height, x0, ty, fit(sw.plugin), ink, scale);
            draw_text(p, width, height, x0, ty + line, fit(second), ink, scale);
        }
    }
    // Interleaves the planes back into RGB triples for the 8-bit PNG writer.
    std::vector<uint8_t> rgb((size_t)width * height * 3);
    for (size_t i = 0; i < (size_t)width * height; i++)
        for (int k = 0; k < 3; k++)
            rgb[i * 3 + k] = planes[k][i];
    write_png_rgb8(path, width, height, rgb);
}

// Builds the whole page as one string and writes it atomically, so a reader never sees half a
// page.
void write_index(const std::string &path, const GalleryOptions &o,
                 const std::vector<PluginPage> &pages)
{
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Texture gallery</title>\n<style>\n"
         "body { font-family: sans-serif; background: #222; color: #ddd; margin: 2em; }\n"
         "a { color: #9cf; }\n"
         "figure { display: inline-block; margin: 0 1em 1em 0; }\n"
         "figcaption { text-align: center; }\n"
         "img { image-rendering: pixelated; }\n"
         "table { border-collapse: collapse; margin-bottom: 2em; }\n"
         "th, td { border: 1px solid #555; padding: 0.2em 0.6em; text-align: left; }\n"
         "td.num { text-align: right; font-family: monospace; }\n"
         "</style>\n</head>\n<body>\n<h1>Texture gallery</h1>\n";
    // The extent is printed twice, as both sides of the square area that is sampled.
    h += "<p>Every plug-in in <code>" + html_escape(o.plugin_dir) +
         "</code>, with its default parameters once per sub-type, then with each of its "
         "presets (<code>presets/</code>), in colour through the ramp that suits it (flat on "
         "the plane, lit on the sphere and the height field), over " +
         html_escape(float_text((float)o.extent)) + " &times; " +
         html_escape(float_text((float)o.extent)) +
         " units of texture space centred on the origin (z = 0).</p>\n";
    h += "<p><a href=\"contact_sheet.png\">Contact sheet</a></p>\n";
    for (const PluginPage &p : pages) {
        // The id comes from normalized_name so that links can target the section; the heading
        // shows the name as given.
        h += "<h2 id=\"" + html_escape(normalized_name(p.name)) + "\">" + html_escape(p.name) +
             "</h2>\n";
        // An empty library marks a layered page, which gets a paragraph about layers instead of
        // the library line.
        if (p.library.empty())
            h += "<p>Several textures in layers, each through its ramp or colour "
                 "(docs/materials.md)</p>\n<div>\n";
        else
            h += "<p><code>" + html_escape(p.library) + "</code>, interface version " +
                 std::to_string(p.version) + ", " + std::to_string(p.widgets.size()) +
                 " parameters" + (p.reentrant ? "" : ", single-threaded (no plugin_tex_doit_r)") +
                 "</p>\n<div>\n";
        // `files` and `captions` are parallel lists, so captions needs an entry for every file.
        // Each image is declared o.size pixels square.
        for (size_t i = 0; i < p.files.size(); i++)
            h += "<figure><img src=\"" + html_escape(p.files[i]) + "\" width=\"" +
                 std::to_string(o.size) + "\" height=\"" + std::to_string(o.size) +
                 "\" alt=\"" + html_escape(p.captions[i]) + "\"><figcaption>" +
                 html_escape(p.captions[i]) + "</figcaption></figure>\n";
        h += "</div>\n";
        // A page without widgets shows its swatches but no table.
        if (p.widgets.empty())
            continue;
        h += "<table>\n<tr><th>#</th><th>Label</th><th>Kind</th><th>Default</th>"
             "<th>Min</th><th>Max</th><th>Tip</th></tr>\n";
        for (const Widget &w : p.widgets) {
            h += "<tr><td class=\"num\">" + std::to_string(w.index) + "</td><td>" +
                 html_escape(w.label) + "</td><td>" + kind_name(w.kind) + "</td>";
            // A widget without a value leaves the Default, Min and Max cells empty, so every row
            // keeps seven cells.
            if (w.has_value())
                h += "<td class=\"num\">" + html_escape(float_text(w.def)) +
                     "</td><td class=\"num\">" + html_escape(float_text(w.min)) +
                     "</td><td class=\"num\">" + html_escape(float_text(w.max)) + "</td>";
            else
                h += "<td></td><td></td><td></td>";
            h += "<td>" + html_escape(w.tip) + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "</body>\n</html>\n";
    write_file_atomically(path, h);
}

} // namespace texhost
