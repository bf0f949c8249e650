"""Animations: the circle loops exactly, the drift's join closes the loop,
and the GIF and video files decode with the right frame count and size."""
import json
import os
import shutil
import subprocess

import numpy as np
import pytest

import texhost
from conftest import run_texhost


def frame(recipe, k, frames, **animation):
    r = recipe.copy()
    r.doc["animation"] = dict(frames=frames, frame=k, **animation)
    return r.arrays()[0]


def mean_step(a, b):
    return float(np.abs(a.astype(np.float64) - b).mean())


@pytest.mark.parametrize("path", ["circle", "drift"])
def test_the_loop_closes(path):
    recipe = texhost.Recipe("harvoske", size=24, extent=2)
    n = 8
    frames = [frame(recipe, k, n, path=path) for k in range(n)]
    steps = [mean_step(frames[k], frames[k + 1]) for k in range(n - 1)]
    closing = mean_step(frames[-1], frames[0])
    assert min(steps) > 0, "every frame moves"
    assert closing <= 1.5 * np.mean(steps), "the last frame runs into the first"
    # Every frame keeps the texture's contrast (the joined ones too).
    spread = [float(f.std()) for f in frames]
    assert min(spread) >= 0.8 * max(spread)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=nb_read_frames,width,height,codec_name", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


@pytest.mark.skipif(shutil.which("ffprobe") is None, reason="ffprobe (Debian's ffmpeg) is not installed")
def test_gif_and_videos_decode(tmp_path):
    recipe = texhost.Recipe("pellosca", size=(32, 24), tileable=True,
                            outputs=[{"path": str(tmp_path / "a.gif")}, {"path": str(tmp_path / "a.mp4")},
                                     {"path": str(tmp_path / "a.webm")},
                                     {"path": str(tmp_path / "f_##.png")}])
    summary = recipe.animate(frames=6, fps=12)
    assert summary["frames"] == 6
    for name, codec in (("a.gif", "gif"), ("a.mp4", "h264"), ("a.webm", "vp9")):
        s = ffprobe(str(tmp_path / name))
        assert (s["codec_name"], int(s["nb_read_frames"]), s["width"], s["height"]) == (codec, 6, 32, 24)
    assert sorted(p for p in os.listdir(tmp_path) if p.startswith("f_")) == \
        ["f_%02d.png" % k for k in range(6)]
    # A frame of the sequence is the frame the recipe names, from any way in.
    again = tmp_path / "again.png"
    run_texhost("render", "--recipe-from", str(tmp_path / "f_03.png"), "-o", str(again))
    assert again.read_bytes() == (tmp_path / "f_03.png").read_bytes()
    cli = tmp_path / "cli_##.png"
    run_texhost("animate", "pellosca", "--size", "32x24", "--tileable", "--frames", "6",
                "--fps", "12", "-o", str(cli), "--quiet")
    assert (tmp_path / "cli_03.png").read_bytes() == (tmp_path / "f_03.png").read_bytes()


def test_animation_mistakes_name_the_field(tmp_path):
    with pytest.raises(ValueError, match="animation.frame"):
        texhost.Recipe("harvoske", animation={"frames": 4, "frame": 4}).arrays()
    with pytest.raises(ValueError, match="a cut does not join frames"):
        texhost.Recipe.from_json({"plugin": "harvoske", "animation": {"join_method": "cut"}})
    with pytest.raises(texhost.HostError, match="even width and height"):
        texhost.Recipe("harvoske", size=(31, 20), outputs=[{"path": str(tmp_path / "a.mp4")}]).animate(frames=2)
    assert not os.path.exists(tmp_path / "a.mp4")
    with pytest.raises(ValueError, match="GIF, MP4 and WebM files are animations"):
        texhost.Recipe("harvoske", outputs=[{"path": str(tmp_path / "a.gif")}]).render()
