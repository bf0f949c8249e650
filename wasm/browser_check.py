#!/usr/bin/python3
"""Runs browser_check.html in headless Chromium (through Selenium) against a
WebAssembly build.

    browser_check.py PLUGIN_DIR EXPECTED_SAMPLES_FILE

Serves this folder, the modules and the samples on 127.0.0.1 (any free
port) for the one page load, waits for the page's outcome (at most 120 s),
prints its log and exits 0 when it reports every plug-in passed.
"""
import http.server
import os
import re
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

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
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/wasm/browser_check.html"
    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        # Headless, as root, and with nothing that reaches out to the network.
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.get(url)
            outcome = lambda d: d.find_element(By.ID, "outcome").text
            WebDriverWait(driver, 120).until(lambda d: outcome(d) != "running")
            result = outcome(driver)
            print(driver.find_element(By.ID, "log").text)
        finally:
            driver.quit()
            server.shutdown()
    print(result)
    return 0 if re.fullmatch(r"\d+ passed, 0 failed", result) else 1


if __name__ == "__main__":
    sys.exit(main())
