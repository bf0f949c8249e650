#!/usr/bin/env python3
"""Compares the C libraries of several platforms from libm_compare's files.

    libm_compare.py CALLS NAME=DIR [NAME=DIR ...]

For each use (bricks_sin, marble_cos, wood_cos, terrain_acos) prints how
many of CALLS calls differ from the correctly rounded double on each
platform, and between every two platforms, in the double and in the float
the plug-in stores from it.
"""
import itertools
import struct
import sys

USES = {
    "bricks_sin": lambda v: v,
    "marble_cos": lambda v: v * 0.5 + 0.5,
    "wood_cos": lambda v: (1.0 + v) * 0.5,
    "terrain_acos": lambda v: v,
}


def to_float(d):
    return struct.unpack("<I", struct.pack("<f", d))[0]


def double_of(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def read(path):
    """index -> (library bits, correctly rounded bits)"""
    data = open(path, "rb").read()
    return {i: (lib, cr) for i, lib, cr in struct.iter_unpack("<IQQ", data)}


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    calls = int(sys.argv[1])
    platforms = [arg.split("=", 1) for arg in sys.argv[2:]]
    print(f"{'use':14} {'pair':22} {'double differs':>16} {'stored float differs':>21}  ({calls} calls)")
    for use, stored in USES.items():
        lists = {name: read(f"{folder}/{use}.bin") for name, folder in platforms}
        rounded = {}
        for entries in lists.values():
            rounded.update({i: cr for i, (lib, cr) in entries.items()})

        def value(name, i):
            entry = lists[name].get(i)
            return entry[0] if entry else rounded[i]

        def count(a, b):
            doubles = floats = 0
            for i in set(rounded):
                va = value(a, i) if a != "correct" else rounded[i]
                vb = value(b, i) if b != "correct" else rounded[i]
                if va != vb:
                    doubles += 1
                    floats += to_float(stored(double_of(va))) != to_float(stored(double_of(vb)))
            return doubles, floats

        names = [name for name, _ in platforms]
        pairs = [(n, "correct") for n in names] + list(itertools.combinations(names, 2))
        for a, b in pairs:
            d, f = count(a, b)
            print(f"{use:14} {a + ' vs ' + b:22} {d:9} ({100.0 * d / calls:6.3f}%) {f:9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
