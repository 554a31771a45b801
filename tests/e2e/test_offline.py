"""Reading offline: a page cache kept across runs ("_KEEPCACHE") within its size ("_CACHEMB"),
kept copies standing in for origins that cannot be reached, the offline mode (nothing reaches the
network) and its page http://tarvello/OFFLINE; and runs killed while they store, whose next start
serves no damaged page."""

import os
import random
import re
import signal
import socket
import threading
import time
import unittest

from lib import E2ETestCase, Reply, Tarvello, build_dir, free_port

FRESH = [("Cache-Control", "max-age=3600")]


def write_ini(home, **base):
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "TTAR.INI"), "w") as f:
        f.write("[BASE]\n" + "".join(f"{key}={value}\n" for key, value in base.items()))


def folder_bytes(path):
    total = 0
    for root, _dirs, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass  # removed meanwhile
    return total


def page(title, filler=0, links=()):
    anchors = "".join(f'<a href="{link}">x</a>' for link in links)
    return (f"<html><head><title>{title}</title></head><body>{anchors}" + "t" * filler + "</body></html>").encode()


class OfflineCase(E2ETestCase):
    def kept_proxy(self, **base):
        home = os.path.join(self.workdir, "home")
        write_ini(home, _KEEPCACHE="TRUE", _RETRY="1", **base)
        return self.start_tarvello(home=home), home

    def offline_page(self, proxy, query=""):
        reply = proxy.get("http://tarvello/OFFLINE" + query)
        self.assertEqual(reply.status, 200)
        return reply.body.decode("utf-8")

    def switch(self, proxy, offline):
        token = re.search(r'name="_TOKEN" value="([0-9a-f]+)"', self.offline_page(proxy)).group(1)
        reply = proxy.get(f"http://tarvello/OFFLINE?_TOKEN={token}&_OFFLINE={1 if offline else 0}")
        self.assertEqual(reply.status, 303)


class KeptCacheTest(OfflineCase):
    def test_a_restart_with_the_cache_kept_serves_what_was_read_by_the_same_rules(self):
        origin = self.start_origin()
        origin.route("/fresh.html", Reply(200, page("fresh"), headers=FRESH))
        origin.route("/short.html", Reply(200, page("short"), headers=[("Cache-Control", "max-age=2")]))
        proxy, home = self.kept_proxy()
        for path in ("/fresh.html", "/short.html"):
            self.assertEqual(proxy.get(origin.url(path)).status, 200)
        self.assertEqual(proxy.stop(), 0)
        self.assertTrue(os.path.isdir(os.path.join(home, "CACHE")))
        time.sleep(2.5)  # "short" is stale by its stored times, "fresh" is not
        proxy = self.start_tarvello(home=home)
        fresh = proxy.get(origin.url("/fresh.html"))
        self.assertEqual((fresh.status, fresh.body), (200, page("fresh")))
        self.assertGreaterEqual(int(fresh.header("Age")), 2)
        proxy.wait_for_log(r"^Serving .*/fresh\.html from cache")
        self.assertEqual(proxy.get(origin.url("/short.html")).status, 200)
        self.assertEqual([r.path for r in origin.requests], ["/fresh.html", "/short.html", "/short.html"])

        # Without the setting the cache is emptied at start, as always.
        self.assertEqual(proxy.stop(), 0)
        write_ini(home, _KEEPCACHE="FALSE")
        proxy = self.start_tarvello(home=home)
        self.assertEqual(proxy.get(origin.url("/fresh.html")).status, 200)
        self.assertEqual(origin.requests[-1].path, "/fresh.html")
        self.assertEqual(proxy.ini()["BASE"]["_CACHEMB"], "500")

    def test_the_cache_folder_stays_within_cachemb_and_keeps_the_newest_page(self):
        origin = self.start_origin()
        size = 150_000
        for i in range(30):
            origin.route(f"/big{i}.html", Reply(200, page(f"big {i}", size), headers=FRESH))
        proxy, home = self.kept_proxy(_CACHEMB="1")
        cache = os.path.join(home, "CACHE")
        for i in range(30):
            self.assertEqual(proxy.get(origin.url(f"/big{i}.html")).status, 200)
            self.assertLessEqual(folder_bytes(cache), 1_000_000 + size + 1000, i)
        served = len(origin.requests)
        self.assertEqual(proxy.get(origin.url("/big29.html")).body, page("big 29", size))
        self.assertEqual(len(origin.requests), served)  # the newest one was kept
        self.assertIn("de 1,0 MB", self.offline_page(proxy))
        self.assertEqual(proxy.stop(), 0)
        # A smaller bound holds from the next start.
        write_ini(home, _KEEPCACHE="TRUE", _CACHEMB="1")
        proxy = self.start_tarvello(home=home)
        self.assertLessEqual(folder_bytes(cache), 1_000_000 + size + 1000)


class UnreachableOriginTest(OfflineCase):
    def test_a_stale_copy_stands_in_when_the_origin_cannot_be_reached_unless_it_forbids_it(self):
        origin = self.start_origin()
        origin.route("/stale.html", Reply(200, page("stale"), headers=[("Cache-Control", "max-age=1")]))
        origin.route("/strict.html",
                     Reply(200, page("strict"), headers=[("Cache-Control", "max-age=1, must-revalidate")]))
        home = os.path.join(self.workdir, "home")
        write_ini(home, _RETRY="1")  # the cache of this run only: it holds without _KEEPCACHE
        proxy = self.start_tarvello(home=home)
        for path in ("/stale.html", "/strict.html"):
            self.assertEqual(proxy.get(origin.url(path)).status, 200)
        time.sleep(1.5)
        origin.stop()  # nothing listens there now: refused
        stale = proxy.get(origin.url("/stale.html"))
        self.assertEqual((stale.status, stale.body), (200, page("stale")))
        proxy.wait_for_log(r"^Serving stale http://127\.0\.0\.2:\d+/stale\.html \(origin unreachable: "
                           r"Connection refused")
        self.assertEqual(proxy.get(origin.url("/strict.html")).status, 502)
        # An address whose name cannot be looked up has no copy to fall back on: its own page.
        self.assertEqual(proxy.get("http://nowhere.invalid/").status, 502)


class OfflineModeTest(OfflineCase):
    def test_offline_nothing_reaches_the_network_and_what_was_asked_is_fetched_afterwards(self):
        origin = self.start_origin()
        origin.route("/kept.html", Reply(200, page("kept", links=["/linked.html"]),
                                         headers=[("Cache-Control", "max-age=0")]))
        origin.route("/linked.html", Reply(200, page("linked", links=["/further.html"]), headers=FRESH))
        origin.route("/further.html", Reply(200, page("further"), headers=FRESH))
        origin.route("/new.html", Reply(200, page("new"), headers=FRESH))
        proxy, _home = self.kept_proxy()
        self.assertEqual(proxy.get(origin.url("/kept.html")).status, 200)
        origin.wait_for_requests(2, timeout=20)  # the look-ahead brought the linked page
        time.sleep(1)
        self.switch(proxy, offline=True)
        proxy.wait_for_log(r"^Working offline")
        before = len(origin.requests)

        kept = proxy.get(origin.url("/kept.html"))  # stale by its rules: served as it is
        self.assertEqual((kept.status, kept.body), (200, page("kept", links=["/linked.html"])))
        self.assertEqual(proxy.get(origin.url("/linked.html")).body, page("linked", links=["/further.html"]))
        missing = proxy.get(origin.url("/new.html"))
        self.assertEqual(missing.status, 503)
        self.assertIn("no tiene guardada", missing.body.decode("utf-8"))
        self.assertIn("Se traer", missing.body.decode("utf-8"))
        tunnel = proxy.request("CONNECT", "127.0.0.2:443")
        self.assertEqual(tunnel.status, 503)
        self.assertEqual(proxy.get(origin.url("/form"), headers=[("X-Any", "1")]).status, 503)
        time.sleep(4)  # time for a look-ahead to start, would it
        self.assertEqual(len(origin.requests), before, [r.path for r in origin.requests[before:]])
        self.assertRegex(self.offline_page(proxy), r'id="waiting"><li>' + re.escape(origin.url("/new.html")))

        self.switch(proxy, offline=False)
        proxy.wait_for_log(r"^Working online again; 2 pages asked for offline")
        paths = lambda: {r.path for r in origin.requests[before:]}
        deadline = time.time() + 20
        while "/new.html" not in paths() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn("/new.html", paths())
        listing = self.offline_page(proxy)
        self.assertNotIn('id="waiting"', listing)
        self.assertIn(f'<a href="{origin.url("/new.html")}">new</a>', listing)  # kept now


class OfflinePageTest(OfflineCase):
    def test_the_kept_pages_by_site_newest_first_with_titles_and_a_search(self):
        recipes = self.start_origin(host="127.0.0.4")
        news = self.start_origin()
        recipes.route("/tortilla.html", Reply(200, page("Tortilla de patatas"), headers=FRESH))
        recipes.route("/pic.gif", Reply(200, b"GIF89a" + b"\0" * 50, content_type="image/gif", headers=FRESH))
        news.route("/today.html", Reply(200, page("Noticias &amp; del d\u00eda".encode("latin-1").decode("latin-1")),
                                        headers=FRESH))
        news.route("/sport.html", Reply(200, page("Deportes"), headers=FRESH))
        proxy, _home = self.kept_proxy()
        for url in (recipes.url("/tortilla.html"), recipes.url("/pic.gif"), news.url("/today.html")):
            self.assertEqual(proxy.get(url).status, 200)
            time.sleep(0.05)
        time.sleep(1.1)  # file times are the order: a clear second apart
        self.assertEqual(proxy.get(news.url("/sport.html")).status, 200)
        listing = self.offline_page(proxy)
        self.assertIn("Tortilla de patatas", listing)
        self.assertIn("Deportes", listing)
        self.assertNotIn("pic.gif", listing)  # pages only
        self.assertLess(listing.index("<h3>127.0.0.2</h3>"), listing.index("<h3>127.0.0.4</h3>"))
        self.assertLess(listing.index("Deportes"), listing.index("Noticias"))
        self.assertRegex(listing, r"Cach&eacute;: \d+,\d MB de 500,0 MB")

        by_title = self.offline_page(proxy, "?q=TORTILLA")
        self.assertIn(recipes.url("/tortilla.html"), by_title)
        self.assertNotIn("Deportes", by_title)
        by_address = self.offline_page(proxy, "?q=sport")
        self.assertIn("Deportes", by_address)
        self.assertNotIn("Tortilla", by_address)
        self.assertIn("Ninguna p&aacute;gina guardada coincide", self.offline_page(proxy, "?q=nada+de+esto"))
        # The switch needs this run's token.
        self.assertEqual(proxy.get("http://tarvello/OFFLINE?_OFFLINE=1&_TOKEN=0000").status, 403)
        self.assertIn("Con conexi&oacute;n", self.offline_page(proxy))


class KilledWhileStoringTest(OfflineCase):
    RUNS = int(os.environ.get("TARVELLO_CRASH_RUNS_OFFLINE", "25"))

    def test_a_restart_after_kill_9_during_stores_serves_no_damaged_page(self):
        origin = self.start_origin()
        bodies = {}
        for i in range(40):
            bodies[f"/p{i}.html"] = page(f"page {i}", 3000 * (i % 13), links=[f"/p{(i + 1) % 40}.html"])
            # Every other page is replaced at each run: a known URL's file is rewritten.
            origin.route(f"/p{i}.html", Reply(200, bodies[f"/p{i}.html"], headers=FRESH if i % 2 else
                                              [("Cache-Control", "max-age=0"), ("ETag", f'"v{i}"')]))
        home = os.path.join(self.workdir, "home")
        write_ini(home, _KEEPCACHE="TRUE", _CACHEMB="1", _RETRY="1")
        rng = random.Random(30)
        for run in range(self.RUNS):
            proxy = Tarvello(build_dir(), self.workdir, port=free_port("127.0.0.1"), home=home)
            proxy.start(timeout=10)
            stop = threading.Event()

            def traffic():
                while not stop.is_set():
                    try:
                        proxy.get(origin.url(f"/p{rng.randrange(40)}.html"), timeout=3)
                    except OSError:
                        time.sleep(0.01)

            threads = [threading.Thread(target=traffic, daemon=True) for _ in range(4)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.05, 0.6))
            proxy.proc.stop(signal.SIGKILL, 5)
            stop.set()
            for t in threads:
                t.join(5)
        # What the kept cache serves on its own must be whole: the origin is gone.
        origin.stop()
        proxy = self.start_tarvello(home=home)
        served = 0
        for path, body in bodies.items():
            reply = proxy.get(origin.url(path))
            if reply.status == 200:
                self.assertEqual(reply.body, body, path)
                served += 1
            else:
                self.assertEqual(reply.status, 502, path)
        self.assertGreater(served, 0)
        self.assertLessEqual(folder_bytes(os.path.join(home, "CACHE")), 1_000_000 + 40_000)


if __name__ == "__main__":
    unittest.main()
