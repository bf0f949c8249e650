#!/usr/bin/env python3
"""Runs browser_check.html in headless Chromium against a WebAssembly build.

    browser_check.py PLUGIN_DIR EXPECTED_SAMPLES_FILE

Serves this folder, the modules and the samples on 127.0.0.1 (any free
port) for the one page load, prints the page's log and exits 0 when it
reports every plug-in passed.
"""
import functools
import http.server
import os
import re
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.SimpleHTTPRequestHandler):
    routes = {}
    files = {}

    def translate_path(self, path):
        path = path.split("?", 1)[0]
        if path in self.files:
            return self.files[path]
        for prefix, folder in self.routes.items():
            if path.startswith(prefix):
                name = os.path.basename(path[len(prefix):])
                return os.path.join(folder, name) if name else "/nonexistent"
        return "/nonexistent"

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    plugin_dir, expected = map(os.path.abspath, sys.argv[1:])
    Handler.routes = {"/wasm/": HERE, "/plugins/": plugin_dir}
    Handler.extensions_map = {**Handler.extensions_map, ".mjs": "text/javascript",
                              ".wasm": "application/wasm"}
    Handler.files = {"/expected_samples.txt": expected}
    os.environ.setdefault("HOME", "/tmp")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/wasm/browser_check.html"
    try:
        page = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
             "--virtual-time-budget=60000", "--dump-dom", url],
            capture_output=True, text=True, timeout=120).stdout
    finally:
        server.shutdown()
    log = re.search(r'<pre id="log">(.*?)</pre>', page, re.S)
    outcome = re.search(r'<p id="outcome">(.*?)</p>', page, re.S)
    print(log.group(1).strip() if log else "(no log)")
    result = outcome.group(1).strip() if outcome else "no outcome: the page did not load"
    print(result)
    return 0 if re.fullmatch(r"\d+ passed, 0 failed", result) else 1


if __name__ == "__main__":
    sys.exit(main())
