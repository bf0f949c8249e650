// Height maps as terrains: the file a view names in view.heightmap, read
// for the part of the image the view renders (and a pixel around it, for
// the slopes), so that any tile of a large map takes little memory.
//   16-bit (or 8-bit) grayscale PNG: sample k of n levels is the height
//     relief * (2 k / n - 1) above the centre's z (n = 65535 or 255);
//   OpenEXR: channel "Y" (else "R", else its only channel) holds the height
//     above the centre's z in texture units, as written.
// A height-map output (OutputKind::height) writes them back the same way.
#pragma once

#include "core/render.h"

#include <memory>
#include <string>

namespace texhost {

// Reads `part` of the map at `path`, which must be image_width x
// image_height pixels. Throws HostError "view.heightmap: ..." naming the
// file and the reason.
std::shared_ptr<const HeightField> read_heightmap(const std::string &path, int image_width,
                                                  int image_height, const MapPart &part,
                                                  double relief);

// The view with the part of its height map it needs read; the view itself
// when it names none or already holds it.
View with_heights(const View &view);

} // namespace texhost
