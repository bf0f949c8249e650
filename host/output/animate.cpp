/*
 * Renders every frame of an animated recipe and sends each one both to still files named per frame
 * and to GIF or video writers. open_movies splits the outputs first: each movie gets an AtomicFile
 * temporary and an open writer before any rendering, and the other outputs stay in a copy of the
 * recipe. animate then renders each frame whole in one band, writes the stills under paths from
 * sequence_path, and adds the same image to every movie writer. After the last frame every movie
 * is finished, and only then is each committed. A writer error becomes that file's "cannot write"
 * HostError, which ends the run.
 */
#include "output/animate.h"

#include "core/frames.h"
#include "output/atomic_file.h"
#include "output/bake.h"
#include "output/movie.h"

#include <chrono>
#include <cstdio>

namespace texhost {

namespace {

// GIF, MP4 and WebM outputs collect every frame into one file; any other format is written once
// per frame.
bool is_movie(const OutputSpec &o)
{
    const FileFormat f = o.file_format();
    return f == FileFormat::gif || f == FileFormat::mp4 || f == FileFormat::webm;
}

struct Movie {
    std::unique_ptr<AtomicFile> file;
    std::unique_ptr<MovieWriter> writer;
};

// The recipe a GIF or video carries: the animation with that one output.
std::string movie_recipe(const Composed &c, size_t output)
{
    return file_recipe_text(c, output);
}

} // namespace

// Example: "out/f_###.png" at frame 42 gives "out/f_042.png", and at frame 1234 gives
// "out/f_1234.png", because the width is only a minimum.
std::string sequence_path(const std::string &pattern, int frame)
{
    const size_t slash = pattern.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // A '#' before the last '/' is in a folder name and is ignored, so only the file name is
    // numbered.
    size_t end = pattern.rfind('#');
    if (end == std::string::npos || end < name) {
        // With no '#', "_NNNN" goes before the last dot of the file name, or at its end when it
        // has no dot: "out/anim.png" at frame 7 gives "out/anim_0007.png".
        size_t dot = pattern.rfind('.');
        if (dot == std::string::npos || dot < name)
            dot = pattern.size();
        char digits[16];
        std::snprintf(digits, sizeof digits, "_%04d", frame);
        return pattern.substr(0, dot) + digits + pattern.substr(dot);
    }
    size_t start = end;
    // Walks back over the whole run of '#' that ends at `end`, without crossing into the folder
    // part.
    while (start > name && pattern[start - 1] == '#')
        start--;
    const int width = (int)(end - start + 1);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*d", width, frame);
    return pattern.substr(0, start) + digits + pattern.substr(end + 1);
}

namespace {

// The movies among the outputs, opened (and so checked) before any
// rendering; the other outputs, the stills, go to `stills`.
std::vector<Movie> open_movies(const Composed &composed, std::vector<OutputSpec> &stills)
{
    const View &view = composed.view;
    const Animation &a = *composed.animation;
    stills.clear();
    std::vector<Movie> movies;
    for (size_t i = 0; i < composed.outputs.size(); i++) {
        const OutputSpec &o = composed.outputs[i];
        if (!is_movie(o)) {
            stills.push_back(o);
            continue;
        }
        Movie m;
        // The temporary is created before the writer is opened, so an unwritable path fails here,
        // before any frame is rendered.
        m.file.reset(new AtomicFile(o.path));
        try {
            const std::string recipe = movie_recipe(composed, i);
            m.writer = o.file_format() == FileFormat::gif
                           ? open_gif(m.file->stream(), view.width, view.height, a.fps, recipe)
                           : open_video(m.file->stream(), o, view.width, view.height, a.fps, recipe);
        } catch (const HostError &e) {
            // Rethrows as this file's error. Unwinding destroys `m` and the movies already opened,
            // which removes their temporaries.
            m.file->fail(e.what());
        }
        movies.push_back(std::move(m));
    }
    return movies;
}

} // namespace

AnimateResult animate(const Plugin &plugin, const Composed &composed)
{
    // The checks come before any file is opened, so a bad recipe leaves nothing behind.
    if (!composed.animation)
        throw HostError("the recipe has no animation section");
    if (composed.outputs.empty())
        throw HostError("an animation needs at least one output file");
    if (composed.material)
        throw HostError("animation: texhost animate renders one texture's intensity; a material "
                        "or a ramp renders one frame at a time (animation.frame)");
    const View &view = composed.view;
    const RenderOptions ro = bake_options(composed);
    check_renderable(plugin, view, ro, max_image_side, max_image_pixels);
    const Animation &a = *composed.animation;

    // The stills' outputs, and the movies opened (and checked) before any rendering.
    Composed stills = composed;
    // Replaces the copy's outputs with the still outputs only, so later frames never write a movie
    // as a still.
    std::vector<Movie> movies = open_movies(composed, stills.outputs);
    notify_changes(plugin, composed);

    AnimateResult result;
    auto start = std::chrono::steady_clock::now();
    RenderOptions quiet = ro;
    quiet.progress = nullptr;
    for (int k = 0; k < a.frames; k++) {
        // Each frame starts from the unchanged stills recipe, so sequence_path always numbers the
        // original pattern and never one that is already numbered.
        Composed frame = stills;
        // Sets the frame index that both the renderer and each still's embedded recipe read.
        frame.animation->frame = k;
        for (OutputSpec &o : frame.outputs)
            o.path = sequence_path(o.path, k);
        // Progress is reported per frame below, not per row, so the renderer gets options with
        // progress cleared.
        FrameRenderer renderer(plugin, composed.block, view, quiet, &*frame.animation);
        Rendering image;
        image.height = view.height;
        // A band starting at row 0 with the image's full height renders the whole frame at once.
        renderer.render_band(0, image);
        result.samples += renderer.samples();
        // When every output is a movie, no still is written.
        if (!frame.outputs.empty())
            write_image(frame, image);
        for (size_t i = 0; i < movies.size(); i++) {
            try {
                movies[i].writer->add(image);
            } catch (const HostError &e) {
                movies[i].file->fail(e.what());
            }
        }
        result.frames++;
        if (ro.progress)
            ro.progress(k + 1, a.frames);
    }
    // Every movie is finished before any is committed, so none appears under its name while
    // another could still fail.
    for (Movie &m : movies) {
        try {
            m.writer->finish();
        } catch (const HostError &e) {
            m.file->fail(e.what());
        }
    }
    for (Movie &m : movies)
        m.file->commit();
    // The time covers the rendering, writing and finishing, but not opening the movies.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace texhost
