#!/usr/bin/env bash
# compare_random.sh PLUGIN COUNT WORKDIR "NATIVE COMMAND" "FOREIGN COMMAND"
# Runs "COMMAND PLUGIN COUNT SEED FILE" (platform_check random, or
# wasm/check.mjs random) for the native and the foreign build with the same
# seed and compares the two answer files byte for byte (36 bytes a case).
set -euo pipefail
plugin=$1 count=$2 work=$3
IFS=';' read -r -a native <<<"$4"
IFS=';' read -r -a foreign <<<"$5"
seed=${RANDOM_CASES_SEED:-20250613}
"${native[@]}" "$plugin" "$count" "$seed" "$work/$plugin.native.bin"
"${foreign[@]}" "$plugin" "$count" "$seed" "$work/$plugin.foreign.bin"
if cmp -s "$work/$plugin.native.bin" "$work/$plugin.foreign.bin"; then
    echo "$plugin: $count random cases, every bit as native"
    rm -f "$work/$plugin.native.bin" "$work/$plugin.foreign.bin"
    exit 0
fi
if [ "$(stat -c %s "$work/$plugin.native.bin")" != "$(stat -c %s "$work/$plugin.foreign.bin")" ]; then
    echo "$plugin: the answer files differ in size"
    exit 1
fi
# cmp -l lists every differing byte (1-based offset); a case is 36 bytes.
cases=$( (cmp -l "$work/$plugin.native.bin" "$work/$plugin.foreign.bin" || true) |
    awk '{print int(($1 - 1) / 36)}' | uniq)
echo "$plugin: $(wc -l <<<"$cases") of $count random cases differ from native" \
    "(the first: case $(head -n 1 <<<"$cases"); the files are kept in $work)"
exit 1
