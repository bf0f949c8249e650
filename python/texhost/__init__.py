"""The texture plug-ins as the stand-in host sees them, with NumPy arrays.

    import texhost
    wood = texhost.load("quelmi")
    value, normal = wood.render(512, extent=6)

    recipe = texhost.Recipe("pellosca", subtype="Rings", params={"Noise Size": 0.5},
                            size=512, outputs=[{"path": "rings.png"}])
    recipe.render()          # the files texhost render --recipe writes, byte for byte

See docs/python.md for the whole interface.
"""

import copy as _copy
import json as _json
import os as _os

from ._texhost import (HostError, Params, Plugin, Widget, default_plugin_dir, encode_normal_map,
                       load, plugins, quantize, ramps, seamless_defaults, tile_defaults,
                       write_png)
from . import _texhost

__all__ = ["HostError", "Params", "Plugin", "Recipe", "Widget", "default_plugin_dir",
           "encode_normal_map", "load", "plugins", "quantize", "ramps", "seamless_defaults", "tile_defaults",
           "write_png"]

_VIEW_KEYS = ("shape", "size", "center", "extent", "footprint", "relief", "bump_scale", "window",
              "heightmap", "camera")
_OPTION_KEYS = ("tileable", "threads", "host_entry")


class Recipe:
    """One complete render: the plug-in and its settings, the view, the options
    and the files to write, as the JSON document every way into texhost takes.

    Recipe("pellosca", subtype="Rings", preset="veined", params={...},
           size=512, extent=6, tileable=True, outputs=[{"path": "a.png", "bits": 16}])
    Recipe("wood", ramp="wood_browns", mapping={"rotate": 45}, outputs=[{"path": "a.png",
           "kind": "albedo"}])
    Recipe(material={"layers": [{"plugin": "bricks", "ramp": "brick_and_mortar"}, ...]})

    Keyword arguments named like view fields (shape, size, center, extent,
    footprint, relief, bump_scale, window, heightmap) go to "view", those named
    like options (tileable, threads, host_entry) to "options"; `seamless`
    ({"method", "band"}; `tile` is its older name, still taken) and `animation` ({"frames", "fps", "path", ...}) are those sections
    (docs/seamless.md, docs/animation.md), `tiles` a tile grid (docs/tiles.md).
    The document itself is
    `recipe.doc`, a dict; `to_json()` and `from_json()` convert.
    """

    def __init__(self, plugin=None, *, subtype=None, preset=None, params_file=None, params=None,
                 mapping=None, ramp=None, material=None, view=None, options=None, seamless=None,
                 animation=None, outputs=None, tiles=None, tile=None, **fields):
        doc = {"version": 1}
        if plugin is not None:
            doc["plugin"] = _os.fspath(plugin)
        for key, value in (("mapping", mapping), ("ramp", ramp), ("material", material)):
            if value is not None:
                doc[key] = _copy.deepcopy(value) if isinstance(value, (dict, list)) else value
        for key, value in (("subtype", subtype), ("preset", preset),
                           ("params_file", params_file)):
            if value is not None:
                doc[key] = value if isinstance(value, (str, int)) else _os.fspath(value)
        if params is not None:
            doc["params"] = dict(params.to_dict() if isinstance(params, Params) else params)
        view = dict(view or {})
        options = dict(options or {})
        for key, value in fields.items():
            if key in _VIEW_KEYS:
                view[key] = list(value) if isinstance(value, tuple) else value
            elif key in _OPTION_KEYS:
                options[key] = value
            else:
                raise TypeError("Recipe() got an unexpected keyword argument %r" % key)
        if view:
            doc["view"] = view
        if options:
            doc["options"] = options
        if seamless is not None and tile is not None:
            raise TypeError("Recipe() takes seamless or its older name tile, not both")
        if seamless is not None or tile is not None:
            doc["seamless"] = dict(seamless if seamless is not None else tile)
        if animation is not None:
            doc["animation"] = dict(animation)
        doc["outputs"] = [dict(o, path=_os.fspath(o["path"])) if "path" in o else dict(o)
                          for o in (outputs or [])]
        if tiles is not None:
            doc["tiles"] = dict(tiles)  # a tile grid: texhost.tiles builds it
        if "heightmap" in view:
            view["heightmap"] = _os.fspath(view["heightmap"])
        self.doc = doc

    # ---- the document
    @classmethod
    def from_json(cls, text):
        """A recipe from JSON text (or a dict), checked as the host reads it."""
        if not isinstance(text, str):
            text = _json.dumps(text)
        recipe = cls.__new__(cls)
        recipe.doc = _json.loads(_texhost._recipe_normalize(text))
        return recipe

    @classmethod
    def from_file(cls, path):
        """A recipe file; its relative file names are taken from its folder."""
        return cls.from_json(_texhost._recipe_from_file(path))

    @classmethod
    def from_image(cls, path):
        """The recipe an image written by texhost carries (PNG or OpenEXR):
        give its one output a path and render() writes the image again."""
        return cls.from_json(_texhost._recipe_from_image(path))

    def to_json(self, indent=2):
        return _json.dumps(self.doc, indent=indent)

    def copy(self):
        recipe = Recipe.__new__(Recipe)
        recipe.doc = _copy.deepcopy(self.doc)
        return recipe

    @property
    def plugin(self):
        return self.doc.get("plugin")

    @property
    def material(self):
        return self.doc.get("material")

    @property
    def params(self):
        return self.doc.setdefault("params", {})

    @property
    def view(self):
        return self.doc.setdefault("view", {})

    @property
    def options(self):
        return self.doc.setdefault("options", {})

    @property
    def outputs(self):
        return self.doc.setdefault("outputs", [])

    # ---- rendering
    def check(self, plugin_dir=None):
        """Raises ValueError naming the field when the recipe cannot be rendered."""
        _texhost._recipe_check(self.to_json(None), plugin_dir)

    def render(self, plugin_dir=None):
        """Writes every output; returns {"files", "samples", "seconds", "threads"}."""
        return _texhost._recipe_render(self.to_json(None), plugin_dir)

    def animate(self, plugin_dir=None, **animation):
        """Writes every frame of the recipe's animation (its "animation"
        section, updated by the keywords: frames, fps, path, radius, angle,
        step, join, join_method) to its outputs: GIF, MP4, WebM files and
        numbered PNG or OpenEXR sequences. Returns {"frames", "samples", "seconds"}."""
        recipe = self.copy()
        recipe.doc.setdefault("animation", {}).update(animation)
        return _texhost._recipe_animate(recipe.to_json(None), plugin_dir)

    def arrays(self, plugin_dir=None):
        """The image in memory: (value (H, W), normal (H, W, 3) on the plane, else None)."""
        return _texhost._recipe_arrays(self.to_json(None), plugin_dir)

    def channels(self, plugin_dir=None):
        """Every channel of the material (a texture is a material of one layer) in
        memory, linear float32: {"albedo" (H, W, 4), "height", "roughness",
        "value" (H, W), "mask" (H, W, layers), "lit" (H, W, 3), "normal" (H, W, 3)
        on the plane else None, "layers": the layers' names}."""
        return _texhost._recipe_channels(self.to_json(None), plugin_dir)

    def __eq__(self, other):
        return isinstance(other, Recipe) and self.doc == other.doc

    def __repr__(self):
        return "texhost.Recipe.from_json(%r)" % _json.dumps(self.doc)
