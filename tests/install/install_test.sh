#!/usr/bin/env bash
# The installed tree works on its own: installed into a scratch prefix, then
# moved, the tool and the Python package run from a folder far from the
# sources and the build, and find the installed plug-ins from where they
# are. The Debian package holds the same files.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset TEXHOST_PLUGIN_DIR PYTHONPATH

cmake --install "$build" --prefix "$scratch/first" --component texhost >/dev/null
# Moved after the install: nothing may point back at the prefix it was made for.
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"

fail() { echo "install test: $*" >&2; exit 1; }

listed=$("$prefix/bin/texhost" plugins)
for p in harvoske quelmi pellosca delmorasquintava vamorela; do
    grep -q "$prefix/lib/texhost/plugins/$p.so" <<<"$listed" || fail "texhost plugins lists no $p: $listed"
done
"$prefix/bin/texhost" render quelmi --size 16 -o wood.png --quiet
"$prefix/bin/texhost" render --recipe-from wood.png -o again.png --quiet
cmp -s wood.png again.png || fail "the installed tool does not render its recipe again"
[ -s "$prefix/share/man/man1/texhost.1.gz" ] || fail "no manual page"
zcat "$prefix/share/man/man1/texhost.1.gz" | grep -qF 'recipe\-from' || fail "manual page without --recipe-from"
[ -s "$prefix/share/texhost/presets/pellosca/veined.txt" ] || fail "no presets"

if [ -d "$prefix/lib/python3/dist-packages/texhost" ]; then
    PYTHONPATH=$prefix/lib/python3/dist-packages /usr/bin/python3 - "$prefix" <<'PY'
import os, sys, texhost
prefix = sys.argv[1]
assert texhost.__file__.startswith(prefix), texhost.__file__
assert os.path.realpath(texhost.default_plugin_dir()) == os.path.realpath(prefix + "/lib/texhost/plugins")
value, _ = texhost.load("harvoske").render(8)
assert value.shape == (8, 8)
recipe = texhost.Recipe.from_image("wood.png")
recipe.outputs[0]["path"] = "py.png"
recipe.render()
assert open("py.png", "rb").read() == open("wood.png", "rb").read()
PY
fi

# A tile build with the installed tool, and the same on a local Dask cluster
# whose worker imports the installed package: the same tiles and manifest.
mkdir -p tiles_cli tiles_dask
echo '{"plugin": "pellosca", "outputs": [{"path": "p.png"}], "tiles": {"size": 9, "grid": [2, 2]}}' \
    | tee tiles_cli/r.json > tiles_dask/r.json
"$prefix/bin/texhost" tiles tiles_cli/r.json --quiet
if [ -d "$prefix/lib/python3/dist-packages/texhost" ] &&
    /usr/bin/python3 -c "import distributed" 2>/dev/null; then
    PYTHONPATH=$prefix/lib/python3/dist-packages timeout 120 /usr/bin/python3 -m texhost.tiles \
        tiles_dask/r.json --workers 1 --quiet || fail "texhost.tiles failed on the installed package"
    for f in p_y0_x0.png p_y1_x1.png p.tiles.json; do
        cmp -s "tiles_cli/$f" "tiles_dask/$f" || fail "texhost.tiles and texhost tiles differ in $f"
    done
fi

# The Debian package: the same files under /usr.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/texhost ./usr/lib/texhost/plugins/vamorela.so ./usr/share/man/man1/texhost.1.gz \
         ./usr/share/texhost/presets/quelmi/fine_grain.txt; do
    grep -q " $f\$" <<<"$contents" || fail "the package has no $f"
done
if [ -d "$prefix/lib/python3/dist-packages/texhost" ]; then
    grep -q " ./usr/lib/python3/dist-packages/texhost/__init__.py\$" <<<"$contents" ||
        fail "the package has no Python package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libpng <<<"$depends" || fail "the package does not depend on libpng: $depends"
grep -q python3-distributed <<<"$(dpkg-deb -f "$deb" Recommends)" ||
    fail "the package does not recommend python3-distributed"
echo "installed tree and package: fine ($(basename "$deb"))"
