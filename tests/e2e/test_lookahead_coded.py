"""The look-ahead reads pages that come compressed (gzip, br, zstd), as nearly every site sends them:
their links are fetched ahead, the browser gets the origin's coded bytes unchanged, and a page that
would decompress to far more than any page is read only up to a bound."""

import re
import time

from lib import E2ETestCase, Reply, encode

ACCEPT = [("Accept-Encoding", "gzip, deflate, br, zstd")]
VARY = [("Vary", "Accept-Encoding")]


def page(title, links):
    anchors = "".join(f'<p><a href="{link}">{link}</a></p>' for link in links)
    # Text around the links, as real pages have, so that the coded body spans several receives.
    filler = "".join(f"<p>Párrafo {i} de {title}, con algo de texto.</p>" for i in range(400))
    return f"<html><head><title>{title}</title></head><body>{filler}{anchors}</body></html>"


class LookAheadCodedTest(E2ETestCase):
    def wait_for_prefetch(self, origin, path, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ahead = [r for r in origin.requests if r.path == path]
            if ahead:
                self.assertEqual(ahead[0].header("Sec-Purpose"), "prefetch")
                return
            time.sleep(0.1)
        self.fail(f"{path} was never fetched ahead; the origin saw {[r.path for r in origin.requests]}")

    def test_the_links_of_gzip_br_and_zstd_pages_are_fetched_ahead(self):
        origin = self.start_origin()
        proxy = self.start_tarvello()
        for coding in ("gzip", "br", "zstd"):
            with self.subTest(coding=coding):
                reply = Reply(body=page(coding, [f"/{coding}/next.html"]), coding=coding, headers=VARY)
                origin.route(f"/{coding}/page.html", reply)
                origin.route(f"/{coding}/next.html", Reply(body=page("next", [])))
                got = proxy.get(origin.url(f"/{coding}/page.html"), headers=ACCEPT)
                self.assertEqual(got.status, 200)
                self.assertEqual(got.header("Content-Encoding"), coding)
                self.assertEqual(got.body, reply.body)
                self.wait_for_prefetch(origin, f"/{coding}/next.html")

    def test_a_coded_page_fetched_ahead_gives_its_links_when_served_from_the_cache(self):
        origin = self.start_origin()
        origin.route("/a.html", Reply(body=page("A", ["/b.html"]), coding="gzip", headers=VARY))
        # Coded although the look-ahead did not ask for it, and chunked, as some servers do.
        b = Reply(body=page("B", ["/c.html"]), coding="zstd", headers=VARY, chunked=1000)
        origin.route("/b.html", b)
        origin.route("/c.html", Reply(body=page("C", [])))
        proxy = self.start_tarvello()
        proxy.get(origin.url("/a.html"), headers=ACCEPT)
        self.wait_for_prefetch(origin, "/b.html")
        proxy.wait_for_log("^" + re.escape(f"Sneak: <{origin.url('/b.html')}>, HTTP 200, "))
        got = proxy.get(origin.url("/b.html"), headers=ACCEPT)
        proxy.wait_for_log("^" + re.escape(f"Serving {origin.url('/b.html')} from cache ("))
        self.assertEqual(got.header("Content-Encoding"), "zstd")
        self.assertEqual(got.body, b.body)
        self.wait_for_prefetch(origin, "/c.html")
        self.assertEqual([r.path for r in origin.requests].count("/b.html"), 1)

    def test_a_decompression_bomb_is_relayed_unchanged_and_read_only_to_the_bound(self):
        origin = self.start_origin()
        # Under a KiB of br that decodes to a link and then 1 GiB of text.
        run = b"a" * (1 << 20)
        bomb = encode("br", [b"<html><a href=/before.html>"] + [run] * 1024)
        self.assertLess(len(bomb), 4096)
        origin.route("/bomb.html", Reply(body=bomb, headers=VARY + [("Content-Encoding", "br")]))
        origin.route("/before.html", Reply(body=page("Before", [])))
        origin.route("/after.html", Reply(body=page("After", [])))
        proxy = self.start_tarvello()
        got = proxy.get(origin.url("/bomb.html"), headers=ACCEPT)
        self.assertEqual(got.status, 200)
        self.assertEqual(got.body, bomb)
        proxy.wait_for_log("^" + re.escape(f"***Links read in part, coded page cut or damaged: {origin.url('/bomb.html')}"))
        # What it held before the bound is still used, and the proxy goes on answering.
        self.wait_for_prefetch(origin, "/before.html")
        after = proxy.get(origin.url("/after.html"), headers=ACCEPT)
        self.assertEqual(after.status, 200)
        self.assertIn(b"<title>After</title>", after.body)
