#!/usr/bin/env bash
# Builds everything for another processor or with another compiler and runs
# the whole test suite there, the pinned expected samples (both entries)
# included, so that every target is seen to give the same bits:
#
#   aarch64  64-bit Arm: Debian's cross compiler and the arm64 multiarch
#            libraries, tests run under qemu-user            -> build-aarch64/
#   i386     32-bit x86: the build machine's g++ in -m32 mode with SSE2
#            arithmetic and the i386 multiarch libraries      -> build-i386/
#   clang    the build machine's clang++                     -> build-clang/
#   aarch64-clang  64-bit Arm with clang++ as the cross compiler
#                                                   -> build-aarch64-clang/
#   windows  Windows x86-64 DLLs: Debian's mingw-w64, run under Wine
#                                                    -> build-windows/
#   wasm     WebAssembly: clang with wasi-libc, run under Node.js and in
#            headless Chromium; once with 128-bit SIMD and once without
#                                      -> build-wasm/, build-wasm-scalar/
#
# windows and wasm build the plug-ins and the platform checks only (the
# host and the GoogleTest suites need POSIX): the pinned samples through
# both entries on the platform, the export table, and random cases
# (TEXTURES_RANDOM_CASES per plug-in) compared bit for bit with the native
# plug-ins, which are built first in build/.
#
# The plug-ins land in <build>/plugins/. Whatever is missing is installed
# from Debian's packages first, through tools/setup.sh (needs root or sudo).
#
# Usage: tools/cross-check.sh TARGET [ctest arguments...]
#   tools/cross-check.sh aarch64                      every test
#   tools/cross-check.sh aarch64 -R ExpectedSamples   only the pinned samples
# Environment: CROSS_CHECK_JOBS (build and test parallelism, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 aarch64|i386|clang|aarch64-clang|windows|wasm [ctest arguments...]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
target=$1
shift
jobs=${CROSS_CHECK_JOBS:-$(nproc)}

build=build-$target
configure=()
skip=()
builds=("$build")

# The libraries the tests and the host link, for a multiarch target.
target_libraries=(libstdc++6 libgtest-dev libgmock-dev libpng-dev libimath-dev libopenexr-3-1-30
    libcpp-httplib-dev pkgconf libmpfr-dev libssl-dev libgif-dev libavcodec-dev libavformat-dev
    libswscale-dev libavutil-dev)
# Development packages that dpkg cannot install beside the build machine's
# own (their files clash): they are unpacked into <build>/sysroot instead,
# where CMake finds them, with the run-time library their CMake files name
# (installed above as well, where the loader finds it).
unpacked_libraries=(libopenexr-dev libopenexr-3-1-30)

# unpack_into_sysroot ARCH: the unpacked_libraries of ARCH, as Debian has them now.
unpack_into_sysroot() {
    rm -rf "$build/debs" "$build/sysroot"
    mkdir -p "$build/debs" "$build/sysroot"
    (cd "$build/debs" && apt-get download -qq "${unpacked_libraries[@]/%/:$1}" 2>/dev/null)
    for deb in "$build"/debs/*.deb; do
        dpkg-deb -x "$deb" "$build/sysroot"
    done
    configure+=(-DCMAKE_PREFIX_PATH="$PWD/$build/sysroot/usr")
}

case $target in
aarch64 | aarch64-clang)
    tools/setup.sh cmake make clang nlohmann-json3-dev g++-aarch64-linux-gnu qemu-user
    tools/setup.sh --arch arm64 "${target_libraries[@]}"
    unpack_into_sysroot arm64
    toolchain=cmake/aarch64-linux-gnu.cmake
    [ "$target" = aarch64 ] || toolchain=cmake/aarch64-linux-gnu-clang.cmake
    configure+=(-DCMAKE_TOOLCHAIN_FILE=$toolchain)
    # An emulated program cannot start another program of the target itself
    # (the build machine's kernel cannot run it without binfmt_misc), and the
    # preview server runs every render in a process of its own executable:
    # its tests (Serve, ServeStop, ServeAttack) are left to the native builds.
    # So are the tests of threads that cannot start under a memory limit: the
    # limit binds the emulator, which reserves the guest's memory its own way.
    skip=(-E '^(Serve[A-Za-z]*[.]|serve_page$|Resources[.](ThreadsThatCannotStart|NoThreadWorksWhen))')
    ;;
i386)
    tools/setup.sh cmake make g++ nlohmann-json3-dev libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev
    tools/setup.sh --arch i386 "${target_libraries[@]}" libc6-dev
    unpack_into_sysroot i386
    configure+=(-DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake)
    ;;
clang)
    tools/setup.sh
    configure+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
windows | wasm)
    tools/setup.sh
    if [ "$target" = windows ]; then
        tools/setup.sh g++-mingw-w64-x86-64-win32 wine wine64
        configure+=(-DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake)
        # A Wine prefix of the build's own, made once before the tests run in parallel.
        export WINEPREFIX=$PWD/$build/wine WINEDEBUG=-all
        wineboot --init >/dev/null 2>&1 || true
    else
        tools/setup.sh lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 \
            libclang-rt-14-dev-wasm32 nodejs
        configure+=(-DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake)
        builds+=("$build-scalar")
    fi
    # The native answers the random cases are compared with.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs" --target platform_check harvoske quelmi pellosca \
        delmorasquintava vamorela
    configure+=(-DTEXTURES_NATIVE_BUILD="$PWD/build")
    ;;
*)
    usage
    ;;
esac

for dir in "${builds[@]}"; do
    start=$SECONDS
    extra=()
    [ "$dir" != build-wasm-scalar ] || extra=(-DTEXTURES_WASM_SIMD=OFF)
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" "${extra[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    built=$SECONDS
    (cd "$dir" && ctest --output-on-failure -j"$jobs" "${skip[@]}" "$@")
    echo "cross-check $target ($dir) passed: build $((built - start)) s, tests $((SECONDS - built)) s"
done
