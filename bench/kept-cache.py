"""Fills a kept cache through Tarvello, then times starts with it and with an empty one (see
kept-cache.sh). Run only inside a loopback-only network namespace."""

import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

BIN, OUT = sys.argv[1], sys.argv[2]
MB = int(os.environ.get("KEPT_MB", "500"))
PAGE = int(os.environ.get("KEPT_PAGE_KB", "50")) * 1000
SITES = int(os.environ.get("KEPT_SITES", "20"))
RUNS = int(os.environ.get("KEPT_RUNS", "5"))
PAGES = MB * 1000 * 1000 // PAGE
ORIGIN_PORT = 18190


class Origin(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (f"<html><head><title>{self.path}</title></head><body>".encode()
                + b"x" * PAGE + b"</body></html>")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Cache-Control", "max-age=86400")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def site(i):
    return f"http://127.0.0.{2 + i % SITES}:{ORIGIN_PORT}"


def get(port, url):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET {url} HTTP/1.0\r\n\r\n".encode())
        while s.recv(1 << 16):
            pass


def start(home, port):
    env = dict(os.environ, TARVELLO_HOME=home, TARVELLO_HEADLESS="1", TARVELLO_RUNTIME_DIR=home + "/run",
               TARVELLO_REGISTRY=home + "/registry.txt", TARVELLO_WINDIR=home + "/win")
    os.makedirs(home + "/run", exist_ok=True)
    os.makedirs(home + "/win", exist_ok=True)
    began = time.monotonic()
    proc = subprocess.Popen([BIN, str(port)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, time.monotonic() - began
        except OSError:
            if proc.poll() is not None or time.monotonic() - began > 30:
                raise RuntimeError("no start")
            time.sleep(0.002)


def rss_kb(proc, field="VmRSS"):
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def stop(proc):
    proc.terminate()
    proc.wait(30)


def home_with(name, keep):
    home = os.path.join(OUT, name)
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "TTAR.INI"), "w") as f:
        f.write(f"[BASE]\n_KEEPCACHE={'TRUE' if keep else 'FALSE'}\n_CACHEMB={MB + MB // 10}\n_MAXAHEADS=0\n")
    return home


def folder_mb(path):
    total = sum(os.path.getsize(os.path.join(r, n)) for r, _d, names in os.walk(path) for n in names)
    return total / 1e6


def main():
    server = http.server.ThreadingHTTPServer(("0.0.0.0", ORIGIN_PORT), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    full = home_with("full", True)
    proc, _ = start(full, 18191)
    began = time.monotonic()
    for i in range(PAGES):
        get(18191, f"{site(i)}/p{i}.html")
    fill = time.monotonic() - began
    stop(proc)
    empty = home_with("empty", True)
    rows = []
    for name, home in (("empty", empty), ("full", full)):
        times, rss, after = [], [], []
        for run in range(RUNS):
            if name == "empty":
                shutil.rmtree(os.path.join(home, "CACHE"), ignore_errors=True)
            proc, listening = start(home, 18192 + run)
            times.append(listening * 1000)
            rss.append(rss_kb(proc))
            for i in range(SITES):
                get(18192 + run, f"{site(i)}/p{i}.html")
            after.append(rss_kb(proc))
            stop(proc)
        rows.append((name, statistics.median(times), statistics.median(rss), statistics.median(after)))
    print(f"# Start with a kept cache\n\n{PAGES} pages of {PAGE // 1000} kB on {SITES} sites, "
          f"cache folder {folder_mb(os.path.join(full, 'CACHE')):.0f} MB, filled in {fill:.1f} s; "
          f"median of {RUNS} starts.\n")
    print("| cache | listening after (ms) | RSS listening (kB) | RSS after a page of each site (kB) |")
    print("|---|---|---|---|")
    for name, ms, rss, after in rows:
        print(f"| {name} | {ms:.1f} | {rss} | {after} |")


main()
