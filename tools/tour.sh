#!/usr/bin/env bash
# Renders the pictures of the README's tour into docs/images/ (each file
# carries its recipe, so any of them renders again with --recipe-from).
#   tools/tour.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
texhost=${1:-build}/host/texhost
out=docs/images
mkdir -p "$out"
r() { "$texhost" render "$@" --size 192 --quiet; }
r harvoske --preset soft_sky -o "$out/clouds.png"
r quelmi --preset fine_grain -o "$out/wood.png"
r pellosca --preset veined --shape sphere -o "$out/marble_sphere.png"
r delmorasquintava --preset ledges -o "$out/terrain.png"
r vamorela --preset running_bond_wall -o "$out/bricks.png"
r vamorela --preset running_bond_wall --normal-map "$out/bricks_normal.png"
echo "wrote the tour's pictures to $out"
