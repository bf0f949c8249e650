# Colours, mappings and materials from every way in: a mapping turned a
# quarter about z samples the turned points; a material recipe gives the
# same bytes through the command line, the preview server and this module;
# the materials of the gallery render and carry their recipes; a user's
# words name plug-ins and parameters.
import json
import os
import urllib.request

import numpy as np
import pytest

import texhost
from conftest import TEXHOST_EXE, assert_same_bits, png_chunks, run_texhost
from test_recipes import Server

MATERIALS_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "materials")


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.close()


def pixel_points(n, extent):
    """The texture points of an n x n plane view centred on the origin, as the
    renderer makes them: doubles rounded to float."""
    ps = extent / n
    c = np.arange(n)
    x, y = np.meshgrid((c + 0.5 - n / 2) * ps, (n / 2 - c - 0.5) * ps)
    pts = np.stack([x, y, np.zeros_like(x)], -1).reshape(-1, 3).astype(np.float32)
    return pts, np.float32(ps)


@pytest.mark.parametrize("plugin, footprint", [("quelmi", False), ("pellosca", True)])
def test_a_quarter_turn_samples_the_turned_points(plugin, footprint):
    n, extent = 24, 3.0
    params = {"OSA": 4} if plugin == "pellosca" else {}
    recipe = texhost.Recipe(plugin, params=params, mapping={"rotate": 90}, size=n, extent=extent,
                            footprint=footprint)
    value, _ = recipe.arrays()
    pts, ps = pixel_points(n, extent)
    turned = np.stack([-pts[:, 1], pts[:, 0], pts[:, 2]], -1)     # Rz(90) p, exactly
    kw = {}
    if footprint:   # the pixel's sides (ps, 0, 0) and (0, ps, 0), turned alike
        kw = {"dxt": np.array([0, ps, 0], np.float32), "dyt": np.array([-ps, 0, 0], np.float32)}
    intensity, _ = texhost.load(plugin).sample(turned, params=params, **kw)
    assert_same_bits(value, intensity.reshape(n, n))
    # Not the unturned image: the test would see a mapping that did nothing.
    plain, _ = texhost.Recipe(plugin, params=params, size=n, extent=extent, footprint=footprint).arrays()
    assert not np.array_equal(plain, value)


WALL = {"material": {"base": "#a39d93", "layers": [
    {"name": "bricks", "plugin": "bricks", "preset": "running_bond_wall",
     "params": {"Random Color": 0.45}, "ramp": "brick_and_mortar",
     "channels": ["color", "bump", "height", "roughness"], "roughness": [0.9, 0.7]},
    {"name": "mortar", "plugin": "bricks", "preset": "running_bond_wall",
     "params": {"Random Color": 0, "BumpMap": False}, "ramp": "mortar", "channels": ["color"]},
    {"name": "grime", "plugin": "clouds", "color": [0.2, 0.15, 0.1], "blend": "multiply",
     "factor": 0.4, "mask": {"layer": "mortar", "invert": True}, "channels": ["color"]}]},
    "view": {"size": [21, 13], "extent": 6}}


@pytest.mark.parametrize("output", [
    {"kind": "albedo"}, {"kind": "albedo", "bits": 16}, {"kind": "lit"},
    {"kind": "normal", "green": "directx"}, {"kind": "height", "bits": 16}, {"kind": "roughness"},
    {"kind": "mask", "layer": "mortar"}, {"kind": "packed", "packing": "orm"},
    {"kind": "packed", "packing": "albedo_smoothness"}, {"kind": "intensity"}],
    ids=lambda o: "-".join(str(v) for v in o.values()))
def test_a_material_gives_the_same_bytes_every_way(tmp_path, server, output):
    doc = dict(WALL, outputs=[dict(output, path="a.png")])
    (tmp_path / "r.json").write_text(json.dumps(doc))
    run_texhost("render", "--recipe", str(tmp_path / "r.json"), "--quiet")
    cli = (tmp_path / "a.png").read_bytes()

    recipe = texhost.Recipe.from_json(doc)
    recipe.outputs[0]["path"] = str(tmp_path / "py.png")
    recipe.render()
    assert (tmp_path / "py.png").read_bytes() == cli

    status, body = server.post("/api/render", json.dumps(doc))
    assert status == 200, body
    assert body == cli

    # The file carries the whole material and renders again from it.
    run_texhost("render", "--recipe-from", str(tmp_path / "a.png"), "-o", str(tmp_path / "b.png"),
                "--quiet")
    assert (tmp_path / "b.png").read_bytes() == cli


def test_every_channel_of_a_material_from_the_command_line(tmp_path):
    m = tmp_path / "wall.json"
    m.write_text(json.dumps(WALL["material"]))
    out = {k: str(tmp_path / f) for k, f in [("albedo", "a.exr"), ("height", "h.exr"),
                                             ("roughness", "r.png"), ("lit", "l.png"),
                                             ("normal", "n.png"), ("pack", "p.png")]}
    run_texhost("render", "--material", str(m), "--size", "16", "--albedo", out["albedo"],
                "--height", out["height"], "--roughness", out["roughness"], "--lit", out["lit"],
                "--mask", "mortar=" + str(tmp_path / "mortar.png"), "--normal-map", out["normal"],
                "--green", "directx", "--pack", out["pack"], "--packing", "normal_roughness", "--quiet")
    for path in list(out.values()) + [str(tmp_path / "mortar.png")]:
        assert os.path.getsize(path) > 0, path
    # The Python channels are what the files hold.
    ch = texhost.Recipe(material=WALL["material"], size=16).channels()
    assert ch["layers"] == ["bricks", "mortar", "grime"]
    assert ch["albedo"].shape == (16, 16, 4) and ch["mask"].shape == (16, 16, 3)
    levels = texhost.quantize(ch["roughness"])
    again = texhost.Recipe.from_image(out["roughness"])
    again.outputs[0]["path"] = str(tmp_path / "r2.png")
    again.render()
    assert (tmp_path / "r2.png").read_bytes() == open(out["roughness"], "rb").read()
    assert levels.shape == (16, 16)
    # The mortar mask: 1 exactly where the bricks' pattern is 0 (the mortar).
    pattern, _ = texhost.Recipe("bricks", preset="running_bond_wall", params={"Random Color": 0},
                                size=16).arrays()
    assert np.array_equal(ch["mask"][..., 1] == 1.0, pattern == 0.0)


def test_a_texture_without_ramp_has_its_intensity_as_gray_albedo(tmp_path):
    run_texhost("render", "clouds", "--size", "20", "-o", str(tmp_path / "i.png"),
                "--albedo", str(tmp_path / "a.png"), "--quiet")
    ch = texhost.Recipe("harvoske", size=20).channels()
    value, _ = texhost.Recipe("harvoske", size=20).arrays()
    # Albedo linear = srgb_to_linear(intensity): its 8-bit sRGB code is the intensity's level.
    expected = np.where(value <= 0.04045, value / 12.92, ((value + 0.055) / 1.055) ** 2.4)
    assert np.allclose(ch["albedo"][..., 0], expected, atol=1e-6)
    assert (ch["albedo"][..., 3] == 1).all()


def test_the_gallery_materials_render_and_carry_their_recipes(tmp_path):
    run_texhost("gallery", str(tmp_path / "g"), "--size", "24", "--recipes",
                os.path.join(MATERIALS_DIR, "gallery.json"), "--quiet")
    names = [e["name"] for e in json.load(open(os.path.join(MATERIALS_DIR, "gallery.json")))]
    assert len(names) == 5
    html = (tmp_path / "g" / "index.html").read_text()
    assert "<h2 id=\"materials\">Materials</h2>" in html
    for name in names:
        swatch = tmp_path / "g" / (name + ".png")
        header = dict(png_chunks(swatch.read_bytes()))[b"IHDR"]
        assert header[9] in (2, 6), name      # RGB (lit) or RGBA (albedo): in colour
        run_texhost("render", "--recipe-from", str(swatch), "-o", str(tmp_path / "again.png"),
                    "--quiet")
        assert (tmp_path / "again.png").read_bytes() == swatch.read_bytes(), name


def test_words_a_user_knows():
    assert texhost.load("wood").name == "Quelmi" and texhost.load("wood").kind == "wood"
    assert texhost.load("marble terrain").path.endswith("delmorasquintava.so")
    p = texhost.load("bricks").defaults()
    p["turbulence"] = 2.5
    p["Bevel Type"] = "Straight"
    assert p["Turbulance"] == 2.5 and p["Bevel Type"] == 2
    names = {r["name"]: r for r in texhost.ramps()}
    assert names["wood_browns"]["kind"] == "wood"
    _, out, _ = run_texhost("plugins")
    assert "wood (Quelmi)" in out and "bricks (Vamorela)" in out
    _, out, _ = run_texhost("--help")
    assert "wood (quelmi)" in out
    _, out, _ = run_texhost("ramps")
    assert "brick_and_mortar" in out
    code, _, err = run_texhost("render", "timber", "-o", "x.png", check=False)
    assert code == 1 and "(kinds: " in err and "wood (quelmi)" in err


@pytest.mark.parametrize("args, message", [
    (["wood", "--packing", "orm", "-o", "x.png"], "--packing says what --pack holds"),
    (["wood", "--green", "directx", "-o", "x.png"], "--green is for normal maps"),
    (["wood", "--camera", "oblique", "-o", "x.png"], "view.camera: the oblique camera looks at the terrain only"),
    (["wood", "--shape", "sphere", "--albedo", "x.png"], "an albedo map is baked on the plane only"),
    (["wood", "--ramp", "nosuch", "--albedo", "x.png"], 'ramp: unknown ramp "nosuch"'),
])
def test_the_command_line_refuses_with_a_reason(tmp_path, args, message):
    code, _, err = run_texhost("render", *args, check=False)
    assert code != 0 and message in err, err


def test_a_tileable_material_joins_the_border_of_every_channel(tmp_path):
    """The material is joined as a texture is: the interior as rendered
    plainly, the border band put together with the texture beyond the
    opposite edge, on every channel."""
    base = dict(WALL, view={"size": 64, "extent": 6})
    plain = texhost.Recipe.from_json(base).channels()
    tiled = texhost.Recipe.from_json(dict(base, options={"tileable": True},
                                          seamless={"method": "cut", "band": 4})).channels()
    for name in ("albedo", "height", "roughness", "normal"):
        assert np.array_equal(tiled[name][:60, :60], plain[name][:60, :60]), name
        assert not np.array_equal(tiled[name][60:], plain[name][60:]), name
    # The file renders again from the recipe it carries.
    doc = dict(base, options={"tileable": True}, outputs=[{"path": str(tmp_path / "t.png"), "kind": "albedo"}])
    texhost.Recipe.from_json(doc).render()
    again = texhost.Recipe.from_image(tmp_path / "t.png")
    again.outputs[0]["path"] = str(tmp_path / "u.png")
    again.render()
    assert (tmp_path / "u.png").read_bytes() == (tmp_path / "t.png").read_bytes()


def test_the_server_speaks_kinds_hints_and_ramps(server):
    with urllib.request.urlopen(server.url + "/api/plugins", timeout=30) as r:
        table = json.load(r)
    bricks = next(p for p in table["plugins"] if p["id"] == "vamorela")
    assert bricks["hints"]["display"] == "bricks (Vamorela)"
    assert [c["name"] for c in bricks["hints"]["widgets"]["Bevel Type"]["choices"]] == ["Curved", "Straight"]
    assert bricks["hints"]["widgets"]["Turbulance"]["scale"] == "log"
    assert any(r["name"] == "brick_and_mortar" and r["library"] == "vamorela" for r in table["ramps"])
    with urllib.request.urlopen(server.url + "/api/render?plugin=wood&size=8&p.turbulence=2",
                                timeout=30) as r:
        assert r.status == 200 and r.read()[:4] == b"\x89PNG"
    status, body = server.post("/api/render", json.dumps({"plugin": "wood", "ramp": "/etc/x.ggr"}))
    assert status == 400 and b"ramp: only the built-in ramps can be named here" in body


def test_one_textures_height_on_the_plane_is_its_intensity(tmp_path):
    """On the plane a height map is the texture's own (16-bit, 0 to 1); on the
    terrain it is the ground's."""
    run_texhost("render", "marble", "--size", "20", "--heights", str(tmp_path / "h.png"),
                "-o", str(tmp_path / "i.png"), "--bits", "16", "--quiet")
    plain = [b for k, b in png_chunks((tmp_path / "i.png").read_bytes()) if k == b"IDAT"]
    height = [b for k, b in png_chunks((tmp_path / "h.png").read_bytes()) if k == b"IDAT"]
    assert plain == height
    ch = texhost.Recipe("marble", size=20).channels()
    value, _ = texhost.Recipe("marble", size=20).arrays()
    assert_same_bits(ch["height"], value)


def test_a_window_of_a_material_is_the_crop_of_the_whole(tmp_path):
    whole = texhost.Recipe.from_json(dict(WALL, view={"size": 48, "extent": 5})).channels()
    part = texhost.Recipe.from_json(dict(WALL, view={"size": 48, "extent": 5,
                                                     "window": [7, 12, 20, 30]})).channels()
    for name in ("albedo", "height", "normal", "mask"):
        assert_same_bits(part[name], whole[name][12:42, 7:27])
    (tmp_path / "grid.json").write_text(json.dumps(dict(WALL, tiles={"size": 16},
                                                        outputs=[{"path": "t.png", "kind": "albedo"}])))
    code, _, err = run_texhost("tiles", str(tmp_path / "grid.json"), check=False)
    assert code == 1 and "tiles: a tile grid is built of one texture's" in err
