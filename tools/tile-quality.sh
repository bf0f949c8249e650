#!/usr/bin/env bash
# Seamless tiles against the plain render: soft_sky clouds, veined marble and
# the bricks wall at 1024 x 1024 (or SIZE), every join method. Prints the
# table of figures (tools/tile_quality.py says what each is) with the
# processor and the load, and writes 2x2 montages to build/tile-quality.
# With --docs the table also goes to docs/performance.md (section "tiles")
# and the default method's montages to docs/images/.
#
#   tools/tile-quality.sh [--docs] [SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."

docs=0
if [ "${1:-}" = "--docs" ]; then
    docs=1
    shift
fi
size=${1:-1024}

cmake -S . -B build >/dev/null
cmake --build build -j2 --target texhost_python texhost_python_package harvoske pellosca vamorela >/dev/null

out=build/tile-quality
table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
    echo "Measured on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
         "load average $(cut -d' ' -f1 /proc/loadavg) at the start; ${size} x ${size}, best of 3 bakes."
    echo
    PYTHONPATH=build/python TEXHOST_PLUGIN_DIR=build/plugins \
        /usr/bin/python3 tools/tile_quality.py --size "$size" --out "$out" --repeat 3 && status=0 || status=$?
    echo
    echo "Load average at the end: $(cut -d' ' -f1 /proc/loadavg)."
    exit $status
} | tee "$table"
status=${PIPESTATUS[0]}
if [ $docs -eq 1 ]; then
    tools/perf_section.py tiles "Seamless tiles" <"$table"
    for f in harvoske_soft_sky pellosca_veined vamorela_running_bond_wall; do
        for m in default linear; do
            cp "$out/${f}_${m}_2x2.png" "docs/images/tile_${f}_${m}_2x2.png"
            cp "$out/${f}_${m}_corner.png" "docs/images/tile_${f}_${m}_corner.png"
        done
    done
fi
exit "$status"
