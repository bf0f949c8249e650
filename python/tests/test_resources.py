# Running out of memory or threads inside the module is an exception of its
# own kind (MemoryError, texhost.HostError), never a TypeError, and the
# interpreter goes on. Each case runs in a child with its address space
# limited, so that the shortage is real and the test's own process is spared.
import os
import subprocess
import sys

import pytest

from conftest import FAKE_DIR, MODULE_DIR

SCRIPT = r"""
import resource, sys
import numpy as np
import texhost

gradient = texhost.load(sys.argv[1] + "/gradient.so")
clouds = texhost.load("harvoske")  # re-entrant: renders on as many threads as asked
# Points as float64: converting them needs a float32 copy that cannot be had.
points = np.zeros((int(sys.argv[2]), 3), dtype=np.float64)
limit = int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for name, job in [("sample", lambda: gradient.sample(points)),
                  ("render", lambda: clouds.render(1024, threads=1024))]:
    try:
        job()
        print(name, "finished")
    except Exception as e:
        print(name, type(e).__name__, str(e).splitlines()[0] if str(e) else "")
print("alive")
"""


def test_shortages_are_reported_and_the_interpreter_goes_on():
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    # 40 million points: 960 MB as float64 (made before the limit), and 480
    # MB more to convert, past the limit; 1024 threads' stacks are 8 GiB.
    proc = subprocess.run([sys.executable, "-c", SCRIPT, FAKE_DIR, "40000000", str(1400 << 20)],
                          capture_output=True, text=True, env=env, timeout=120)
    lines = proc.stdout.splitlines()
    assert proc.returncode == 0, proc.stderr
    assert lines[-1] == "alive"
    sample = [l for l in lines if l.startswith("sample")][0]
    render = [l for l in lines if l.startswith("render")][0]
    assert sample.startswith("sample MemoryError"), sample
    assert render.startswith("render HostError") and "cannot start" in render, render
