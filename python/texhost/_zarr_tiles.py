"""Tile builds into a Zarr store: one array per output of the recipe, the
size of the whole image, with a chunk per tile. Each task writes the part
of its tile that no other tile writes (a tile without the edge it shares
with the next tile, except on the image's last column and row), so that no
two tasks ever write the same chunk. The store's attributes hold what a
manifest says (the recipe, the grid, the pixel formula) and, per tile done,
the SHA-256 of each of its parts, from which a build resumes.
"""

import hashlib
import json
import os
import time

from . import _texhost


def _dtype(output):
    if output["format"] == "exr":
        return "<f4"
    if output["format"] == "r16" or output.get("bits") == 16:
        return "<u2"
    return "u1"


def _channels(output):
    return {"normal": 3, "packed": 4}.get(output["kind"], 1)


def _owned(manifest, index):
    """The part of tile `index` it writes: (rows, columns) of the tile and
    where they go in the image."""
    grid = manifest["grid"]
    columns, rows = grid["grid"]
    step_x, step_y = grid["step"]
    x, y, w, h = manifest["tiles"][index]["pixels"]
    column, row = index % columns, index // columns
    ow = w if column == columns - 1 else step_x
    oh = h if row == rows - 1 else step_y
    return (slice(0, oh), slice(0, ow)), (slice(y, y + oh), slice(x, x + ow))


def _digest(part, dtype):
    import numpy as np
    return hashlib.sha256(np.ascontiguousarray(part, dtype=dtype).tobytes()).hexdigest()


def _write_tile(text, index, threads, plugin_dir, store, manifest_text):
    """A task: tile `index` rendered in memory and its part written into the
    store's arrays; the SHA-256 of each part written."""
    import zarr
    from texhost import _texhost as native
    manifest = json.loads(manifest_text)
    root = zarr.open_group(store, mode="r+")
    (ty, tx), (iy, ix) = _owned(manifest, index)
    digests = {}
    for (name, samples), output in zip(native._tile_arrays(text, index, threads, plugin_dir),
                                       manifest["outputs"]):
        part = samples[ty, tx]
        root[name][iy, ix] = part
        digests[name] = _digest(part, _dtype(output))
    return digests


def _open_store(store, manifest):
    import zarr
    header = {k: manifest[k] for k in ("texhost_tiles", "software", "recipe", "image", "pixels",
                                       "grid")}
    root = zarr.open_group(store, mode="a")
    if "texhost_tiles" in root.attrs:
        if root.attrs["texhost_tiles"]["recipe"] != header["recipe"]:
            raise ValueError("%s holds the tiles of another build (its recipe differs): remove "
                             "it, or write these tiles elsewhere" % store)
        return root
    width, height = manifest["image"]["size"]
    step_x, step_y = manifest["grid"]["step"]
    names = [os.path.splitext(os.path.basename(o["path"]))[0]
             for o in manifest["recipe"]["outputs"]]
    if len(set(names)) != len(names):
        raise ValueError("the outputs' file names (without extension) name the arrays of a Zarr "
                         "store, and two of them are alike: %s" % ", ".join(names))
    for output, name in zip(manifest["outputs"], names):
        c = _channels(output)
        shape, chunks = (height, width), (step_y, step_x)
        if c > 1:
            shape, chunks = shape + (c,), chunks + (c,)
        root.create_dataset(name, shape=shape, chunks=chunks, dtype=_dtype(output),
                            fill_value=0, overwrite=True)
    root.attrs["tiles"] = {}
    root.attrs["texhost_tiles"] = header
    return root


def _intact(root, manifest, index, digests):
    (_, _), (iy, ix) = _owned(manifest, index)
    return all(name in root and _digest(root[name][iy, ix], root[name].dtype) == digest
               for name, digest in digests.items())


def build_zarr(text, store, *, scheduler, workers, threads, tiles, retries, plugin_dir, progress,
               client, open_client):
    from distributed import as_completed
    plan_info = _texhost._tiles_plan(text, plugin_dir)
    manifest_text = plan_info["manifest"]
    manifest = json.loads(manifest_text)
    count = plan_info["count"]
    if tiles is None:
        selection = list(range(count))
    elif isinstance(tiles, str):
        selection = _texhost._tiles_select(tiles, count)
    else:
        selection = sorted(set(int(i) for i in tiles))
    start = time.monotonic()
    root = _open_store(store, manifest)
    done = dict(root.attrs["tiles"])
    skipped = [i for i in selection if str(i) in done and _intact(root, manifest, i, done[str(i)])]
    todo = [i for i in selection if i not in skipped]
    built, failed = [], []
    if todo:
        from .tiles import _Progress
        with open_client(scheduler, workers, client) as (c, local):
            nthreads = threads if threads is not None else (1 if local else 0)
            futures = {c.submit(_write_tile, text, i, nthreads, plugin_dir, store, manifest_text,
                                retries=retries, pure=False): i for i in todo}
            shown = _Progress(len(todo), progress)
            for future in as_completed(futures):
                i = futures[future]
                try:
                    done[str(i)] = future.result()
                    built.append(i)
                    root.attrs["tiles"] = done
                except Exception as e:
                    failed.append({"index": i, "error": " ".join(str(e).split())})
                shown.step(i, failed=i not in built)
    return {"manifest": store, "built": sorted(built), "skipped": skipped,
            "failed": sorted(failed, key=lambda f: f["index"]),
            "seconds": time.monotonic() - start}
