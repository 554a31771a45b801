"""The look-ahead asks as the browser would: with the browser's codings and cookies, soon after a
page has loaded, beside a reply that streams on; and what it fetched answers the click only where
the browser's own request would have got the same."""

import gzip
import threading
import time

from lib import E2ETestCase, Reply


def page(title, links):
    anchors = "".join(f'<p><a href="{link}">{link}</a></p>' for link in links)
    return f"<html><head><title>{title}</title></head><body><h1>{title}</h1>{anchors}</body></html>"


def reader_requests(origin, path):
    """The requests for path that the browser made (not the look-ahead's)."""
    return [r for r in origin.requests if r.path == path and r.header("Sec-Purpose") != "prefetch"]


def ahead_requests(origin, path):
    return [r for r in origin.requests if r.path == path and r.header("Sec-Purpose") == "prefetch"]


class LookAheadAsksTest(E2ETestCase):
    def wait_ahead(self, origin, path, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ahead_requests(origin, path):
                return ahead_requests(origin, path)[0]
            time.sleep(0.05)
        self.fail(f"{path} was never fetched ahead; the origin saw {origin.requests}")

    def test_a_coded_copy_answers_a_browser_that_accepts_its_coding_and_never_one_that_does_not(self):
        origin = self.start_origin()
        text = page("B", [])
        coded = gzip.compress(text.encode())

        def b(request):
            if "gzip" in (request.header("Accept-Encoding") or ""):
                return Reply(body=coded, headers=[("Content-Encoding", "gzip"), ("Vary", "Accept-Encoding"),
                                                  ("Cache-Control", "max-age=600")])
            return Reply(body=text, headers=[("Vary", "Accept-Encoding"), ("Cache-Control", "max-age=600")])

        origin.route("/a.html", Reply(body=page("A", ["/b.html"])))
        origin.route("/b.html", b)
        proxy = self.start_tarvello()
        accepts = [("Accept-Encoding", "gzip, deflate")]
        self.assertEqual(proxy.get(origin.url("/a.html"), headers=accepts).status, 200)
        ahead = self.wait_ahead(origin, "/b.html")
        self.assertEqual(ahead.header("Accept-Encoding"), "gzip, deflate")
        proxy.wait_for_log(r"^Sneak: <.*/b\.html>, HTTP 200")

        click = proxy.get(origin.url("/b.html"), headers=accepts)
        self.assertEqual(click.header("Content-Encoding"), "gzip")
        self.assertEqual(click.body, coded)
        self.assertEqual(reader_requests(origin, "/b.html"), [])

        plain = proxy.get(origin.url("/b.html"))
        self.assertIsNone(plain.header("Content-Encoding"))
        self.assertEqual(plain.body, text.encode())
        self.assertEqual(len(reader_requests(origin, "/b.html")), 1)

    def test_a_page_that_sets_a_cookie_answers_the_click_once_and_never_hands_its_cookie_out_again(self):
        origin = self.start_origin()
        origin.route("/a.html", Reply(body=page("A", ["/c.html", "/k.html"])))
        for path in ("/c.html", "/k.html"):
            origin.route(path, Reply(body=page(path, []), headers=[("Set-Cookie", "lb=node7; Path=/")]))
        proxy = self.start_tarvello()
        mine = [("Cookie", "session=abc")]
        proxy.get(origin.url("/a.html"), headers=mine)
        for path in ("/c.html", "/k.html"):
            self.assertEqual(self.wait_ahead(origin, path).header("Cookie"), "session=abc")
            proxy.wait_for_log(r"^Sneak: <.*" + path.replace(".", r"\.") + ">, HTTP 200")

        click = proxy.get(origin.url("/c.html"), headers=mine)
        self.assertEqual(click.header("Set-Cookie"), "lb=node7; Path=/")
        self.assertEqual(reader_requests(origin, "/c.html"), [])
        again = proxy.get(origin.url("/c.html"), headers=mine)
        self.assertEqual(again.status, 200)
        self.assertEqual(len(reader_requests(origin, "/c.html")), 1)

        # Another browser state (logged out meanwhile) is not what it was fetched for.
        other = proxy.get(origin.url("/k.html"), headers=[("Cookie", "session=other")])
        self.assertEqual(other.status, 200)
        self.assertEqual(len(reader_requests(origin, "/k.html")), 1)

    def test_the_look_ahead_starts_soon_after_a_page_has_loaded(self):
        origin = self.start_origin()
        asked_at = {}

        def d(request):
            asked_at.setdefault("d", time.monotonic())
            return Reply(body=page("D", []))

        origin.route("/a.html", Reply(body=page("A", ["/d.html"])))
        origin.route("/d.html", d)
        proxy = self.start_tarvello()
        proxy.get(origin.url("/a.html"))
        done = time.monotonic()
        self.wait_ahead(origin, "/d.html")
        self.assertLess(asked_at["d"] - done, 0.6)

    def test_a_reply_that_streams_on_does_not_hold_the_look_ahead_back(self):
        origin = self.start_origin()
        events = b"".join(b"data: %d\n\n" % i for i in range(12))
        # One event a second, framed by the close.
        origin.route("/events", Reply(body=events, length=False, content_type="text/event-stream",
                                      chunk_size=len(b"data: 0\n\n"), chunk_delay=1.0))
        origin.route("/a.html", Reply(body=page("A", ["/e.html"])))
        origin.route("/e.html", Reply(body=page("E", [])))
        proxy = self.start_tarvello()
        streamed = {}
        stream = threading.Thread(target=lambda: streamed.setdefault("reply", proxy.get(origin.url("/events"))))
        stream.start()
        try:
            time.sleep(0.5)
            proxy.get(origin.url("/a.html"))
            self.wait_ahead(origin, "/e.html", timeout=8)
            self.assertTrue(stream.is_alive(), "the stream ended before the look-ahead ran")
        finally:
            stream.join(20)
        self.assertTrue(streamed["reply"].body.endswith(b"data: 11\n\n"))
