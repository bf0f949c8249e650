// The oblique camera over the terrain: an orthographic view from the south,
// looking north (+y) and down at 40 degrees, over the same height field as
// the view from above. The image is `extent` wide; its centre looks at the
// view's centre. Each pixel's ray is followed down to the ground, and the
// plug-in gets the point hit, with the pixel's footprint laid on the ground
// there, so that altitude (z) and slope read as on the real surface.
#pragma once

#include "core/render.h"

namespace texhost {

constexpr double oblique_elevation_degrees = 40.0;

// The surface point pixel (column, row) sees; `hit` is always true (the
// ground goes on in every direction).
SurfacePoint oblique_terrain_point(const View &view, int column, int row);

} // namespace texhost
