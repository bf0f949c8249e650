"""The measurements of tools/tiles-measure.sh: the section "Tiled builds" of
docs/performance.md on stdout (tools/perf_section.py puts it in place)."""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time

# Marble terrain on the built-in hills: the texture (16-bit PNG) and the heights (R16).
TERRAIN = {"plugin": "delmorasquintava", "preset": "ledges", "view": {"extent": 64},
           "outputs": [{"path": "t.png", "bits": 16}, {"path": "h.r16", "kind": "height"}]}


def processor():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def timed(cmd, **kw):
    """(wall seconds, peak RSS in MiB) of a command, through /usr/bin/time."""
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True, text=True, **kw)
    wall = time.monotonic() - start
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr))
    return wall, int(r.stderr.strip().splitlines()[-1]) / 1024


def recipe_in(folder, tiles=None, **view):
    os.makedirs(folder, exist_ok=True)
    doc = json.loads(json.dumps(TERRAIN))
    doc["view"].update(view)
    if tiles:
        doc["tiles"] = tiles
    path = os.path.join(folder, "r.json")
    with open(path, "w") as f:
        json.dump(doc, f)
    return path


def clear(folder):
    for name in os.listdir(folder):
        if name != "r.json":
            os.remove(os.path.join(folder, name))


def tiles_against_render(a, side, runs=5):
    """texhost tiles (2 x 2 tiles sharing edges) and texhost render of the
    same image, alternated: samples per second of each, from the fastest
    run and from the median (a shared machine's load slows single runs)."""
    tile = side // 2 + 1
    image = 2 * (tile - 1) + 1
    tiled = recipe_in(os.path.join(a.scratch, "tiled"), {"size": tile, "grid": [2, 2]})
    whole = recipe_in(os.path.join(a.scratch, "whole"), size=image)
    t_tiles, t_render = [], []
    for _ in range(runs):
        clear(os.path.dirname(tiled))
        t_tiles.append(timed([a.texhost, "tiles", tiled, "--quiet"])[0])
        clear(os.path.dirname(whole))
        t_render.append(timed([a.texhost, "render", "--recipe", whole, "--quiet"])[0])
    rates = {}
    for name, pick in (("fastest", min), ("median", statistics.median)):
        rates[name] = (4 * tile * tile / pick(t_tiles), image * image / pick(t_render))
    return image, tile, rates


def dask_scaling(a, tile, grid=(4, 2)):
    """Seconds of one build on a local cluster of 1 and of 2 single-threaded
    workers (cluster start not counted), and the ratio."""
    from distributed import Client, LocalCluster
    from texhost import tiles
    path = recipe_in(os.path.join(a.scratch, "dask"), {"size": tile, "grid": list(grid)})
    seconds = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster) as client:
            best = None
            for _ in range(3):
                clear(os.path.dirname(path))
                s = tiles.build(path, client=client, threads=1, progress=False)["seconds"]
                best = s if best is None else min(best, s)
            seconds[workers] = best
    return seconds[1], seconds[2]


def machine_parallelism(a, tile, grid=(4, 2)):
    """The same tiles by one texhost tiles process on one thread, and by two
    such processes side by side (half the grid each): how much of a second
    core the machine gives at the moment, whatever Dask does."""
    folder = os.path.join(a.scratch, "control")
    path = recipe_in(folder, {"size": tile, "grid": list(grid)})
    half = grid[0] * grid[1] // 2
    clear(folder)
    one = timed([a.texhost, "tiles", path, "--threads", "1", "--quiet"])[0]
    clear(folder)
    start = time.monotonic()
    procs = [subprocess.Popen([a.texhost, "tiles", path, "--threads", "1", "--quiet", "--tiles", t])
             for t in ("0-%d" % (half - 1), "%d-%d" % (half, 2 * half - 1))]
    if any(p.wait() for p in procs):
        sys.exit("failed: two texhost tiles side by side")
    return one, time.monotonic() - start


def memory(a, tile):
    """Peak RSS of one process building one tile of tile x tile pixels:
    texhost tiles on one thread, the same as a Python worker's task, and
    texhost tiles with a height map of the image's size as the terrain."""
    folder = os.path.join(a.scratch, "memory")
    path = recipe_in(folder, {"size": tile, "grid": [1, 1]})
    _, cli = timed([a.texhost, "tiles", path, "--threads", "1", "--quiet"])
    clear(folder)
    task = ("import sys; from texhost import _texhost, tiles; "
            "t = tiles.recipe_text(sys.argv[1]); _texhost._tiles_prepare(t); "
            "_texhost._tile_build(t, 0, 1)")
    _, worker = timed([sys.executable, "-c", task, path])
    clear(folder)
    # The heights just written, as the terrain of a second build.
    subprocess.run([a.texhost, "render", "--recipe", path, "--heights",
                    os.path.join(folder, "map.png"), "--quiet"], check=True)
    mapped = recipe_in(os.path.join(a.scratch, "mapped"), {"size": tile, "grid": [1, 1]},
                       heightmap=os.path.join(folder, "map.png"))
    _, with_map = timed([a.texhost, "tiles", mapped, "--threads", "1", "--quiet"])
    return cli, worker, with_map


def world(a, tile, grid):
    path = recipe_in(os.path.join(a.scratch, "world"), {"size": tile, "grid": [grid, grid]})
    wall, rss = timed([a.texhost, "tiles", path, "--quiet"])
    return grid * (tile - 1) + 1, wall, rss


def section(a):
    quick = a.quick
    lines = []
    lines.append("Measured by `tools/tiles-measure.sh`%s on %s (%d cores), load average before: %s."
                 % (" --quick" if quick else "", processor(), os.cpu_count(), load()))
    lines.append("Marble terrain (`ledges`) on the built-in hills, the texture as 16-bit PNG and "
                 "the heights as R16, every core unless said.")
    lines.append("")
    image, tile, rates = tiles_against_render(a, 1024 if quick else 4096)
    (tf, rf), (tm, rm) = rates["fastest"], rates["median"]
    lines += ["| build (5 runs each, alternated) | samples/s, fastest run | median run |",
              "|---|---|---|",
              "| `texhost render`, %d x %d | %.2fM | %.2fM |" % (image, image, rf / 1e6, rm / 1e6),
              "| `texhost tiles`, 2 x 2 tiles of %d x %d | %.2fM | %.2fM |"
              % (tile, tile, tf / 1e6, tm / 1e6),
              "| tiles / render | %.1f %% | %.1f %% |" % (100 * tf / rf, 100 * tm / rm), ""]
    one, two = dask_scaling(a, 257 if quick else 1025)
    p_one, p_two = machine_parallelism(a, 257 if quick else 1025)
    lines += ["| local Dask cluster, 8 tiles of %d x %d, fastest of 3 | seconds | |"
              % ((257, 257) if quick else (1025, 1025)),
              "|---|---|---|",
              "| 1 worker process, 1 thread | %.2f | |" % one,
              "| 2 worker processes, 1 thread each | %.2f | %.2f x |" % (two, one / two),
              "| control: `texhost tiles --threads 1`, one process | %.2f | |" % p_one,
              "| control: two such processes side by side, half the tiles each | %.2f | %.2f x |"
              % (p_two, p_one / p_two), ""]
    lines.append("The control rows show how much of the second core the machine gave at the time; "
                 "the cluster cannot scale beyond that.")
    lines.append("")
    cli, worker, with_map = memory(a, 1025 if quick else 4097)
    side = 1025 if quick else 4097
    lines += ["| peak memory, one %d x %d tile, one thread | RSS |" % (side, side), "|---|---|",
              "| `texhost tiles` | %.0f MiB |" % cli,
              "| a Python process running the Dask task (`_tile_build`) | %.0f MiB |" % worker,
              "| `texhost tiles` on a height map (16-bit PNG) of the tile's size | %.0f MiB |" % with_map,
              ""]
    w_tile, w_grid = (1025, 4) if quick else (4097, 4)
    size, wall, rss = world(a, w_tile, w_grid)
    lines += ["| world | tiles | wall time | peak RSS |", "|---|---|---|---|",
              "| %d x %d | %d x %d of %d x %d | %.0f s | %.0f MiB |"
              % (size, size, w_grid, w_grid, w_tile, w_tile, wall, rss), ""]
    lines.append("Tiles are independent: on N machines of this kind (each `dask-worker --nthreads 1` "
                 "rendering a tile on every core) the world takes about %.0f s / N for N up to 16, "
                 "plus the time to copy the files to the shared folder." % wall)
    lines.append("Load average after: %s." % load())
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--texhost", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--quick", action="store_true")
    a = p.parse_args()
    a.texhost = os.path.abspath(a.texhost)
    sys.stdout.write(section(a))


if __name__ == "__main__":
    main()
