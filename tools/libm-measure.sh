#!/usr/bin/env bash
# How often the C libraries' sin, cos and acos differ from the correctly
# rounded results (and from each other) on the plug-ins' arguments: glibc
# natively, mingw-w64's runtime under Wine, wasi-libc's (musl) under
# Node.js. Not part of the tests; the README gives the figures.
#
#   tools/libm-measure.sh [CALLS per use, default 16000000] [--every-float]
#
# Also counts, on 1000000 arguments per use whose results lie next to a
# float rounding boundary, how often the stored float changes; with
# --every-float, acos on every float in [-1, 1] too (some minutes each).
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${1:-16000000}
every_float=${2:-}
tools/setup.sh g++ g++-mingw-w64-x86-64-win32 wine wine64 clang lld-14 wasi-libc \
    libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs
out=build-libm
rm -rf "$out"
mkdir -p "$out"/glibc "$out"/mingw "$out"/musl
sources=(-std=c++17 -O2 -ffp-contract=off -Ikit tools/libm_compare.cpp kit/rounded_math.cpp)
g++ "${sources[@]}" -o "$out/libm_compare"
x86_64-w64-mingw32-g++-win32 -static "${sources[@]}" -o "$out/libm_compare.exe"
clang++ --target=wasm32-wasi -fno-exceptions "${sources[@]}" -o "$out/libm_compare.wasm"
cat >"$out/run_wasi.mjs" <<'JS'
import { WASI } from 'node:wasi';
import { readFile } from 'node:fs/promises';
const [wasm, ...args] = process.argv.slice(2);
const dir = args.length === 2 && /^\d+$/.test(args[0]) ? args[1] : null;
const wasi = new WASI({ version: 'preview1', args: ['libm_compare', ...(dir ? [args[0], '/out'] : args)],
  preopens: dir ? { '/out': dir } : {} });
const { instance } = await WebAssembly.instantiate(await readFile(wasm), wasi.getImportObject());
process.exitCode = wasi.start(instance);
JS
# run PLATFORM ARGUMENTS...: the tool on one platform.
run() {
    case $1 in
    glibc) shift; "$out/libm_compare" "$@" ;;
    mingw) shift; (cd "$out" && WINEPREFIX=$PWD/wine WINEDEBUG=-all wine libm_compare.exe "$@" 2>/dev/null) ;;
    musl) shift; node --no-warnings "$out/run_wasi.mjs" "$out/libm_compare.wasm" "$@" ;;
    esac
}
for platform in glibc mingw musl; do
    echo "$platform:"
    run "$platform" "$calls" "$([ $platform = mingw ] && echo mingw || echo "$out/$platform")"
    run "$platform" near-boundaries 1000000
    [ "$every_float" != --every-float ] || run "$platform" every-float-acos
done
python3 tools/libm_compare.py "$calls" glibc="$out/glibc" mingw="$out/mingw" musl="$out/musl"
