"""Connections to plain origins, and to the upstream proxy in their place, kept open between
requests: the proxy asks with HTTP/1.1 and "Connection: keep-alive", sends the next request of
the same origin on a connection whose last reply ended by its framing, and never lets the
origin's own end of a kept connection cost the browser a request, except that a request that may
have changed something at the origin (a POST) is never sent twice."""

import os
import time
import unittest

from lib import E2ETestCase, Reply
from test_hostile_lib import KEPT_BODY, KEPT_REPLY, ScriptOrigin, exchange, well_behaved_get


def dropped_when_kept(body):
    """A route that answers on a new connection and closes a kept one without a word, as an
    origin does whose idle limit runs out just as the request arrives."""
    def handler(request):
        if request.on_connection > 0:
            return Reply(close_early=0)
        return Reply(200, body, headers=[("Cache-Control", "no-store")], content_type="text/plain")
    return handler


class KeptPlainOrigins(E2ETestCase):
    def _proxy(self, ini):
        proxy = self.start_tarvello(start=False)
        os.makedirs(proxy.home, exist_ok=True)
        with open(os.path.join(proxy.home, "TTAR.INI"), "w") as f:
            f.write(ini)
        return proxy.start()

    def test_pages_of_one_origin_share_a_kept_connection(self):
        nginx = self.start_nginx()
        for i in range(5):
            nginx.write(f"/p{i}.html", f"<html><body>page {i}</body></html>")
        proxy = self.start_tarvello()
        for i in range(5):
            reply = proxy.get(nginx.url(f"/p{i}.html"))
            self.assertEqual(reply.status, 200, reply)
            self.assertEqual(reply.body, f"<html><body>page {i}</body></html>".encode())
        pages = [entry for entry in nginx.access_log() if entry["request"].startswith("GET /p")]
        self.assertEqual(len(pages), 5, pages)
        for entry in pages:
            self.assertTrue(entry["request"].endswith(" HTTP/1.1"), entry)
            self.assertEqual(entry["connection"], "keep-alive", entry)
        self.assertEqual(len({entry["conn"] for entry in pages}), 1, pages)

    def test_an_origin_closing_its_kept_connections_costs_no_get(self):
        origin = self.start_origin(keep_alive=True, idle_close=0.3)
        origin.route("/a", Reply(200, "a", headers=[("Cache-Control", "no-store")], content_type="text/plain"))
        origin.route("/race", dropped_when_kept(b"raced"))
        proxy = self.start_tarvello()
        with self.subTest("closed while kept"):
            self.assertEqual(proxy.get(origin.url("/a")).body, b"a")
            time.sleep(1.0)  # the origin has closed it meanwhile
            self.assertEqual(proxy.get(origin.url("/a")).body, b"a")
            self.assertEqual(origin.connections, 2)
        with self.subTest("closed as the request arrives"):
            self.assertEqual(proxy.get(origin.url("/a")).body, b"a")
            reply = proxy.get(origin.url("/race"))
            self.assertEqual((reply.status, reply.body), (200, b"raced"), reply)
            race = [r for r in origin.requests if r.path == "/race"]
            # Once on the kept connection (closed unanswered), once more on a new one.
            self.assertEqual([r.on_connection > 0 for r in race], [True, False], race)

    def test_a_post_on_a_kept_connection_that_the_origin_closes_is_not_sent_again(self):
        origin = self.start_origin(keep_alive=True)
        origin.route("/warm", Reply(200, "warm", headers=[("Cache-Control", "no-store")]))
        origin.route("/form", dropped_when_kept(b"done"))
        proxy = self.start_tarvello()
        self.assertEqual(proxy.get(origin.url("/warm")).status, 200)
        reply = proxy.request("POST", origin.url("/form"), body=b"order=1")
        self.assertNotEqual(reply.status, 200, reply)
        posts = [r for r in origin.requests if r.method == "POST"]
        self.assertEqual(len(posts), 1, posts)
        self.assertEqual(posts[0].body, b"order=1")
        # The next one goes on a new connection and is answered.
        reply = proxy.request("POST", origin.url("/form"), body=b"order=2")
        self.assertEqual((reply.status, reply.body), (200, b"done"), reply)
        self.assertEqual([r.body for r in origin.requests if r.method == "POST"], [b"order=1", b"order=2"])

    def test_a_kept_connection_that_receives_a_byte_while_idle_is_not_used_again(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)

        def stray_after_reply(conn, head):
            conn.sendall(KEPT_REPLY)
            time.sleep(0.2)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray")
            return True

        origin.route("/stray", stray_after_reply)
        proxy = self.start_tarvello()
        for _ in range(2):
            out = well_behaved_get(proxy.port, origin.url("/stray"))
            self.assertTrue(out.status == 200 and out.body == KEPT_BODY, out)
            time.sleep(0.5)
        self.assertEqual(origin.requests_on, [(1, 0), (2, 0)])

    def test_connections_to_the_upstream_proxy_are_kept_per_origin(self):
        upstream = self.start_origin(host="127.0.0.3", keep_alive=True)
        for path in ("http://site.test/a", "http://site.test/b", "http://other.test/c"):
            upstream.route(path, Reply(200, path, headers=[("Cache-Control", "no-store")], content_type="text/plain"))
        proxy = self._proxy(f"[BASE]\n_USEPROXY=TRUE\n_PROXYNAME=127.0.0.3\n_PROXYPORT={upstream.port}\n")
        for url in ("http://site.test/a", "http://site.test/b", "http://other.test/c", "http://site.test/a"):
            reply = proxy.get(url)
            self.assertEqual((reply.status, reply.body), (200, url.encode()), reply)
        lines = [r.request_line for r in upstream.requests]
        self.assertEqual(lines, [f"GET {url} HTTP/1.1" for url in ("http://site.test/a", "http://site.test/b",
                                                                   "http://other.test/c", "http://site.test/a")])
        self.assertEqual([r.connection for r in upstream.requests], [1, 1, 2, 1])


if __name__ == "__main__":
    unittest.main()
