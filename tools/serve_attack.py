#!/usr/bin/env python3
"""Attacks texhost serve on loopback and measures what holds:

  1. wrong images: previews and downloads of a plug-in that prints to stdout
     and of one that does not, from four clients at once, each compared with
     the file `texhost render` writes for the same settings;
  2. the server's peak memory (VmHWM) after 256 MiB bodies, chunked and with
     a Content-Length;
  3. a 64 px preview and the plug-in list while 25 large renders are in
     flight, 25 more were abandoned and 12 slow clients hold connections;
  4. the time from Ctrl-C to the server's exit with all of that in flight,
     and whether any render process outlived it.

    tools/serve_attack.py TEXHOST PLUGIN_DIR FAKE_DIR

Prints a Markdown section (tools/serve-attack.sh writes it into
docs/performance.md). Every loop is bounded in count and time.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TIMEOUT = 30  # seconds any one client waits
FAKES = {"gradient": "gradient.so", "prints": "hostile/prints.so"}  # in the test plug-ins' folder


def start(texhost, folder):
    log = open(os.path.join(folder, "stderr.txt"), "w")
    proc = subprocess.Popen([texhost, "serve", "--port", "0", "--plugin-dir", folder],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    line = ""
    for _ in range(50):  # a server that loads plug-ins itself prints what they print
        line = proc.stdout.readline()
        if "http://127.0.0.1:" in line:
            break
    if "http://127.0.0.1:" not in line:
        proc.kill()
        proc.wait()
        sys.exit("the server did not start: " + open(os.path.join(folder, "stderr.txt")).read()[-500:])
    return proc, int(line.split("http://127.0.0.1:")[1].split("/")[0])


def get(port, path, timeout=TIMEOUT):
    """(status, headers, body, seconds); status None when no answer came in time."""
    t = time.monotonic()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as r:
            return r.status, dict(r.headers), r.read(), time.monotonic() - t
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read(), time.monotonic() - t
    except OSError:
        return None, {}, b"", time.monotonic() - t


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def children(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                stat = open("/proc/%s/stat" % name).read()
            except OSError:
                continue
            fields = stat[stat.rfind(")") + 2:].split()
            if int(fields[1]) == pid and fields[0] != "Z":
                found.append(int(name))
    return found


def alive(pid):
    try:
        stat = open("/proc/%d/stat" % pid).read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


def wrong_images(texhost, port, fakes, folder):
    """Answers that are not the file texhost render writes for their settings."""
    cases = []
    for i in range(12):
        plugin = "prints" if i % 2 == 0 else "gradient"
        size = 8 + i
        out = os.path.join(folder, "ref%d.png" % i)
        subprocess.run([texhost, "render", os.path.join(fakes, FAKES[plugin]), "--size", str(size),
                        "--set", "Scale=0.5", "-o", out, "--quiet"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cases.append(("/api/render?plugin=%s&size=%d&p.Scale=0.5&download=x.png" % (plugin, size),
                      open(out, "rb").read()))
    counts = {"wrong": 0, "right": 0, "refused": 0}
    lock = threading.Lock()

    def client(k):
        for round_ in range(3):
            for i, (path, want) in enumerate(cases):
                if (i + k) % 4 == 0 or round_ > 0:
                    status, _, body, _ = get(port, path, 10)
                    with lock:
                        counts["right" if status == 200 and body == want else
                               "wrong" if status == 200 else "refused"] += 1
    threads = [threading.Thread(target=client, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return counts


def send_body(port, head, chunked, total=256 << 20):
    """Sends a 256 MiB body, or until the server stops taking it (it shuts
    the connection without reading on: the sender blocks until its timeout)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    piece = b"#" * (1 << 20)
    sent = 0
    try:
        s.sendall(head)
        while sent < total:
            s.sendall(b"100000\r\n" + piece + b"\r\n" if chunked else piece)
            sent += len(piece)
        if chunked:
            s.sendall(b"0\r\n\r\n")
        s.recv(100)
    except OSError:
        pass
    s.close()
    return sent


def load(port, stop):
    """25 large renders in flight, 25 abandoned, 12 slow clients."""
    large = "/api/render?plugin=harvoske&size=2048&p.Seed=%d"
    threads = [threading.Thread(target=get, args=(port, large % i, 120)) for i in range(25)]
    for t in threads:
        t.daemon = True
        t.start()
    for i in range(25):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET " + (large % (100 + i)).encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        s.close()
    slow = []
    for i in range(12):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /api/plugins HTTP/1.1\r\n")
        slow.append(s)

    def trickle():
        while not stop.is_set():
            for s in slow:
                try:
                    s.send(b"X")
                except OSError:
                    pass
            stop.wait(1)
    threading.Thread(target=trickle, daemon=True).start()
    return slow


def main():
    texhost, plugins, fakes = (os.path.abspath(a) for a in sys.argv[1:4])
    folder = tempfile.mkdtemp(prefix="serve_attack_")
    os.symlink(os.path.join(plugins, "harvoske.so"), os.path.join(folder, "harvoske.so"))
    for name, f in FAKES.items():
        os.symlink(os.path.join(fakes, f), os.path.join(folder, name + ".so"))
    load_before = open("/proc/loadavg").read().split()[:3]
    proc, port = start(texhost, folder)
    try:
        measure(texhost, fakes, folder, proc, port, load_before)
    finally:  # never leave a server behind, whatever went wrong
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)


def measure(texhost, fakes, folder, proc, port, load_before):
    get(port, "/api/render?plugin=harvoske&size=64")  # the render processes start

    phase = time.monotonic()
    counts = wrong_images(texhost, port, fakes, folder)
    print("images: %.1f s" % (time.monotonic() - phase), file=sys.stderr)
    phase = time.monotonic()
    send_body(port, b"POST /api/params?plugin=gradient HTTP/1.1\r\nHost: x\r\n"
                    b"Transfer-Encoding: chunked\r\n\r\n", True)
    send_body(port, b"POST /api/render HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (256 << 20), False)
    rss = peak_mib(proc.pid)
    print("bodies: %.1f s" % (time.monotonic() - phase), file=sys.stderr)

    stop = threading.Event()
    slow = load(port, stop)
    time.sleep(1)
    previews = []
    for i in range(10):  # a server that does not answer one is not asked again
        previews.append(get(port, "/api/render?plugin=harvoske&size=64&p.Seed=%d" % i))
        if previews[-1][0] != 200:
            break
    listing = get(port, "/api/plugins")
    answered = [p for p in previews if p[0] == 200]
    workers = children(proc.pid)

    t = time.monotonic()
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=TIMEOUT)
        exit_s = "%.2f s" % (time.monotonic() - t)
    except subprocess.TimeoutExpired:
        exit_s = "more than %d s (killed)" % TIMEOUT
        proc.kill()
        proc.wait()
    time.sleep(0.5)
    left = [w for w in workers if alive(w)]
    for w in left:
        os.kill(w, signal.SIGKILL)
    stop.set()
    for s in slow:
        s.close()

    def ms(p):
        return "%.0f ms" % (p[3] * 1000) if p[0] == 200 else "no answer in %d s" % TIMEOUT
    cpu = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")][0]
    print("Measured by `tools/serve-attack.sh` on %s, %d cores, load average %s before the run." %
          (cpu, os.cpu_count(), " ".join(load_before)))
    print()
    print("| target | measured |")
    print("|---|---|")
    print("| no wrong image ever | %d wrong of %d answers (%d right, %d refused), a plug-in printing to stdout among them |" %
          (counts["wrong"], sum(counts.values()), counts["right"], counts["refused"]))
    print("| server RSS under 200 MiB whatever the bodies | peak %.0f MiB after a 256 MiB chunked body and a 256 MiB body with Content-Length |" % rss)
    if answered:
        print("| a 64 px preview within 1 s while 50 large renders are in flight or abandoned and 12 slow clients hold connections | %d of 10 answered; median %.0f ms, slowest %.0f ms; `/api/plugins` %s |" %
              (len(answered), statistics.median(p[3] for p in answered) * 1000,
               max(p[3] for p in answered) * 1000, ms(listing)))
    else:
        print("| a 64 px preview within 1 s while 50 large renders are in flight or abandoned and 12 slow clients hold connections | the first was not answered within %d s; `/api/plugins` %s |" % (TIMEOUT, ms(listing)))
    print("| exit within 2 s of Ctrl-C | %s with all of that in flight; %d of %d render processes outlived it |" %
          (exit_s, len(left), len(workers)))


if __name__ == "__main__":
    main()
