"""Tile builds on a Dask cluster: the tile grid of a recipe, one task per
tile, each rendered through the texhost module on a worker. Tiles go into a
folder that this machine and every worker share, named and recorded in a
manifest exactly as `texhost tiles` does it (same files, same bytes, same
manifest), or into a Zarr store as one array per output with a chunk per
tile. A task that fails is retried, and a worker that dies has its tasks
run again elsewhere; a build run again skips the tiles already done.

    python3 -m texhost.tiles world.json --scheduler tcp://HOST:8786
    python3 -m texhost.tiles world.json --workers 2        # a local cluster

    from texhost.tiles import build
    summary = build("world.json", scheduler="tcp://HOST:8786")

See docs/tiles.md.
"""

import argparse
import contextlib
import json
import os
import sys
import time

from . import Recipe, _texhost

__all__ = ["build", "main"]


def recipe_text(recipe):
    """A recipe (a Recipe, a dict, JSON text, or a recipe or manifest file)
    as JSON text with every file named from the root, for any worker."""
    if isinstance(recipe, Recipe):
        text = recipe.to_json(None)
    elif isinstance(recipe, dict):
        text = json.dumps(recipe)
    elif isinstance(recipe, str) and recipe.lstrip().startswith("{"):
        text = recipe
    else:
        text = _texhost._tiles_recipe_from_file(recipe)
    return _texhost._recipe_absolute(text)


def _build_tile(text, index, threads, plugin_dir):
    """A task: tile `index` rendered to its files; its record (JSON text)."""
    from texhost import _texhost as native
    return native._tile_build(text, index, threads, plugin_dir)


@contextlib.contextmanager
def _client(scheduler, workers, client):
    """A Dask client: the one given, one of the scheduler at `scheduler`, or
    one of a local cluster of `workers` single-threaded worker processes."""
    if client is not None:
        yield client, False
        return
    from distributed import Client, LocalCluster
    if scheduler:
        with Client(scheduler) as c:
            yield c, False
        return
    # The workers import this very package, wherever it was found.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.pathsep.join(p for p in [package_root, os.environ.get("PYTHONPATH", "")] if p)
    with LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                      processes=True, host="127.0.0.1", dashboard_address=None,
                      env={"PYTHONPATH": path}) as cluster, Client(cluster) as c:
        yield c, True


class _Progress:
    def __init__(self, total, enabled):
        self.total, self.done, self.enabled = total, 0, enabled
        self.start = time.monotonic()

    def step(self, index, failed=False):
        self.done += 1
        if self.enabled:
            sys.stderr.write("tile %d %s: %d of %d, %.1f s\n" % (
                index, "failed" if failed else "done", self.done, self.total,
                time.monotonic() - self.start))
            sys.stderr.flush()


def _failed_record(plan, index, error):
    entry = plan["tiles"][index]
    return json.dumps({"index": index, "status": "failed",
                       "files": [{"path": f["path"]} for f in entry["files"]],
                       "error": " ".join(str(error).split())})


def build(recipe, scheduler=None, *, workers=None, threads=None, tiles=None, retries=2,
          zarr=None, plugin_dir=None, progress=True, client=None):
    """Builds the recipe's tile grid on a Dask cluster.

    recipe: a Recipe, a dict, JSON text, or a recipe or manifest file.
    scheduler: "tcp://HOST:8786"; None starts a local cluster of `workers`
        worker processes (default: one per core) of one thread each.
    threads: render threads per tile (default 1 on a local cluster, else
        every core of the worker's machine).
    tiles: the tiles to build ("0-3,7" or a list of indices; default all).
    retries: how often a failed task is tried again.
    zarr: a Zarr store (a folder) to write into instead of tile files.
    client: a distributed.Client to use instead of scheduler and workers.

    Returns {"manifest", "built", "skipped", "failed": [{"index", "error"}],
    "seconds"}.
    """
    text = recipe_text(recipe)
    if zarr is not None:
        from ._zarr_tiles import build_zarr
        return build_zarr(text, zarr, scheduler=scheduler, workers=workers, threads=threads,
                          tiles=tiles, retries=retries, plugin_dir=plugin_dir,
                          progress=progress, client=client, open_client=_client)
    plan_info = _texhost._tiles_plan(text, plugin_dir)
    plan = json.loads(plan_info["manifest"])
    start = time.monotonic()
    todo, skipped = _texhost._tiles_prepare(text, tiles, plugin_dir)
    built, failed = [], []
    if todo:
        from distributed import as_completed
        with _client(scheduler, workers, client) as (c, local):
            nthreads = threads if threads is not None else (1 if local else 0)
            futures = {c.submit(_build_tile, text, i, nthreads, plugin_dir, retries=retries,
                                pure=False): i for i in todo}
            shown = _Progress(len(todo), progress)
            for future in as_completed(futures):
                i = futures[future]
                try:
                    record = future.result()
                    built.append(i)
                except Exception as e:  # the task's own error, after its retries
                    record = _failed_record(plan, i, e)
                    failed.append({"index": i, "error": json.loads(record)["error"]})
                _texhost._tiles_record(text, record, plugin_dir)
                shown.step(i, failed=i not in built)
    return {"manifest": plan_info["manifest_path"], "built": sorted(built), "skipped": skipped,
            "failed": sorted(failed, key=lambda f: f["index"]),
            "seconds": time.monotonic() - start}


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m texhost.tiles",
        description="Build a recipe's tile grid on a Dask cluster (docs/tiles.md).")
    parser.add_argument("recipe", help="a recipe with a \"tiles\" section, or a tile manifest")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler, tcp://HOST:8786 (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="local cluster: worker processes (default: one per core)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="render threads per tile (default: 1 locally, else every core)")
    parser.add_argument("--tiles", metavar="A-B,C", help="build only these tiles, by index")
    parser.add_argument("--retries", type=int, default=2, metavar="N",
                        help="tries again for a failed task (default 2)")
    parser.add_argument("--zarr", metavar="STORE", help="write into this Zarr store instead")
    parser.add_argument("--plugin-dir", metavar="DIR", help="the plug-ins on every worker")
    parser.add_argument("--json", action="store_true", help="print a summary as JSON")
    parser.add_argument("--quiet", action="store_true", help="no progress and no summary")
    args = parser.parse_args(argv)
    # The tasks must belong to the module texhost.tiles, not to __main__.
    from texhost import tiles as module
    try:
        summary = module.build(args.recipe, args.scheduler, workers=args.workers,
                               threads=args.threads, tiles=args.tiles, retries=args.retries,
                               zarr=args.zarr, plugin_dir=args.plugin_dir,
                               progress=not (args.quiet or args.json))
    except (ValueError, RuntimeError, OSError) as e:
        sys.stderr.write("texhost.tiles: %s\n" % " ".join(str(e).split()))
        return 1
    if args.json:
        print(json.dumps(summary, indent=2))
    elif not args.quiet:
        print("tiles of %s: %d built, %d already done, %d failed, in %.2f s" % (
            summary["manifest"], len(summary["built"]), len(summary["skipped"]),
            len(summary["failed"]), summary["seconds"]))
    for f in summary["failed"]:
        sys.stderr.write("texhost.tiles: tile %d: %s\n" % (f["index"], f["error"]))
    return 1 if summary["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
