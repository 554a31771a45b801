"""The caching rules through the whole program, against a scripted origin: stale pages are
revalidated (a 304 refreshes the kept reply, a 200 replaces it), the browser's own conditional
request is answered from a fresh kept reply, Vary and Content-Encoding pick who may be served,
request directives are honoured, an unsafe method removes what it changed, a failing origin is
stood in for only where the reply allows it, and the connection's own fields never reach the
browser."""

import re
import socket
import time

from lib import E2ETestCase, Reply

BODY = b"<html><body>" + b"kept page " * 200 + b"</body></html>"


def origin_counter(origin, path):
    return len([r for r in origin.requests if r.path == path])


class RevalidationTest(E2ETestCase):
    def test_a_stale_page_is_asked_for_with_its_validators_and_a_304_refreshes_it(self):
        origin = self.start_origin()
        cases = [
            ("/etag", [("ETag", '"v1"')], "If-None-Match", '"v1"'),
            ("/dated", [("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")], "If-Modified-Since",
             "Mon, 01 Jan 2024 00:00:00 GMT"),
        ]

        def answer(validators, field):
            def reply(request):
                if request.header(field) is not None:
                    return Reply(status=304, length=False, content_type=None,
                                 headers=validators + [("Cache-Control", "max-age=600"), ("X-Refreshed", "yes")])
                return Reply(body=BODY, headers=validators + [("Cache-Control", "max-age=0"), ("X-Refreshed", "no")])
            return reply

        for path, validators, field, _ in cases:
            origin.route(path, answer(validators, field))
        proxy = self.start_tarvello()
        for path, validators, field, value in cases:
            with self.subTest(path=path):
                url = origin.url(path)
                self.assertEqual(proxy.get(url).header("X-Refreshed"), "no")
                second = proxy.get(url)
                asked = [r for r in origin.requests if r.path == path]
                self.assertEqual(len(asked), 2)
                self.assertEqual(asked[1].header(field), value)
                # The browser gets the kept body with the 304's fields, never the 304 itself.
                self.assertEqual(second.status, 200)
                self.assertEqual(second.body, BODY)
                self.assertEqual(second.header("X-Refreshed"), "yes")
                self.assertEqual(second.header("Content-Length"), str(len(BODY)))
                # Refreshed to max-age=600: the next request stays local, and the browser's own
                # conditional request is answered with 304 from the cache.
                self.assertEqual(proxy.get(url).body, BODY)
                own = proxy.get(url, headers=[(field, value)])
                self.assertEqual(own.status, 304)
                self.assertEqual(own.body, b"")
                self.assertEqual(origin_counter(origin, path), 2)

    def test_a_200_to_the_revalidation_replaces_the_kept_reply(self):
        origin = self.start_origin()
        versions = iter([b"first", b"second"])
        origin.route("/p", lambda request: Reply(body=next(versions, b"third"),
                                                 headers=[("ETag", '"x"' if request.header("If-None-Match") is None
                                                           else '"y"'), ("Cache-Control", "max-age=0")]))
        proxy = self.start_tarvello()
        url = origin.url("/p")
        self.assertEqual(proxy.get(url).body, b"first")
        self.assertEqual(proxy.get(url).body, b"second")
        proxy.get(url)
        self.assertEqual(origin.requests[2].header("If-None-Match"), '"y"')

    def test_a_failing_origin_is_stood_in_for_only_where_the_reply_allows(self):
        origin = self.start_origin()
        cases = [("/lenient", "max-age=0, stale-if-error=600", 200),
                 ("/strict", "max-age=0, stale-if-error=600, must-revalidate", 500),
                 ("/silent", "max-age=0", 500)]
        for path, control, _ in cases:
            def reply(request, control=control):
                if request.header("If-None-Match") is None:
                    return Reply(body=BODY, headers=[("ETag", '"e"'), ("Cache-Control", control)])
                return Reply(status=500, body=b"broken")
            origin.route(path, reply)
        proxy = self.start_tarvello()
        for path, _, status in cases:
            with self.subTest(path=path):
                url = origin.url(path)
                proxy.get(url)
                again = proxy.get(url)
                self.assertEqual(again.status, status)
                self.assertEqual(again.body, BODY if status == 200 else b"broken")


    def test_a_slow_browser_gets_the_whole_old_page_while_a_newer_reply_replaces_it(self):
        origin = self.start_origin()
        versions = iter(range(1, 10))
        size = 4 << 20
        origin.route("/big", lambda request: Reply(body=bytes([next(versions)]) * size, content_type="text/plain",
                                                   headers=[("Cache-Control", "max-age=600")]))
        proxy = self.start_tarvello()
        url = origin.url("/big")
        self.assertEqual(proxy.get(url).body, b"\x01" * size)
        with socket.create_connection(("127.0.0.1", proxy.port)) as slow:
            slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            slow.sendall(f"GET {url} HTTP/1.0\r\n\r\n".encode())
            received = slow.recv(4096)
            time.sleep(0.3)  # the proxy is far from done sending the kept file
            self.assertEqual(proxy.get(url, headers=[("Cache-Control", "no-cache")]).body, b"\x02" * size)
            while True:
                chunk = slow.recv(1 << 16)
                if not chunk:
                    break
                received += chunk
        body = received.partition(b"\r\n\r\n")[2]
        self.assertEqual(len(body), size)
        self.assertEqual(body.count(b"\x01"), size, "the kept page was sent whole, not mixed with its successor")
        self.assertEqual(proxy.get(url).body, b"\x02" * size)


class SelectionTest(E2ETestCase):
    def test_vary_and_content_encoding_decide_who_is_served_from_the_cache(self):
        origin = self.start_origin()
        origin.route("/vary", Reply(body=BODY, headers=[("Vary", "Accept-Language"), ("Cache-Control", "max-age=600")]))
        origin.route("/gz", Reply(body=b"\x1f\x8bzipped", content_type="text/plain",
                                  headers=[("Content-Encoding", "gzip"), ("Cache-Control", "max-age=600")]))
        proxy = self.start_tarvello()
        rows = [
            # path, request headers, answered from the cache
            ("/vary", [("Accept-Language", "es")], False),
            ("/vary", [("Accept-Language", "es")], True),
            ("/vary", [("Accept-Language", "en")], False),
            ("/vary", [], False),
            ("/gz", [("Accept-Encoding", "gzip, br")], False),
            ("/gz", [("Accept-Encoding", "br, GZIP")], True),
            ("/gz", [], False),
            ("/gz", [("Accept-Encoding", "gzip;q=0, br")], False),
            ("/gz", [("Accept-Encoding", "*")], True),
        ]
        for number, (path, headers, cached) in enumerate(rows):
            with self.subTest(row=number):
                before = origin_counter(origin, path)
                reply = proxy.get(origin.url(path), headers=headers)
                self.assertEqual(reply.status, 200)
                self.assertEqual(origin_counter(origin, path), before + (0 if cached else 1))
                self.assertEqual(reply.header("Age") is not None, cached)

    def test_request_directives(self):
        origin = self.start_origin()
        origin.route("/aged", Reply(body=BODY, headers=[("Cache-Control", "max-age=600"), ("Age", "100")]))
        proxy = self.start_tarvello()
        url = origin.url("/aged")
        rows = [
            ([], 200, False),
            ([("Cache-Control", "max-age=50")], 200, False),  # older than the browser accepts
            ([("Cache-Control", "max-age=400")], 200, True),
            ([("Cache-Control", "min-fresh=550")], 200, False),  # not fresh for long enough
            ([("Cache-Control", "only-if-cached")], 200, True),
            ([("Cache-Control", "max-age=0")], 200, False),  # a reload
        ]
        for number, (headers, status, cached) in enumerate(rows):
            with self.subTest(row=number):
                before = len(origin.requests)
                reply = proxy.get(url, headers=headers)
                self.assertEqual(reply.status, status)
                self.assertEqual(len(origin.requests), before + (0 if cached else 1))
        # A request saying no-store leaves nothing kept: only-if-cached then gets 504 without the
        # origin being asked.
        origin.route("/private", Reply(body=BODY, headers=[("Cache-Control", "max-age=600")]))
        proxy.get(origin.url("/private"), headers=[("Cache-Control", "no-store")])
        before = len(origin.requests)
        self.assertEqual(proxy.get(origin.url("/private"), headers=[("Cache-Control", "only-if-cached")]).status, 504)
        self.assertEqual(len(origin.requests), before)


    def test_a_part_of_a_whole_kept_reply_is_cut_from_it(self):
        origin = self.start_origin()
        origin.route("/digits", Reply(body=b"01234567890", content_type="text/plain",
                                      headers=[("Cache-Control", "max-age=600")]))
        proxy = self.start_tarvello()
        url = origin.url("/digits")
        proxy.get(url)
        for asked, status, body, content_range in (("bytes=0-1", 206, b"01", "bytes 0-1/11"),
                                                   ("bytes=-3", 206, b"890", "bytes 8-10/11"),
                                                   ("bytes=20-", 200, b"01234567890", None)):
            with self.subTest(range=asked):
                reply = proxy.get(url, headers=[("Range", asked)])
                self.assertEqual((reply.status, reply.body, reply.header("Content-Range")), (status, body, content_range))
                self.assertEqual(reply.header("Content-Length"), str(len(body)))
        self.assertEqual(len(origin.requests), 1)


class InvalidationTest(E2ETestCase):
    def test_a_successful_unsafe_request_removes_what_it_names(self):
        origin = self.start_origin()
        fresh = [("Cache-Control", "max-age=600")]
        for path in ("/item", "/list", "/other"):
            origin.route(path, lambda request, path=path: Reply(
                body=path.encode(), headers=fresh) if request.method == "GET" else Reply(
                status=201, body=b"done", headers=[("Location", "/list"), ("Content-Location", "/other")]))
        origin.route("/failing", lambda request: Reply(body=b"f", headers=fresh) if request.method == "GET"
                     else Reply(status=500, body=b"no"))
        proxy = self.start_tarvello()
        for path in ("/item", "/list", "/other", "/failing"):
            proxy.get(origin.url(path))
        for method, path in (("DELETE", "/item"), ("POST", "/failing")):
            proxy.request(method, origin.url(path), body=b"x")
        for path, asked_again in (("/item", True), ("/list", True), ("/other", True), ("/failing", False)):
            with self.subTest(path=path):
                before = origin_counter(origin, path)
                proxy.get(origin.url(path))
                self.assertEqual(origin_counter(origin, path), before + (1 if asked_again else 0))


class ConnectionFieldsTest(E2ETestCase):
    def test_the_origins_connection_fields_and_chunking_never_reach_the_browser_nor_the_cache(self):
        origin = self.start_origin()
        body = b"<html>" + b"x" * 3000 + b"</html>"
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(part), part) for part in (body[:1000], body[1000:])) + b"0\r\n\r\n"
        origin.route("/hop", Reply(raw=b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close, X-Hop\r\n"
                                       b"X-Hop: 1\r\nKeep-Alive: timeout=5\r\nProxy-Authenticate: Basic\r\n"
                                       b"Upgrade: h2c\r\nTrailer: X-T\r\nTE: trailers\r\nProxy-Connection: close\r\n"
                                       b"X-Tarvello-Response-Time: 0\r\nCache-Control: max-age=600\r\n"
                                       b"Transfer-Encoding: chunked\r\n\r\n" + chunked))
        proxy = self.start_tarvello()
        url = origin.url("/hop")
        for attempt in ("from the network", "from the cache"):
            with self.subTest(attempt=attempt):
                reply = proxy.get(url)
                self.assertEqual(reply.status_line, "HTTP/1.0 200 OK")
                self.assertEqual(reply.body, body)
                names = {name.lower() for name, _ in reply.headers}
                for hop in ("connection", "x-hop", "keep-alive", "proxy-authenticate", "upgrade", "trailer", "te",
                            "proxy-connection", "transfer-encoding", "x-tarvello-response-time"):
                    self.assertNotIn(hop, names)
                self.assertIn("cache-control", names)
        self.assertEqual(origin_counter(origin, "/hop"), 1)
        self.assertTrue(re.search(r"\r\nAge: \d+\r\n", reply.raw.decode("latin-1")))
