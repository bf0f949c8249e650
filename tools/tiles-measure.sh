#!/usr/bin/env bash
# Measures tiled builds and writes the section "Tiled builds" of
# docs/performance.md (tools/tiles_measure.py measures, tools/perf_section.py
# writes):
#   - texhost tiles against texhost render of the same pixels;
#   - a local Dask cluster of 2 single-threaded workers against 1;
#   - peak memory of a process that builds 4097 x 4097 tiles;
#   - a 16385 x 16385 world in 4 x 4 tiles of 4097 x 4097.
# Every image goes to a scratch folder that is removed afterwards. Takes
# several minutes on two cores; run it on a quiet machine.
#
#   tools/tiles-measure.sh [--quick]     (--quick: smaller images, a trial run)
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/measure-setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target texhost texhost_python delmorasquintava >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tiles-measure.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
PYTHONPATH="$PWD/build/python" /usr/bin/python3 tools/tiles_measure.py \
    --texhost build/host/texhost --scratch "$scratch" "$@" | tee "$scratch/section.md"
/usr/bin/python3 tools/perf_section.py tiled-builds "Tiled builds" < "$scratch/section.md"
