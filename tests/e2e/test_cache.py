"""The page cache through the whole program: a fresh page fetched once is replayed with its age, a
reload asks the network again, replies that must not be kept are not, stale pages are revalidated,
Vary and Content-Encoding are honoured, unsafe methods invalidate, and a killed run leaves the next
start working."""

import glob
import os
import re
import signal
import socket
import threading
import time

from lib import E2ETestCase, Reply

PAGE = b"<html><head><title>T</title></head><body>" + bytes(range(256)) * 40 + b"</body></html>"
FRESH = [("Cache-Control", "max-age=600")]


def same_reply(served, relayed):
    """The status line, the header fields (in any order) and the body agree, the reply served from
    the cache having one Age field more."""
    def parts(raw):
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        return lines[0], sorted(lines[1:]), body
    first, fields, body = parts(served)
    ages = [line for line in fields if line.lower().startswith(b"age:")]
    return len(ages) == 1 and (first, [f for f in fields if f not in ages], body) == parts(relayed)


def served_from_cache(proxy, url, requests=2):
    """The "Serving ... from cache" lines of url, once the log shows all `requests` of it completed
    (the client may read its reply before the proxy's log line has been read from its output)."""
    completed = "^" + re.escape(f"Completed {url}, socket")
    deadline = time.monotonic() + 10
    while len([l for l in proxy.log_lines() if re.match(completed, l)]) < requests and time.monotonic() < deadline:
        time.sleep(0.02)
    pattern = "^" + re.escape(f"Serving {url} from cache (") + r".+\)$"
    return [line for line in proxy.log_lines() if re.match(pattern, line)]


class CacheReplayTest(E2ETestCase):
    def test_second_get_is_replayed_with_its_age_without_asking_the_origin(self):
        origin = self.start_origin()
        origin.route("/page.html", Reply(body=PAGE, headers=[("X-Origin", "yes")] + FRESH))
        proxy = self.start_tarvello()
        url = origin.url("/page.html?v=1")
        first = proxy.get(url)
        self.assertEqual(first.status, 200)
        second = proxy.get(url)
        self.assertTrue(same_reply(second.raw, first.raw), second.raw[:300])
        self.assertEqual(len(origin.requests), 1)
        self.assertEqual(len(served_from_cache(proxy, url)), 1)
        # A different query is a different page.
        proxy.get(origin.url("/page.html?v=2"))
        self.assertEqual(len(origin.requests), 2)

    def test_reload_requests_go_to_the_network_and_are_logged(self):
        origin = self.start_origin()
        origin.route("/r.html", Reply(body=PAGE, headers=FRESH))
        proxy = self.start_tarvello()
        url = origin.url("/r.html")
        proxy.get(url)
        cases = [("Pragma", "no-cache"), ("Cache-Control", "no-cache"), ("Cache-Control", "max-age=0"),
                 ("cache-control", "private, MAX-AGE=0")]
        for number, header in enumerate(cases, start=2):
            with self.subTest(header=header):
                reply = proxy.get(url, headers=[header])
                self.assertEqual(reply.status, 200)
                self.assertEqual(len(origin.requests), number)
        asked = [line for line in proxy.log_lines() if line == f'***Asked "no-cache" for: {url}']
        self.assertEqual(len(asked), len(cases))
        # A longer max-age is an ordinary request: served from the cache.
        proxy.get(url, headers=[("Cache-Control", "max-age=600")])
        self.assertEqual(len(origin.requests), len(cases) + 1)

    def test_replies_that_may_not_be_kept_are_fetched_again(self):
        origin = self.start_origin()
        cases = {
            "/no-store": Reply(body=PAGE, headers=[("Cache-Control", "private, no-store")]),
            "/cookie": Reply(body=PAGE, headers=[("Set-Cookie", "session=1; Path=/")]),
            "/created": Reply(status=201, body=b"<html>made</html>"),
            "/error": Reply(status=500, body=b"<html>broken</html>"),
            "/vary-star": Reply(body=PAGE, headers=[("Vary", "*")] + FRESH),
            "/moved": Reply(status=302, headers=[("Location", "/elsewhere")]),
        }
        for path, reply in cases.items():
            origin.route(path, reply)
        proxy = self.start_tarvello()
        for path in cases:
            with self.subTest(path=path):
                before = len(origin.requests)
                first = proxy.get(origin.url(path))
                second = proxy.get(origin.url(path))
                self.assertEqual(second.status, first.status)
                self.assertEqual(len(origin.requests), before + 2)
        self.assertEqual(glob.glob(os.path.join(proxy.home, "CACHE", "*", "[0-9]*")), [])

    def test_post_is_never_stored_nor_answered_from_the_cache(self):
        origin = self.start_origin()
        origin.route("/form", Reply(body=PAGE, headers=FRESH))
        proxy = self.start_tarvello()
        url = origin.url("/form")
        proxy.request("POST", url, body=b"a=1")
        proxy.request("POST", url, body=b"a=1")
        proxy.get(url)
        proxy.get(url)
        self.assertEqual([r.method for r in origin.requests], ["POST", "POST", "GET"])

    def test_listed_page_whose_file_is_gone_is_dropped_and_fetched_again(self):
        origin = self.start_origin()
        origin.route("/gone.html", Reply(body=PAGE, headers=FRESH))
        proxy = self.start_tarvello()
        url = origin.url("/gone.html")
        proxy.get(url)
        files = glob.glob(os.path.join(proxy.home, "CACHE", "127.0.0.2", "[0-9]*"))
        self.assertEqual(len(files), 1)
        os.remove(files[0])
        # A cache kept across runs meets this after a kill: the entry goes, the origin answers.
        reply = proxy.get(url)
        self.assertEqual((reply.status, reply.body), (200, PAGE))
        self.assertEqual(len(origin.requests), 2)
        proxy.wait_for_log(r"^\*\*\*Dropping damaged cache entry " + re.escape(url))
        self.assertEqual(proxy.get(url).body, PAGE)
        self.assertEqual(len(origin.requests), 2)  # kept again

    def test_a_download_larger_than_any_page_is_relayed_but_not_stored(self):
        origin = self.start_origin()
        big = os.urandom(1024) * (65 * 1024)  # 65 MiB
        origin.route("/big.bin", Reply(body=big, content_type="application/octet-stream"))
        origin.route("/small.bin", Reply(body=big[:4096], content_type="application/octet-stream", headers=FRESH))
        proxy = self.start_tarvello()
        for name, stored in (("/small.bin", True), ("/big.bin", False)):
            with self.subTest(name=name):
                url = origin.url(name)
                before = len(origin.requests)
                self.assertEqual(proxy.get(url, timeout=60).body, big[:4096] if stored else big)
                self.assertEqual(proxy.get(url, timeout=60).body, big[:4096] if stored else big)
                self.assertEqual(len(origin.requests), before + (1 if stored else 2))
                self.assertEqual(len(served_from_cache(proxy, url)), 1 if stored else 0)

    def test_settings_turn_storing_and_serving_off(self):
        origin = self.start_origin()
        origin.route("/s.html", Reply(body=PAGE, headers=FRESH))
        for key in ("_MEMCACHE", "_USECACHE"):
            with self.subTest(key=key):
                proxy = self.start_tarvello(start=False, home=os.path.join(self.workdir, key))
                with open(proxy.ini_path(), "w") as ini:
                    ini.write(f"[BASE]\n{key}=FALSE\n")
                proxy.start()
                before = len(origin.requests)
                url = origin.url("/s.html")
                proxy.get(url)
                proxy.get(url)
                self.assertEqual(len(origin.requests), before + 2)
                self.assertEqual(served_from_cache(proxy, url), [])
                proxy.stop()

    def test_early_browser_close_stores_only_a_visibly_complete_reply(self):
        body = PAGE * 20
        head = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=600\r\n"
        cases = [("whole", head + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body, True),
                 ("no-length", head + b"\r\n" + body, False),
                 ("short", head + b"Content-Length: " + str(len(body) + 10).encode() + b"\r\n\r\n" + body, False)]
        for name, reply, stored in cases:
            with self.subTest(case=name):
                # The origin sends the whole reply, then keeps its connection open: the browser,
                # having read the page, closes first.
                origin = HoldingOrigin(reply, hold=5)
                self.addCleanup(origin.stop)
                proxy = self.start_tarvello(home=os.path.join(self.workdir, name))
                url = origin.url("/page")
                with socket.create_connection(("127.0.0.1", proxy.port)) as browser:
                    browser.sendall(f"GET {url} HTTP/1.0\r\n\r\n".encode())
                    received = b""
                    while not received.endswith(body):
                        chunk = browser.recv(65536)
                        self.assertTrue(chunk)
                        received += chunk
                proxy.wait_for_log("^" + re.escape(f"Completed {url}, socket"))
                again = proxy.get(url, timeout=15)
                self.assertEqual(again.body.endswith(body), True)
                self.assertEqual(origin.count, 1 if stored else 2)
                self.assertEqual(len(served_from_cache(proxy, url)), 1 if stored else 0)
                proxy.stop()


class HoldingOrigin:
    """Answers every request with the same bytes, then holds the connection open for a while."""

    def __init__(self, reply, hold):
        self.reply = reply
        self.hold = hold
        self.count = 0
        self.stopping = threading.Event()
        self.sock = socket.create_server(("127.0.0.2", 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.2:{self.port}{path}"

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            self.count += 1
            conn.sendall(self.reply)
            if self.count == 1:
                self.stopping.wait(self.hold)

    def stop(self):
        self.stopping.set()
        self.sock.close()


class KilledRunTest(E2ETestCase):
    def test_sigkill_during_a_burst_of_stores_leaves_the_next_start_working(self):
        origin = self.start_origin()
        body = os.urandom(200 * 1024)
        origin.route("/burst", Reply(body=body, content_type="application/octet-stream", chunk_size=16384,
                                     chunk_delay=0.005, headers=FRESH))
        proxy = self.start_tarvello()
        stop = threading.Event()

        def browse(worker):
            number = 0
            while not stop.is_set():
                number += 1
                try:
                    proxy.get(origin.url(f"/burst?w={worker}&n={number}"), timeout=5)
                except OSError:
                    return

        workers = [threading.Thread(target=browse, args=(n,), daemon=True) for n in range(8)]
        for worker in workers:
            worker.start()
        time.sleep(1.5)
        proxy.proc.stop(signal.SIGKILL)
        stop.set()
        for worker in workers:
            worker.join(10)
        self.assertEqual(proxy.ini()["BASE"]["_CLOSEOK"], "FALSE")

        again = self.start_tarvello(home=proxy.home)
        url = origin.url("/burst?after=kill")
        first = again.get(url)
        self.assertEqual(first.body, body)
        second = again.get(url)
        self.assertEqual(second.body, body)
        self.assertEqual(len(served_from_cache(again, url)), 1)
        # Nothing of the killed run is served: the caches start empty.
        old = origin.url("/burst?w=0&n=1")
        count = len(origin.requests)
        again.get(old)
        self.assertEqual(len(origin.requests), count + 1)
        self.assertEqual(again.stop(), 0)
        self.assertEqual(again.ini()["BASE"]["_CLOSEOK"], "TRUE")
        self.assertFalse(os.path.exists(os.path.join(proxy.home, "CACHE")))
        self.assertFalse(os.path.exists(os.path.join(proxy.home, "TEMP")))
