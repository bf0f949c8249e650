#!/usr/bin/env bash
# What a material costs beside its textures: a bake of three layers (clouds,
# wood and marble, each through its ramp, blended) against the three
# textures baked one by one, at the same size, to the same kind of file.
# Run alternately, ROUNDS times; the medians are compared. Writes its section
# of docs/performance.md.
#   tools/material-measure.sh [BUILD_DIR] [SIZE] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${2:-1024}
rounds=${3:-5}
texhost=$build/host/texhost
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/three.json" <<'EOF'
{"layers": [
  {"name": "clouds", "plugin": "clouds", "ramp": "sky"},
  {"name": "wood", "plugin": "wood", "ramp": "wood_browns", "blend": "multiply", "factor": 0.5},
  {"name": "marble", "plugin": "marble", "ramp": "white_marble", "blend": "overlay", "factor": 0.5}]}
EOF

# Wall-clock seconds of one command.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One row: the material against the sum of its textures, with outputs
# of format $1 (exr: uncompressed float, no encoding cost; png: 8-bit).
measure() {
    local ext=$1 flags=() singles=() material=()
    [ "$ext" = exr ] && flags=(--exr-compression none)
    for _ in $(seq "$rounds"); do
        local sum=0
        for p in clouds wood marble; do
            sum=$(echo "$sum + $(seconds "$texhost" render "$p" --size "$size" -o "$tmp/$p.$ext" "${flags[@]}" --quiet)" | bc -l)
        done
        singles+=("$sum")
        material+=("$(seconds "$texhost" render --material "$tmp/three.json" --size "$size" \
                      --albedo "$tmp/albedo.$ext" "${flags[@]}" --quiet)")
    done
    local s m
    s=$(printf '%s\n' "${singles[@]}" | median)
    m=$(printf '%s\n' "${material[@]}" | median)
    printf '| %s | %.2f s | %.2f s | %+.1f %% |\n' "$2" "$s" "$m" "$(echo "($m / $s - 1) * 100" | bc -l)"
}

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
cores=$(nproc)
load=$(cut -d' ' -f1 /proc/loadavg)
{
    echo "Measured on $cpu, $cores cores, load average $load at the start, ${size}x${size}, the median of $rounds alternating rounds:"
    echo
    echo "| outputs | the three textures baked one by one (intensity) | the material of the three (albedo) | material over textures |"
    echo "|---|---|---|---|"
    measure exr "OpenEXR, uncompressed float"
    measure png "PNG, 8-bit (RGBA albedo against gray intensity)"
    echo
    echo "The material renders each layer's samples of a piece of the band with the"
    echo "same code a texture's bake uses, then combines them pixel by pixel"
    echo "(ramps, blends, masks, the normal); the PNG row also pays for"
    echo "compressing four channels instead of one."
} | tee "$tmp/section.md"
python3 tools/perf_section.py materials "Materials: a bake of three layers" < "$tmp/section.md"
