"""Faults from below: the application directory runs out of space, and the process is killed
without warning in the middle of mixed traffic, over and over. Relaying goes on, settings files
keep their old content rather than a half-written one, and every next start works."""

import hashlib
import os
import random
import re
import signal
import subprocess
import threading
import time
import unittest

from lib import E2ETestCase, Reply, Tarvello, build_dir, echo, free_port, read_ini
from test_hostile_lib import alive, exchange, well_behaved_get

CRASH_RUNS = int(os.environ.get("TARVELLO_CRASH_RUNS", "200"))
# Files the proxy empties or rebuilds at every start after an unclean end: not user data.
REBUILT = ("CACHE", "TEMP", "DONTS.X")
INI_LINE = re.compile(rb"^(\s*|\s*\[[^\]\r\n]*\]\s*|[^\r\n]*=[^\r\n]*|\s*;[^\r\n]*)$")


def pages_site(origin, count=20):
    """Pages with links to each other, mailto links and a title, so that look-ahead, the e-mail
    book and the shortcut words all have something to store."""
    for i in range(count):
        links = "".join(f'<a href="/p{(i + k) % count}.html">p</a><img src="/i{k}.gif">' for k in range(1, 6))
        body = (f"<html><head><title>page {i}</title></head><body>{links}"
                f'<a href="mailto:user{i}@example.test">mail</a>' + "t" * (2000 * i) + "</body></html>")
        origin.route(f"/p{i}.html", Reply(200, body))
    for k in range(1, 6):
        origin.route(f"/i{k}.gif", Reply(200, b"GIF89a" + b"\0" * 100, content_type="image/gif"))
    origin.route("/echo", echo)


def data_files(home):
    """{relative path: bytes} of every file outside the rebuilt caches."""
    found = {}
    for root, dirs, files in os.walk(home):
        rel_root = os.path.relpath(root, home)
        dirs[:] = [d for d in dirs if not (rel_root == "." and d in REBUILT)]
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel in REBUILT:
                continue
            with open(os.path.join(root, name), "rb") as f:
                found[rel] = f.read()
    return found


def links_problems(name, content):
    """What makes the look-ahead's learning file visibly damaged: it is written whole or not at
    all, from its first line to its END line."""
    lines = content.rstrip(b"\n").split(b"\n")
    if not lines[0].startswith(b"TARVELLO LINKS 1 ") or not lines[-1].startswith(b"END "):
        return f"{name} is not whole: {lines[0][:40]!r} ... {lines[-1][:40]!r}"
    return None


def ini_problems(name, content):
    """What makes a settings-syntax file visibly damaged: a line that is neither a section, a
    key=value pair, a comment nor blank (a line cut in the middle of a section name), or NUL."""
    if b"\0" in content:
        return f"{name} holds NUL bytes"
    for line in content.split(b"\n"):
        if not INI_LINE.match(line.rstrip(b"\r")):
            return f"{name} has a damaged line {line[:80]!r}"
    return None


def sections(content):
    return {m.group(1).lower() for m in re.finditer(rb"^\s*\[([^\]\r\n]*)\]", content, re.M)}


class DiskFull(E2ETestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting a small filesystem needs root (run-all's private mount namespace)")

    def _mount_small(self, path, size="2m"):
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tarvello-full", path], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", path], check=False)

    def _fill(self, home):
        """Takes every free byte: blocks first, then single bytes for the rest."""
        filler = os.path.join(home, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            for size in (1 << 16, 4096, 1):
                try:
                    while os.write(fd, b"\0" * size):
                        pass
                except OSError:
                    pass
        finally:
            os.close(fd)
        return filler

    def test_full_disk_relays_on_and_keeps_the_old_settings(self):
        origin = self.start_origin()
        pages_site(origin)
        big = os.urandom(300 * 1024)
        origin.route("/big.bin", Reply(200, big, content_type="application/octet-stream"))
        home = os.path.join(self.workdir, "small")
        self._mount_small(home)
        with open(os.path.join(home, "TTAR.INI"), "w") as f:
            f.write("[BASE]\n_TIMEOUT=7\n")
        proxy = self.start_tarvello(home=home)
        # One ordinary run first, so that every store has its file.
        for i in range(3):
            self.assertEqual(proxy.get(origin.url(f"/p{i}.html")).status, 200)
        self.assertTrue(well_behaved_get(proxy.port, "http://news/").ended_by_peer)
        self.assertEqual(proxy.stop(), 0)
        proxy = self.start_tarvello(home=home, port=proxy.port)
        before = data_files(home)
        self.assertIn("TTAR.INI", before)
        filler = self._fill(home)
        self.assertEqual(os.statvfs(home).f_bavail, 0, "the small filesystem is not full")
        for attempt in range(2):
            for i in range(10):
                with self.subTest(attempt=attempt, page=i):
                    reply = proxy.get(origin.url(f"/p{i}.html"), timeout=15)
                    self.assertEqual(reply.status, 200)
                    self.assertTrue(reply.body.endswith(b"</body></html>"), reply)
            with self.subTest(attempt=attempt, page="big"):
                reply = proxy.get(origin.url("/big.bin"), timeout=15)
                self.assertEqual(hashlib.sha256(reply.body).digest(), hashlib.sha256(big).digest(), reply)
            post = proxy.request("POST", origin.url("/echo"), body=b"body on a full disk")
            self.assertEqual(post.body, b"body on a full disk")
            self.assertTrue(well_behaved_get(proxy.port, "http://news/").ended_by_peer)
            time.sleep(1.5)  # an idle second: look-ahead stores fail too
        self.assertTrue(alive(proxy.proc.pid))
        self.assertEqual(proxy.stop(), 0, proxy.log_lines()[-5:])
        after = data_files(home)
        for name, content in before.items():
            with self.subTest(file=name):
                self.assertIn(name, after, "a data file vanished on a full disk")
                self.assertEqual(after[name], content, "a data file was changed although it could not be saved whole")
        for name in set(after) - set(before) - {"filler"}:
            with self.subTest(new_file=name):
                self.fail(f"left behind on the full disk: {name} ({len(after[name])} bytes)")
        # Space again: the next start works and saves normally.
        os.remove(filler)
        proxy = self.start_tarvello(home=home, port=proxy.port)
        self.assertEqual(proxy.get(origin.url("/p1.html")).status, 200)
        self.assertEqual(proxy.stop(), 0)
        self.assertEqual(proxy.ini()["BASE"]["_CLOSEOK"], "TRUE")
        self.assertEqual(proxy.ini()["BASE"]["_TIMEOUT"], "7")


class Crash(E2ETestCase):
    def _traffic(self, port, origin, stop):
        rng = random.Random()
        while not stop.is_set():
            choice = rng.randrange(6)
            try:
                if choice <= 2:
                    exchange(port, [f"GET {origin.url(f'/p{rng.randrange(20)}.html')} HTTP/1.0\r\n\r\n".encode()],
                             bound=2)
                elif choice == 3:
                    exchange(port, [b"POST %s HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello" % origin.url("/echo").encode()],
                             bound=2)
                elif choice == 4:
                    exchange(port, [f"GET http://{rng.choice(['news', 'mail', 'shop'])}/ HTTP/1.0\r\n\r\n".encode()],
                             bound=2)
                else:
                    exchange(port, [b"GET http://localhost/ HTTP/1.0\r\n\r\n"], bound=2)
            except OSError:
                time.sleep(0.02)

    def test_sigkill_at_random_moments_loses_no_data_file(self):
        origin = self.start_origin()
        pages_site(origin)
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        with open(os.path.join(home, "TTAR.INI"), "w") as f:
            f.write("[BASE]\n_TIMEOUT=9\n")
        # A clean first run creates every store.
        proxy = self.start_tarvello(home=home)
        for i in range(5):
            proxy.get(origin.url(f"/p{i}.html"))
        well_behaved_get(proxy.port, "http://news/")
        time.sleep(1.5)
        self.assertEqual(proxy.stop(), 0)
        rng = random.Random(1998)
        previous = data_files(home)
        failures = []
        for run in range(CRASH_RUNS):
            port = free_port("127.0.0.1")
            # Not through start_tarvello: 200 runs would each leave a clean-up and a log dump.
            proxy = Tarvello(build_dir(), self.workdir, port=port, home=home)
            try:
                proxy.start(timeout=10)
            except (RuntimeError, TimeoutError) as e:
                failures.append(f"run {run}: no start after the previous kill: {str(e)[-400:]}")
                if proxy.proc is not None:
                    proxy.proc.stop(signal.SIGKILL, 5)
                break
            good = well_behaved_get(port, origin.url("/p0.html"), bound=5)
            if good.status != 200:
                failures.append(f"run {run}: a fresh start does not serve: {good}")
            stop = threading.Event()
            threads = [threading.Thread(target=self._traffic, args=(port, origin, stop), daemon=True) for _ in range(4)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.0, 0.5))
            proxy.proc.stop(signal.SIGKILL, 5)
            stop.set()
            for t in threads:
                t.join(3)
            now = data_files(home)
            for name, content in previous.items():
                if name not in now:
                    failures.append(f"run {run}: {name} is gone")
                    continue
                if name == "LINKS.MEM":
                    problem = links_problems(name, now[name])
                    if problem:
                        failures.append(f"run {run}: {problem}")
                elif name.upper().endswith((".INI", ".MEM")):
                    problem = ini_problems(name, now[name])
                    if problem:
                        failures.append(f"run {run}: {problem}")
                    lost = sections(content) - sections(now[name])
                    if lost:
                        failures.append(f"run {run}: {name} lost sections {sorted(lost)[:5]}")
            if "TTAR.INI" in now and not read_ini(os.path.join(home, "TTAR.INI")).get("BASE", {}).get("_TIMEOUT") == "9":
                failures.append(f"run {run}: TTAR.INI lost its settings")
            previous = {**previous, **now}
            if len(failures) > 10:
                break
        self.assertFalse(failures, "\n".join(failures[:10]))
        # And a clean end after all that.
        proxy = self.start_tarvello(home=home)
        self.assertEqual(proxy.get(origin.url("/p3.html")).status, 200)
        self.assertEqual(proxy.stop(), 0)
        self.assertEqual(proxy.ini()["BASE"]["_CLOSEOK"], "TRUE")


if __name__ == "__main__":
    unittest.main()
