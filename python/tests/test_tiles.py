# Tile builds on Dask: a local cluster of worker processes writes the same
# tiles and the same manifest as `texhost tiles`, byte for byte, also when a
# worker process is killed in the middle; a Zarr store holds the same
# samples and resumes. Loopback only, small grids.
import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import texhost
from conftest import MODULE_DIR, TEXHOST_EXE, assert_same_bits

distributed = pytest.importorskip("distributed")
from texhost import tiles  # noqa: E402

TERRAIN = {"plugin": "delmorasquintava", "preset": "ledges", "view": {"extent": 5},
           "outputs": [{"path": "t.png", "bits": 16}, {"path": "h.r16", "kind": "height"},
                       {"path": "m.exr", "kind": "mask"}],
           "tiles": {"size": 33, "grid": [3, 2]}}


def write_recipe(folder, recipe):
    folder.mkdir(exist_ok=True)
    path = folder / "r.json"
    path.write_text(json.dumps(recipe))
    return path


def folder_bytes(folder):
    """Every file a build wrote (not the recipe, not the lock file), by name."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())
            if p.name not in ("r.json",) and not p.name.endswith(".lock")}


def texhost_tiles(recipe_path):
    r = subprocess.run([TEXHOST_EXE, "tiles", str(recipe_path), "--quiet"], capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def test_the_command_on_a_local_cluster_writes_what_texhost_tiles_writes(tmp_path):
    cli = write_recipe(tmp_path / "cli", TERRAIN)
    texhost_tiles(cli)
    dask = write_recipe(tmp_path / "dask", TERRAIN)
    r = subprocess.run([sys.executable, "-m", "texhost.tiles", str(dask), "--workers", "2", "--json"],
                       capture_output=True, text=True, timeout=180,
                       env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    assert r.returncode == 0, r.stderr
    summary = json.loads(r.stdout)
    assert summary["built"] == list(range(6)) and summary["failed"] == []
    expected = folder_bytes(tmp_path / "cli")
    assert len(expected) == 6 * 3 + 1
    assert folder_bytes(tmp_path / "dask") == expected
    # Run again: every tile is skipped, nothing changes.
    again = tiles.build(str(dask), workers=1, progress=False)
    assert again["built"] == [] and again["skipped"] == list(range(6))
    assert folder_bytes(tmp_path / "dask") == expected


def test_a_worker_killed_mid_build_changes_no_byte(tmp_path, client):
    recipe = dict(TERRAIN, params={"OSA": 16, "Noise Depth": 6},
                  tiles={"size": 129, "grid": [4, 3]})
    recipe["outputs"] = recipe["outputs"][:2]
    texhost_tiles(write_recipe(tmp_path / "cli", recipe))
    path = write_recipe(tmp_path / "dask", recipe)
    pids = client.run(os.getpid)
    killed = []

    def kill_one_busy_worker():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            for address, keys in client.processing().items():
                if keys and address in pids:
                    os.kill(pids[address], signal.SIGKILL)
                    killed.append(pids[address])
                    return
            time.sleep(0.02)

    killer = threading.Thread(target=kill_one_busy_worker)
    killer.start()
    summary = tiles.build(str(path), client=client, threads=1, progress=False)
    killer.join()
    assert killed, "no worker was seen at work"
    with pytest.raises(ProcessLookupError):
        os.kill(killed[0], 0)
    assert summary["failed"] == [] and summary["built"] == list(range(12))
    assert folder_bytes(tmp_path / "dask") == folder_bytes(tmp_path / "cli")
    assert not [p for p in (tmp_path / "dask").iterdir() if ".tmp-" in p.name]


def test_a_failing_tile_is_retried_then_reported_and_the_others_are_built(tmp_path, client):
    recipe = dict(TERRAIN, outputs=[{"path": "t.png"}])
    path = write_recipe(tmp_path / "dask", recipe)
    # A folder where tile 4's file should go: that tile cannot be written.
    (tmp_path / "dask" / "t_y1_x1.png").mkdir()
    summary = tiles.build(str(path), client=client, retries=1, progress=False)
    assert summary["built"] == [0, 1, 2, 3, 5]
    assert [f["index"] for f in summary["failed"]] == [4]
    assert "t_y1_x1.png" in summary["failed"][0]["error"]
    manifest = json.loads((tmp_path / "dask" / "t.tiles.json").read_text())
    assert [t["status"] for t in manifest["tiles"]] == ["done"] * 4 + ["failed", "done"]


def test_a_zarr_store_holds_the_tiles_samples_and_resumes(tmp_path, client):
    folder = write_recipe(tmp_path / "cli", TERRAIN)
    texhost_tiles(folder)
    store = str(tmp_path / "world.zarr")
    path = write_recipe(tmp_path / "z", TERRAIN)
    summary = tiles.build(str(path), client=client, zarr=store, progress=False)
    assert summary["built"] == list(range(6))
    import zarr
    root = zarr.open_group(store, mode="r")
    assert root["t"].shape == (65, 97) and root["t"].chunks == (32, 32)
    assert root["h"].dtype == np.uint16 and root["m"].dtype == np.float32
    for i in range(6):
        row, col = divmod(i, 3)
        name = "y%d_x%d" % (row, col)
        h = np.fromfile(tmp_path / "cli" / ("h_" + name + ".r16"), dtype="<u2").reshape(33, 33)
        assert np.array_equal(root["h"][row * 32:row * 32 + 33, col * 32:col * 32 + 33], h)
    # Resume: a tile whose part was overwritten is built again, the others skipped.
    writable = zarr.open_group(store, mode="r+")
    writable["h"][0:4, 0:4] = 7
    again = tiles.build(str(path), client=client, zarr=store, progress=False)
    assert again["built"] == [0] and again["skipped"] == [1, 2, 3, 4, 5]
    assert np.array_equal(root["h"][0:33, 0:33],
                          np.fromfile(tmp_path / "cli" / "h_y0_x0.r16", dtype="<u2").reshape(33, 33))


def test_recipes_without_a_grid_or_with_bad_selections_are_refused(tmp_path):
    with pytest.raises(ValueError, match="tiles"):
        tiles.build({"plugin": "pellosca", "outputs": [{"path": str(tmp_path / "a.png")}]})
    path = write_recipe(tmp_path / "x", TERRAIN)
    with pytest.raises(ValueError, match="tile 6 does not exist"):
        tiles.build(str(path), tiles="2-6", workers=1)
    assert not (tmp_path / "x" / "t_y0_x2.png").exists()


def test_a_window_is_the_crop_of_its_image_and_a_height_map_a_terrain(tmp_path):
    full = texhost.Recipe("vamorela", size=[40, 30], shape="sphere").arrays()[0]
    part = texhost.Recipe("vamorela", size=[40, 30], shape="sphere", window=[5, 7, 21, 13]).arrays()[0]
    assert_same_bits(part, full[7:20, 5:26])
    # The terrain's heights, written and read back as the terrain: the same heights.
    hills = texhost.Recipe("delmorasquintava", shape="terrain", size=[24, 16],
                           outputs=[{"path": tmp_path / "h.r16", "kind": "height"}])
    hills.render()
    on_map = texhost.Recipe("delmorasquintava", size=[24, 16], heightmap=tmp_path / "h.exr",
                            outputs=[{"path": tmp_path / "h2.r16", "kind": "height"}])
    texhost.Recipe("delmorasquintava", shape="terrain", size=[24, 16],
                   outputs=[{"path": tmp_path / "h.exr", "kind": "height"}]).render()
    on_map.render()
    assert (tmp_path / "h2.r16").read_bytes() == (tmp_path / "h.r16").read_bytes()
    value, _ = on_map.arrays()
    assert value.shape == (16, 24) and value.max() > 0
