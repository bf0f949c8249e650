// Animation files written frame by frame: an animated GIF (giflib) or a
// video, MP4 (H.264) or WebM (VP9), through FFmpeg's libraries. Each file
// loops: a GIF says so itself, a video is a whole number of loops.
#pragma once

#include "core/recipe.h"

#include <cstdio>
#include <memory>
#include <string>

namespace texhost {

class MovieWriter {
public:
    virtual ~MovieWriter() = default;
    // One frame of the output's kind (the intensity, or the normal map).
    virtual void add(const Rendering &frame) = 0;
    // Ends the file; nothing may be added after it.
    virtual void finish() = 0;
};

// A writer for `spec` (format gif, mp4 or webm) into `file`, the recipe in
// the file's comment. Throws HostError for a size the format cannot hold.
std::unique_ptr<MovieWriter> open_gif(FILE *file, int width, int height, double fps,
                                      const std::string &recipe);
std::unique_ptr<MovieWriter> open_video(FILE *file, const OutputSpec &spec, int width, int height,
                                        double fps, const std::string &recipe);

// The GIF frame delay in hundredths of a second for `fps`: 100 / fps
// rounded, at least 2 (browsers slow anything shorter down to 10).
int gif_delay(double fps);

} // namespace texhost
