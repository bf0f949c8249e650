# Recipes, one document for every way in: the same recipe gives the same
# bytes through the command line, the preview server and this module; every
# file carries its recipe and renders again from it, byte for byte; and the
# command lines of before still give the images they gave.
import hashlib
import json
import os
import shlex
import subprocess
import urllib.error
import urllib.request

import pytest

import texhost
from conftest import DATA_DIR, TEXHOST_EXE, png_chunks, run_texhost, without_recipe


def recipe_chunks(data):
    return [body for kind, body in png_chunks(data)
            if kind == b"iTXt" and body.startswith(b"texhost-recipe\0")]


def command_lines_of_before():
    with open(os.path.join(DATA_DIR, "cli_png_sha256.txt")) as f:
        return [line.split(" ", 1) for line in f.read().splitlines()
                if line and not line.startswith("#")]


@pytest.mark.parametrize("digest, args", command_lines_of_before(),
                         ids=[a for _, a in command_lines_of_before()])
def test_command_lines_of_before_give_the_same_images(tmp_path, digest, args):
    r = subprocess.run([TEXHOST_EXE, "render", *shlex.split(args), "--quiet"], cwd=tmp_path,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    data = (tmp_path / "out.png").read_bytes()
    assert len(recipe_chunks(data)) == 1
    assert hashlib.sha256(without_recipe(data)).hexdigest() == digest


class Server:
    """texhost serve on a free loopback port, for the length of a test."""

    def __init__(self):
        self.proc = subprocess.Popen([TEXHOST_EXE, "serve", "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert "http://" in line, self.proc.stderr.read()
        self.url = line.split()[2].rstrip("/")

    def post(self, path, body):
        req = urllib.request.Request(self.url + path, data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.close()


RECIPES = [
    {"plugin": "pellosca", "subtype": "Rings", "preset": "veined",
     "params": {"Noise Size": 0.375, "turbulance": 2.5, "Seed": 9},
     "view": {"size": [33, 17], "center": [0.5, -1, 0.25], "extent": 3, "footprint": True},
     "outputs": [{"path": "a.png"}]},
    {"plugin": "Vamorela", "subtype": "2D", "params": {"BumpMap": True},
     "view": {"size": 24, "bump_scale": 2}, "options": {"tileable": True},
     "outputs": [{"path": "a.png", "kind": "normal"}]},
    {"plugin": "harvoske", "preset": "hard_smoke", "view": {"size": [20, 12]},
     "outputs": [{"path": "a.png", "kind": "packed", "bits": 16}]},
    {"plugin": "delmorasquintava", "preset": "ledges", "view": {"size": 16, "relief": 0.75},
     "outputs": [{"path": "a.png", "bits": 16}]},
    {"plugin": "delmorasquintava", "view": {"shape": "terrain", "size": [40, 30],
                                            "window": [5, 7, 21, 13]},
     "outputs": [{"path": "a.png", "kind": "height"}]},
    {"plugin": "pellosca", "view": {"size": 24, "window": [3, 2, 9, 16]},
     "outputs": [{"path": "a.png", "kind": "mask", "bits": 16}]},
]


@pytest.mark.parametrize("doc", RECIPES, ids=lambda d: d["plugin"])
def test_one_recipe_gives_the_same_bytes_every_way(tmp_path, server, doc):
    (tmp_path / "r.json").write_text(json.dumps(doc))
    run_texhost("render", "--recipe", str(tmp_path / "r.json"), "--quiet")
    cli = (tmp_path / "a.png").read_bytes()

    recipe = texhost.Recipe.from_json(doc)
    recipe.outputs[0]["path"] = str(tmp_path / "py.png")
    summary = recipe.render()
    assert summary["files"] == [str(tmp_path / "py.png")]
    assert (tmp_path / "py.png").read_bytes() == cli

    status, body = server.post("/api/render", json.dumps(doc))
    assert status == 200, body
    assert body == cli


def test_every_output_of_a_recipe_file_alike_from_the_module(tmp_path):
    doc = {"plugin": "quelmi", "params": {"Noise Size": 0.4}, "view": {"size": 21},
           "outputs": [{"path": "i.exr"}, {"path": "n.png", "kind": "normal"},
                       {"path": "p.png", "kind": "packed"}]}
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    (tmp_path / "cli" / "r.json").write_text(json.dumps(doc))
    run_texhost("render", "--recipe", str(tmp_path / "cli" / "r.json"), "--quiet")
    (tmp_path / "py" / "r.json").write_text(json.dumps(doc))
    texhost.Recipe.from_file(tmp_path / "py" / "r.json").render()
    for name in ("i.exr", "n.png", "p.png"):
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


@pytest.mark.parametrize("name, extra", [("a.png", []), ("a.png", ["--bits", "16", "--shape", "sphere"]),
                                         ("a.exr", []), ("n.png", ["--normal-map"])])
def test_an_image_renders_again_from_its_recipe(tmp_path, name, extra):
    flags = ["--preset", "stone_floor", "--size", "19x13", "--set", "Seed=4", "--quiet"]
    if extra[-1:] == ["--normal-map"]:
        run_texhost("render", "vamorela", *flags, "--normal-map", str(tmp_path / name))
    else:
        run_texhost("render", "vamorela", *flags, *extra, "-o", str(tmp_path / name))
    again = "b" + os.path.splitext(name)[1]
    run_texhost("render", "--recipe-from", str(tmp_path / name), "-o", str(tmp_path / again),
                "--quiet")
    assert (tmp_path / again).read_bytes() == (tmp_path / name).read_bytes()

    recipe = texhost.Recipe.from_image(tmp_path / name)
    assert recipe.outputs[0].get("path") is None
    recipe.outputs[0]["path"] = str(tmp_path / ("c" + os.path.splitext(name)[1]))
    recipe.render()
    assert (tmp_path / recipe.outputs[0]["path"]).read_bytes() == (tmp_path / name).read_bytes()


def test_the_recipe_a_command_line_prints_renders_what_the_flags_do(tmp_path):
    flags = ["pellosca", "--preset", "banded", "--stype", "Vertical", "--set", "Noise Size=0.15",
             "--set", "seed=200", "--size", "31x9", "--center", "1,2,3", "--footprint",
             "-o", str(tmp_path / "flags.png"), "--quiet"]
    run_texhost("render", *flags)
    _, printed, _ = run_texhost("render", *flags, "--print-recipe")
    doc = json.loads(printed)
    assert doc["version"] == 1 and doc["preset"] == "banded" and doc["subtype"] == "Vertical"
    assert doc["params"] == {"Noise Size": 0.15, "seed": 200}
    assert not (tmp_path / "printed.png").exists()
    doc["outputs"][0]["path"] = str(tmp_path / "printed.png")
    (tmp_path / "r.json").write_text(json.dumps(doc))
    run_texhost("render", "--recipe", str(tmp_path / "r.json"), "--quiet")
    assert (tmp_path / "printed.png").read_bytes() == (tmp_path / "flags.png").read_bytes()


@pytest.mark.parametrize("doc, message", [
    ({"plugin": "harvoske", "view": {"size": 0}}, "view.size: needs a whole number"),
    ({"plugin": "harvoske", "view": {"sizes": 4}}, "view.sizes: unknown field"),
    ({"plugin": "harvoske", "outputs": [{"kind": "thumbnail"}]}, "outputs[0].kind: unknown output kind"),
    ({"plugin": "harvoske", "params": {"Noise Size": [1]}}, 'params."Noise Size": needs a number'),
    ({"plugin": "harvoske", "version": 99}, "version: this recipe is of version 99"),
    ({"view": {}}, "plugin: missing"),
])
def test_a_malformed_recipe_names_its_field(doc, message):
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace(".", r"\.")):
        texhost.Recipe.from_json(doc)


@pytest.mark.parametrize("doc, message", [
    ({"plugin": "harvoske", "params": {"Noise Size": 9}}, 'params: "Noise Size" = 9 is out of range'),
    ({"plugin": "harvoske", "params": {"Sharpness": 1}}, 'params: unknown parameter "Sharpness"'),
    ({"plugin": "pellosca", "subtype": "Spiral"}, 'subtype: unknown sub-type "Spiral"'),
    ({"plugin": "pellosca", "preset": "castle"}, 'preset: unknown preset "castle"'),
    ({"plugin": "nosuch"}, 'plugin: unknown plug-in "nosuch"'),
    ({"plugin": "harvoske", "view": {"shape": "sphere"}, "options": {"tileable": True}},
     "options.tileable: tileable images are made on the plane only"),
])
def test_a_recipe_that_cannot_be_rendered_says_which_field(doc, message):
    with pytest.raises(ValueError, match=message.replace(".", r"\.")):
        texhost.Recipe.from_json(doc).check()
    assert texhost.Recipe.from_json(doc).to_json()  # it reads, it only cannot render


def test_the_server_refuses_what_it_cannot_send(server):
    doc = {"plugin": "harvoske", "outputs": [{"path": "a.png"}, {"path": "b.png"}]}
    status, body = server.post("/api/render", json.dumps(doc))
    assert status == 400 and b"one image a request" in body
    status, body = server.post("/api/render", json.dumps({"plugin": "harvoske",
                                                          "params_file": "/etc/passwd"}))
    assert status == 400 and b"params_file: no files are read here" in body
    status, body = server.post("/api/render", json.dumps({"plugin": "delmorasquintava",
                                                          "view": {"heightmap": "/etc/passwd"}}))
    assert status == 400 and b"view.heightmap: no files are read here" in body
    status, body = server.post("/api/render", "{not json")
    assert status == 400 and b"not a recipe" in body


def test_the_seamless_section_under_its_older_name_renders_alike(tmp_path):
    now = texhost.Recipe("harvoske", size=24, tileable=True, seamless={"method": "cut", "band": 3},
                         outputs=[{"path": str(tmp_path / "now.png")}])
    before = texhost.Recipe("harvoske", size=24, tileable=True, tile={"method": "cut", "band": 3},
                            outputs=[{"path": str(tmp_path / "before.png")}])
    assert "tile" not in before.doc and before.doc["seamless"] == {"method": "cut", "band": 3}
    now.render()
    before.render()
    assert without_recipe((tmp_path / "now.png").read_bytes()) == \
        without_recipe((tmp_path / "before.png").read_bytes())
    # A document written before the rename reads as the new one.
    old_doc = dict(now.doc, tile=now.doc["seamless"])
    del old_doc["seamless"]
    old = texhost.Recipe.from_json(json.dumps(old_doc))
    assert "tile" not in old.doc and old == texhost.Recipe.from_json(now.to_json())
    with pytest.raises(TypeError):
        texhost.Recipe("harvoske", seamless={"method": "cut"}, tile={"method": "cut"})
    assert texhost.seamless_defaults("harvoske", 64, 64) == texhost.tile_defaults("harvoske", 64, 64) == \
        {"method": "histogram", "band": 4}
