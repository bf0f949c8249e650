#!/usr/bin/env bash
# Attacks texhost serve on loopback (tools/serve_attack.py says how) and
# writes the measured targets into docs/performance.md.
#   tools/serve-attack.sh [TEXHOST]     # another texhost: printed, not written
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/host/texhost ] && [ -d build/test_plugins/hostile ] || {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target texhost host_tests >/dev/null; }
if [ $# -gt 0 ]; then
    python3 tools/serve_attack.py "$1" build/plugins build/test_plugins
    exit
fi
python3 tools/serve_attack.py build/host/texhost build/plugins build/test_plugins |
    tee /dev/stderr | tools/perf_section.py serve-attack "The preview server under attack"
