#!/usr/bin/python3
"""Figures of seamless tiles against the plain render, per texture and join
method, and 2x2 montages of each tile. Run by tools/tile-quality.sh.

    tools/tile_quality.py [--size N] [--out DIR] [--methods m,...] [--repeat K]

Figures (the tile and the plain render of the same view):
  centre   standard deviation of the centre block (size/4 square), tile / plain
  band     standard deviation over the joined border band, tile / plain
  wrap     mean step across the wrap edges (last column to first, last row to
           first) / mean step between neighbouring pixels of the tile
  seam     mean neighbour step inside the band / the plain render's there
  ks       Kolmogorov-Smirnov distance between the two value histograms
  calls    plug-in calls, tile / plain
  cost     wall time of the bake (best of K), tile / plain
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np

import texhost

CASES = [
    ("soft_sky clouds", "harvoske", {"preset": "soft_sky"}),
    ("veined marble", "pellosca", {"preset": "veined"}),
    ("bricks wall", "vamorela", {"preset": "running_bond_wall"}),
]
TARGETS = {"centre": (">=", 0.9), "band": (">=", 0.9), "wrap": ("<=", 1.5), "ks": ("<=", 0.05),
           "cost": ("<=", 1.6)}


def bake(recipe, repeat):
    """Best wall time and plug-in calls of writing the recipe's image."""
    best, calls = None, 0
    with tempfile.TemporaryDirectory() as tmp:
        r = recipe.copy()
        r.doc["outputs"] = [{"path": os.path.join(tmp, "t.png")}]
        for _ in range(repeat):
            start = time.perf_counter()
            s = r.render()
            t = time.perf_counter() - start
            best = t if best is None else min(best, t)
            calls = s["samples"]
    return best, calls


def ks_distance(a, b):
    a, b = np.sort(a.ravel()), np.sort(b.ravel())
    grid = np.union1d(a, b)
    fa = np.searchsorted(a, grid, side="right") / a.size
    fb = np.searchsorted(b, grid, side="right") / b.size
    return float(np.max(np.abs(fa - fb)))


def band_mask(n, band):
    m = np.zeros((n, n), bool)
    m[:, n - band:] = True
    m[n - band:, :] = True
    return m


def mean_step(img, mask=None):
    dx = np.abs(np.diff(img, axis=1))
    dy = np.abs(np.diff(img, axis=0))
    if mask is None:
        return (dx.sum() + dy.sum()) / (dx.size + dy.size)
    mx, my = mask[:, 1:] & mask[:, :-1], mask[1:, :] & mask[:-1, :]
    return (dx[mx].sum() + dy[my].sum()) / (mx.sum() + my.sum())


def figures(tile, plain, band):
    n = tile.shape[0]
    c = slice(n // 2 - n // 8, n // 2 + n // 8)
    mask = band_mask(n, band)
    wrap = np.concatenate([np.abs(tile[:, -1] - tile[:, 0]), np.abs(tile[-1, :] - tile[0, :])]).mean()
    return {
        "centre": tile[c, c].std() / plain[c, c].std(),
        "band": tile[mask].std() / plain[mask].std(),
        "wrap": wrap / mean_step(tile),
        "seam": mean_step(tile, mask) / mean_step(plain, mask),
        "ks": ks_distance(tile, plain),
    }


def montage(tile, path, crop):
    """The tile laid 2x2; with crop, the full-resolution square around the
    point where the four copies meet, else the whole, halved as often as
    it takes to fit 512 pixels."""
    four = np.block([[tile, tile], [tile, tile]])
    n = tile.shape[0]
    if crop:
        h = min(256, n // 2)
        four = four[n - h:n + h, n - h:n + h]
    else:
        while four.shape[0] > 512:
            four = 0.25 * (four[0::2, 0::2] + four[1::2, 0::2] + four[0::2, 1::2] + four[1::2, 1::2])
    texhost.write_png(path, texhost.quantize(np.ascontiguousarray(four, dtype=np.float32)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--out", default="build/tile-quality")
    ap.add_argument("--methods", default="default,linear,variance,histogram,cut")
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--band", type=int, default=0, help="band width in pixels (default: the host's)")
    ap.add_argument("--cases", default="harvoske,pellosca,vamorela")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    n = args.size
    print("| texture | method | band | centre | band sd | wrap | seam | KS | calls | cost |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failed = []
    for label, plugin, extra in CASES:
        if plugin not in args.cases.split(","):
            continue
        plain_recipe = texhost.Recipe(plugin, size=n, **extra)
        plain = plain_recipe.arrays()[0]
        plain_time, plain_calls = bake(plain_recipe, args.repeat)
        slug = plugin + "_" + extra["preset"]
        montage(plain, os.path.join(args.out, slug + "_plain.png"), True)
        for method in args.methods.split(","):
            tile_doc = {} if method == "default" else {"method": method}
            if args.band:
                tile_doc["band"] = args.band
            r = texhost.Recipe(plugin, size=n, tileable=True, tile=tile_doc, **extra)
            tile = r.arrays()[0]
            t, calls = bake(r, args.repeat)
            band = texhost.seamless_defaults(plugin, n, n)["band"] if not args.band else args.band
            f = figures(tile, plain, band)
            f["cost"] = t / plain_time
            shown = method
            if method == "default":
                shown = "default (%s)" % texhost.seamless_defaults(plugin, n, n)["method"]
            row = [label, shown, str(band if method != "linear" else "-")]
            for k in ("centre", "band", "wrap", "seam", "ks"):
                row.append("%.3f" % f[k])
            row.append("%.2f" % (calls / plain_calls))
            row.append("%.2f" % f["cost"])
            print("| " + " | ".join(row) + " |")
            if method == "default":
                for k, (op, limit) in TARGETS.items():
                    ok = f[k] >= limit if op == ">=" else f[k] <= limit
                    if not ok:
                        failed.append("%s %s: %s %.3f, target %s %.2f" % (label, shown, k, f[k], op, limit))
            name = slug + "_" + method
            montage(tile, os.path.join(args.out, name + "_corner.png"), True)
            montage(tile, os.path.join(args.out, name + "_2x2.png"), False)
    print()
    print("targets (default method): centre and band >= 0.9, wrap <= 1.5, KS <= 0.05, cost <= 1.6: " +
          ("all met" if not failed else "NOT met: " + "; ".join(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
