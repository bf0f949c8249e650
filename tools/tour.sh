#!/usr/bin/env bash
# Renders the pictures of the README's tour into docs/images/ (each file
# carries its recipe, so any of them renders again with --recipe-from): the
# plug-ins in colour, a turned wood, the polished marble with its bump on
# the sphere, the brick wall with its mortar apart and its normal map, and
# the terrain from the oblique camera.
#   tools/tour.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
texhost=${1:-build}/host/texhost
out=docs/images
mkdir -p "$out"
r() { "$texhost" render "$@" --size 192 --quiet; }
r --recipe materials/sky.json --albedo "$out/clouds.png"
r wood --ramp wood_browns --set turbulence=3 --set "Noise Size=0.4" --set "Noise Depth=3" \
  --rotate -45 --scale 0.15,2,1 --lit "$out/wood.png"
r --recipe materials/marble.json --shape sphere --lit "$out/marble_sphere.png"
r --recipe materials/terrain.json --lit "$out/terrain.png"
r --recipe materials/brick_wall.json --lit "$out/bricks.png"
r --recipe materials/brick_wall.json --normal-map "$out/bricks_normal.png"
echo "wrote the tour's pictures to $out"
