// Animations: every frame of a recipe with an animation section, written as
// numbered PNG or OpenEXR files (each a still that carries its frame's
// recipe), an animated GIF, or an MP4 or WebM video.
#pragma once

#include "core/recipe.h"

#include <string>

namespace texhost {

struct AnimateResult {
    int frames = 0;
    long samples = 0;
    double seconds = 0;
};

// The file of frame `frame` of a numbered sequence: the last run of '#' in
// the name replaced by the frame number with as many digits (more if
// needed), or "_NNNN" put before the extension when the name has none.
std::string sequence_path(const std::string &pattern, int frame);

// Renders every frame and writes every output. Files of a sequence appear
// frame by frame, each complete; GIF and video files appear once whole.
// options.progress receives frames done and the total; options.cancel
// stops it (RenderCancelled), leaving no partial file.
AnimateResult animate(const Plugin &plugin, const Composed &composed);

} // namespace texhost
