"""Every HTTP message the proxy reads or forwards, end to end: a table of hostile origin replies,
each played on the browser's fetch and on the look-ahead, and a table of hostile requests.

A row states the bytes sent, what the browser gets, what the origin receives and whether the reply
is kept. A second, well-behaved request for the same URL tells which: kept means "Serving ... from
cache" without asking the origin, and the kept bytes are a usable reply; not kept means the origin
is asked again (each origin route answers with the row's bytes until the row's own exchange is
over, then with a fresh page, so a broken reply served again cannot pass). A request for another page
after every row shows that the proxy still serves.

The rules the rows hold the proxy to: only a reply that may be kept (here a final 200 fresh for
a while), complete by its framing (exactly Content-Length bytes, the last chunk, or a clean end of
a reply without length), to a GET without Range, with unambiguous framing, is kept; the browser
gets a readable head with the proxy's version (HTTP/1.0) and CR LF line ends, and the body
de-chunked; a reply served from the cache carries its Age and its Content-Length; interim 1xx
replies never reach the HTTP/1.0 browser; a reply cut short reaches it ending with a reset; an
origin whose whole head does not come within "_TIMEOUT" seconds (silent, or a line at a time)
gets the 504 page, one that closes before its whole head or sends a transfer coding other than
chunked the 502 page; a request with "Transfer-Encoding", folded
lines, NUL or bare CR in its head gets the 400 reply and none of it reaches the origin; nothing
after a request's framed end is forwarded, and the origin is told the URL's host."""

import hashlib
import os
import re
import socket
import threading
import time
import unittest
from dataclasses import dataclass
from typing import Callable, Optional

from lib import E2ETestCase
from test_hostile_lib import (BAD_SYNTAX, OK_BODY, SITE_NOT_FOUND, Outcome, ScriptOrigin, exchange, rss_kib,
                              sanitized, send_ok, send_then, well_behaved_get)

TIMEOUT = 2
INI = f"[BASE]\n_TIMEOUT={TIMEOUT}\n"
# An origin that never answers: every attempt waits "_TIMEOUT" seconds ("_RETRY" is 3 by default).
SILENT_BOUND = 3 * TIMEOUT + 6


def page(body):
    return (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=600\r\nContent-Length: %d\r\n\r\n%s"
            % (len(body), body))


FRESH = page(b"<html><body>fresh</body></html>")


class UntilFlipped:
    """A route that behaves as the row says until flipped, then answers FRESH. Flipped once the
    row's own exchange is over, so that retries of it still meet the row's behaviour."""

    def __init__(self, hostile):
        self.hostile = hostile
        self.flipped = False

    def __call__(self, conn, head):
        if self.flipped:
            conn.sendall(FRESH)
        else:
            self.hostile(conn, head)


def silent_until_closed(stopping, limit=30.0):
    """Accepts and never answers; ends when the proxy gives up on the connection."""
    def handler(conn, head):
        conn.settimeout(0.2)
        end = time.monotonic() + limit
        while time.monotonic() < end and not stopping.is_set():
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return
    return handler


def head_a_line_a_second(stopping):
    """A head that never stops long enough for a silence limit: one header line a second, for
    8 s (past "_TIMEOUT"), then the close."""
    def handler(conn, head):
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        for i in range(8):
            if stopping.wait(1.0):
                return
            try:
                conn.sendall(b"X-Line-%d: a\r\n" % i)
            except OSError:
                return
    return handler


def head_of(data):
    end = re.search(rb"\r?\n\r?\n", data)
    return data[:end.end()] if end else data


def as_relayed(data):
    """What the browser gets for a readable reply without chunks: the head with the proxy's
    version and CR LF line ends, the body as sent."""
    head = head_of(data)
    relayed = re.sub(rb"^HTTP/\d\.\d ", b"HTTP/1.0 ", re.sub(rb"\r?\n", b"\r\n", head))
    return relayed + data[len(head):]


def from_cache(out):
    """The reply served from the cache as it was relayed: without the Age field, and with the
    Content-Length field the cache adds (where the relayed reply had none) left out too."""
    head, sep, body = out.raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    kept = [line for line in lines if not re.match(rb"(?i)(age|content-length):", line)]
    return Outcome(b"\r\n".join(kept) + sep + body, out.closed, out.reset, out.elapsed)


def served_like(relayed):
    """A reply from the cache that is the relayed one, up to its Age and Content-Length."""
    expected = from_cache(Outcome(relayed, True, False, 0)).raw

    def check(out):
        ended(out)
        assert re.search(rb"\r\nAge: \d+\r\n", out.raw), f"no Age on a reply from the cache: {out}"
        assert from_cache(out).raw == expected, f"expected {expected[:120]!r}, got {out}"
    return check


# ---- what the browser gets ---------------------------------------------------------------------

def ended(out):
    assert out.ended_by_peer, f"the proxy did not end the connection within the bound: {out}"


def exactly(expected):
    def check(out):
        ended(out)
        assert out.raw == expected, f"expected {expected[:120]!r}, got {out}"
    check.expected = expected
    return check


def seen_cut(out):
    """The browser's connection ended with a reset: a clean end would pass the part off as whole."""
    assert out.reset and not out.closed, f"a cut reply ended as if whole: {out}"


def cut_short(sent, reset=True):
    """The origin's bytes as far as they came (at least the whole head), then a reset (with reset;
    a framing that cannot be trusted has only the origin's end to go by); a readable head as
    relayed."""
    def check(out):
        ended(out)
        if reset:
            seen_cut(out)
        ok = any(whole.startswith(out.raw) and len(out.raw) >= len(head_of(whole))
                 for whole in (sent, as_relayed(sent)))
        assert ok, f"expected the head and a part of {sent[:120]!r}, got {out}"
    return check


def kept_open_asked(check):
    """check, on a reply to a browser that asked to keep its connection: the head then carries the
    proxy's answer to that, "Connection: keep-alive", which is left out before checking."""
    def wrapped(out):
        raw = re.sub(rb"\r\nConnection: keep-alive(?=\r\n)", b"", out.raw, count=1)
        check(Outcome(raw, out.closed, out.reset, out.elapsed))
    return wrapped


def as_sent_or_error(sent):
    """A reply whose framing cannot be trusted: passed on as the origin sent it (a part of it when
    the origin reset), or replaced by an error reply; never something else."""
    def check(out):
        ended(out)
        if out.raw == SITE_NOT_FOUND or 500 <= out.status <= 599:
            return
        cut_short(sent, reset=False)(out)
    return check


def chunked_usable(body, whole):
    """A chunked reply as an HTTP/1.0 browser can use it: either decoded (no Transfer-Encoding in
    the head, the body as sent when whole) or passed on under the origin's own HTTP/1.1 head that
    announces the chunks. Chunk framing under a head that does not say so is the fault."""
    def check(out):
        ended(out)
        assert out.status == 200, f"expected a 200, got {out}"
        head, _, got = out.raw.partition(b"\r\n\r\n")
        if re.search(rb"\r\ntransfer-encoding:[ \t]*chunked\r?$", head, re.I | re.M):
            assert head.startswith(b"HTTP/1.1 "), f"chunks under a head that is not HTTP/1.1: {out}"
            decoded, rest = b"", got
            while True:
                size, sep, rest = rest.partition(b"\r\n")
                if not sep or not re.fullmatch(rb"[0-9a-fA-F]+", size) or int(size, 16) == 0:
                    break
                decoded, rest = decoded + rest[:int(size, 16)], rest[int(size, 16) + 2:]
            assert body.startswith(decoded) and (decoded == body or not whole), f"chunks carry {decoded!r}: {out}"
        else:
            assert (got == body) if whole else body.startswith(got), f"decoded body {got!r}, sent {body!r}: {out}"
        if not whole:
            seen_cut(out)
    return check


def failure_page(status, *words):
    """The proxy's own page for a fetch that brought nothing: its status and what it says."""
    def check(out):
        ended(out)
        assert out.status == status and all(w in out.body for w in words), f"expected {status} {words}, got {out}"
    return check


# ---- the origin-reply table --------------------------------------------------------------------

@dataclass
class ReplyRow:
    """reply(stopping) -> the origin route's first answer; browser(out) raises AssertionError; kept:
    whether a second request is served from the cache. ask: request header lines the browser adds
    (a row with ask runs on the browser road only: the look-ahead never sends them)."""
    name: str
    reply: Callable
    browser: Callable
    kept: bool
    ask: bytes = b""
    bound: float = 8.0

    @property
    def slug(self):
        return re.sub(r"[^a-z0-9]+", "-", self.name.lower()).strip("-")


def h(status_line, *fields):
    return status_line + b"\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n"


BODY100 = b"a" * 100
CHUNKS = b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
FINAL = h(b"HTTP/1.1 200 OK", b"Content-Type: text/html", b"Cache-Control: max-age=600", b"Content-Length: 5") + b"hello"
PART = h(b"HTTP/1.1 206 Partial Content", b"Content-Range: bytes 0-4/11", b"Content-Length: 5") + b"hello"


def fixed(data, then="close"):
    """Sends data, then ends cleanly or (after the proxy had time to read it) with a reset."""
    return lambda stopping: send_then(data, then, 0.2 if then == "reset" else 0.0)


def reply_rows():
    R = ReplyRow
    cl1000 = h(b"HTTP/1.0 200 OK", b"Content-Type: text/html", b"Content-Length: 1000") + BODY100
    no_length = h(b"HTTP/1.0 200 OK", b"Content-Type: text/html", b"Cache-Control: max-age=600") + BODY100
    chunked_head = h(b"HTTP/1.1 200 OK", b"Content-Type: text/html", b"Cache-Control: max-age=600",
                     b"Transfer-Encoding: chunked")

    def odd(name, *fields, body=BODY100, status=b"HTTP/1.0 200 OK"):
        """Framing that cannot be trusted: whatever the browser is given, nothing is kept."""
        data = h(status, *fields) + body
        return R(name, fixed(data), as_sent_or_error(data), False)

    return [
        R("Content-Length 1000, 100 bytes, then close", fixed(cl1000), cut_short(cl1000), False),
        R("Content-Length 1000, 100 bytes, then reset", fixed(cl1000, "reset"), cut_short(cl1000), False),
        # A browser that keeps its connection must see the cut as the connection's end, not wait
        # for the rest until the proxy's idle limit.
        R("Content-Length 1000, 100 bytes, then close, to a browser that keeps its connection", fixed(cl1000),
          kept_open_asked(cut_short(cl1000)), False, ask=b"Proxy-Connection: keep-alive\r\n"),
        R("no Content-Length, cut by a reset", fixed(no_length, "reset"), cut_short(no_length), False),
        R("no Content-Length, clean close", fixed(no_length), exactly(no_length), True),
        R("206 asked for with Range", fixed(PART), exactly(as_relayed(PART)), False, ask=b"Range: bytes=0-4\r\n"),
        R("206 unasked", fixed(PART), exactly(as_relayed(PART)), False),
        R("chunked without its last chunk", fixed(chunked_head + CHUNKS[:10]),
          chunked_usable(b"hello world", whole=False), False),
        R("chunked, whole", fixed(chunked_head + CHUNKS), chunked_usable(b"hello world", whole=True), True),
        odd("Content-Length : 1000 (blank before the colon)", b"Content-Length : 1000"),
        odd("a bare LF line hiding Content-Length 1000", b"X-A: a\nContent-Length: 1000"),
        odd("a bare CR line hiding Content-Length 1000", b"X-A: a\rContent-Length: 1000"),
        odd("two Content-Lengths, 100 and 1000", b"Content-Length: 100", b"Content-Length: 1000"),
        odd("Content-Length: 5 1000", b"Content-Length: 5 1000", body=b"hello"),
        odd("204 with a body", body=b"<html>body</html>", status=b"HTTP/1.0 204 No Content"),
        odd("status line HTTP/1.1 200OK", b"Content-Length: 5", body=b"hello", status=b"HTTP/1.1 200OK"),
        odd("status line http/1.0 200 OK", b"Content-Length: 5", body=b"hello", status=b"http/1.0 200 OK"),
        R("100 Continue before the reply", fixed(h(b"HTTP/1.1 100 Continue") + FINAL), exactly(as_relayed(FINAL)),
          True),
        R("103 Early Hints before the reply",
          fixed(h(b"HTTP/1.1 103 Early Hints", b"Link: </s.css>; rel=preload") + FINAL),
          exactly(as_relayed(FINAL)), True),
        R("accepts and never answers", silent_until_closed,
          failure_page(504, b"no respondi&oacute; en %d s" % TIMEOUT), False, bound=SILENT_BOUND),
        R("sends its head a line a second", head_a_line_a_second,
          failure_page(504, b"no respondi&oacute; en %d s" % TIMEOUT), False, bound=TIMEOUT + 4),
        R("closes before its whole head", fixed(b"HTTP/1.0 200 OK\r\nContent-Le"),
          failure_page(502, b"cerr&oacute; la conexi&oacute;n sin responder"), False),
        R("gzip under chunked", fixed(chunked_head.replace(b"chunked", b"gzip, chunked") + CHUNKS),
          failure_page(502, b"Codificaci&oacute;n no admitida"), False),
    ]


class Table(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.origin = ScriptOrigin()
        self.addCleanup(self.origin.stop)
        self.origin.route("/ok", send_ok)
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        with open(os.path.join(home, "TTAR.INI"), "w") as f:
            f.write(INI)
        self.proxy = self.start_tarvello(home=home)

    def logged(self, pattern, start, timeout):
        """The first log line at index >= start that matches, waiting up to timeout; else None."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.proxy.log_lines()[start:]:
                if re.match(pattern, line):
                    return line
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def second_request(self, path, kept, replay, fresh, must_ask):
        """The well-behaved request for the same URL after a row: problems, as text."""
        url = self.origin.url(path)
        # The first exchange ends when the proxy closes; its cache entry is written by then, but
        # give its log line time to arrive so that the next line read is the second request's.
        self.logged("^" + re.escape(f"Completed {url}, socket"), 0, 1.0)
        mark, before = len(self.proxy.log_lines()), self.origin.count(path)
        again = well_behaved_get(self.proxy.port, url)
        asked = self.origin.count(path) > before
        served = self.logged("^" + re.escape(f"Serving {url} from cache ("), mark, 1.0 if kept else 0.2)
        if kept:
            if asked or not served:
                return [f"kept: expected to be served from the cache; origin asked again: {asked}, {again}"]
            try:
                replay(again)
            except AssertionError as e:
                return [f"the kept reply is not usable: {e}"]
            return []
        if again.raw != fresh:
            return [f"not kept: expected the origin's fresh reply, got {again} "
                    f"({'served from the cache' if served else 'origin asked' if asked else '?'})"]
        if must_ask and not asked:
            return ["not kept: expected the origin to be asked again"]
        return []

    def still_serves(self):
        good = well_behaved_get(self.proxy.port, self.origin.url("/ok"))
        if good.status == 200 and good.raw.endswith(OK_BODY) and good.closed:
            return []
        return [f"a well-behaved request for another page is not served: {good}"]

    def play(self, name, run):
        with self.subTest(row=name):
            problems = run()
            problems += self.still_serves()
            self.assertFalse(problems, "\n".join(problems))


class HostileOriginReplies(Table):
    def test_each_reply_on_the_browser_road_and_the_look_ahead(self):
        for number, row in enumerate(reply_rows()):
            self.play(f"browser: {row.name}", lambda: self.browser_road(row, f"/b/{number}-{row.slug}"))
            if not row.ask:
                self.play(f"look-ahead: {row.name}", lambda: self.look_ahead(row, f"/la/{number}-{row.slug}"))

    def browser_road(self, row, path):
        route = UntilFlipped(row.reply(self.origin.stopping))
        self.origin.route(path, route)
        request = b"GET %s HTTP/1.0\r\n%s\r\n" % (self.origin.url(path).encode(), row.ask)
        out = exchange(self.proxy.port, [request], bound=row.bound)
        route.flipped = True
        problems = []
        try:
            row.browser(out)
        except AssertionError as e:
            problems.append(f"the browser got the wrong reply: {e}")
        return problems + self.second_request(path, row.kept, served_like(out.raw), FRESH, must_ask=True)

    def look_ahead(self, row, path):
        """A page whose only link is the hostile URL; once the browser is idle the look-ahead
        fetches it; then the browser's click must not get a broken reply from the cache."""
        self.origin.route(path + ".html", send_then(page(b'<html><body><a href="%s">next</a></body></html>'
                                                         % path.encode())))
        route = UntilFlipped(row.reply(self.origin.stopping))
        self.origin.route(path, route)
        mark = len(self.proxy.log_lines())
        shown = well_behaved_get(self.proxy.port, self.origin.url(path + ".html"))
        if shown.status != 200:
            return [f"the page with the link was not served: {shown}"]
        done = self.logged("^" + re.escape(f"Sneak: <{self.origin.url(path)}>"), mark, row.bound + 6)
        route.flipped = True
        if self.origin.count(path) == 0:
            return ["the look-ahead never asked for the link"]
        if done is None:
            return ["the look-ahead fetch did not end"]
        # A later look-ahead may have fetched the fresh reply by now: that one may well be served
        # from the cache, so only the bytes decide here.
        expected = getattr(row.browser, "expected", None)
        replay = served_like(expected) if expected is not None else lambda out: row.browser(from_cache(out))
        return self.second_request(path, row.kept, replay, FRESH, must_ask=False)

    @unittest.skipUnless(os.environ.get("TARVELLO_E2E_SLOW") == "1", "waits for the 60 s mid-reply limit")
    def test_origin_silent_in_the_middle_of_a_reply(self):
        data = h(b"HTTP/1.0 200 OK", b"Content-Length: 1000") + BODY100

        def stalls(conn, head):
            conn.sendall(data)
            silent_until_closed(self.origin.stopping, limit=120)(conn, head)
        route = UntilFlipped(stalls)
        self.origin.route("/b/stall", route)
        out = exchange(self.proxy.port, [f"GET {self.origin.url('/b/stall')} HTTP/1.0\r\n\r\n".encode()], bound=75)
        route.flipped = True
        cut_short(data)(out)
        self.assertFalse(self.second_request("/b/stall", False, None, FRESH, must_ask=True))


# ---- the request table -------------------------------------------------------------------------

class Recorder:
    """Origin routes that keep every byte the proxy sent on the connection: the framed request,
    and whatever follows it within a short quiet spell."""

    def __init__(self):
        self.got = {}
        self.lock = threading.Lock()

    @staticmethod
    def reply(path):
        return page(b"<html><body>reply for %s</body></html>" % path.encode())

    def route(self, path):
        def handler(conn, data):
            data = bytearray(data)
            end = data.find(b"\r\n\r\n") + 4
            length = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", bytes(data[:end]), re.I)
            framed = end + (int(length.group(1)) if length else 0)
            conn.settimeout(0.3)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                try:
                    block = conn.recv(65536)
                except socket.timeout:
                    if len(data) >= framed:
                        break
                    continue
                if not block:
                    break
                data += block
            with self.lock:
                self.got.setdefault(path, []).append(bytes(data))
            conn.sendall(self.reply(path))
        return handler


def fields(raw):
    head = raw.split(b"\r\n\r\n", 1)[0]
    return [tuple(part.strip() for part in line.split(b":", 1)) for line in head.split(b"\r\n")[1:]]


def framed_alone(ctx, raw):
    """Exactly the head and the body its Content-Length announces: nothing after it."""
    end = raw.find(b"\r\n\r\n") + 4
    length = [int(v) for n, v in fields(raw) if n.lower() == b"content-length"]
    assert end >= 4 and len(raw) == end + sum(length[:1]), f"more than the framed request reached the origin: {raw!r}"


def request_line(form):
    """The request line the origin must get, form % the path."""
    def check(ctx, raw):
        line = raw.split(b"\r\n", 1)[0]
        expected = form % ctx.path.encode()
        assert line == expected, f"the origin got {line!r}, expected {expected!r}"
        framed_alone(ctx, raw)
    return check


def host_is_the_urls(ctx, raw):
    hosts = [v for n, v in fields(raw) if n.lower() == b"host"]
    assert hosts == [ctx.o.encode()], f"the origin was told Host {hosts}, the URL's is {ctx.o!r}"
    framed_alone(ctx, raw)


@dataclass
class RequestRow:
    """send(ctx, url) -> the browser's bytes; browser: "reply" (the origin's reply relayed) or
    "400" (the proxy's 400, the origin never asked); origin(ctx, raw) checks what it received;
    kept: a GET for the URL is then served from the cache; warm: GET the URL once first."""
    name: str
    send: Callable
    browser: str
    origin: Optional[Callable] = None
    kept: bool = False
    warm: bool = False

    @property
    def slug(self):
        return re.sub(r"[^a-z0-9]+", "-", self.name.lower()).strip("-")


@dataclass
class Ctx:
    origin: ScriptOrigin
    path: str = ""

    @property
    def o(self):
        return f"{self.origin.host}:{self.origin.port}"


SMUGGLED = b"GET /r/smuggled HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n"


def request_rows():
    R = RequestRow

    def get(extra=b"", tail=b""):
        return lambda c, url: b"GET %s HTTP/1.0\r\n%s\r\n%s" % (url.encode(), extra, tail)

    def post_chunked(te):
        return lambda c, url: b"POST %s HTTP/1.0\r\n%s\r\n\r\n5\r\nhello\r\n0\r\n\r\n" % (url.encode(), te)

    return [
        R("a second request after a GET in the same packet", get(tail=SMUGGLED), "reply", framed_alone, kept=True),
        R("a body after Content-Length: 0",
          lambda c, url: b"POST %s HTTP/1.0\r\nContent-Length: 0\r\n\r\n%s" % (url.encode(), SMUGGLED), "reply",
          framed_alone),
        R("Transfer-Encoding: chunked", post_chunked(b"Transfer-Encoding: chunked"), "400"),
        R("Transfer-Encoding: xchunked", post_chunked(b"Transfer-Encoding: xchunked"), "400"),
        R("Transfer-Encoding : chunked", post_chunked(b"Transfer-Encoding : chunked"), "400"),
        R("Transfer-Encoding with a tab", post_chunked(b"Transfer-Encoding:\tchunked"), "400"),
        R("a folded header line", get(b"X-Folded: a\r\n b\r\n"), "400"),
        R("NUL in a header line", get(b"X-A: a\0b\r\n"), "400"),
        R("bare CR in a header line", get(b"X-A: a\rX-Injected: 1\r\n"), "400"),
        R("the browser's Host differs from the URL's", get(b"Host: other.test\r\n"), "reply", host_is_the_urls,
          kept=True),
        R("two Hosts, both not the URL's", get(b"Host: other.test\r\nHost: third.test\r\n"), "reply",
          host_is_the_urls, kept=True),
        # Methods are case-sensitive: "get" is not GET but a method unknown, hence unsafe, and its
        # success removes the kept GET reply.
        R("lower-case get after a cached GET", lambda c, url: b"get %s HTTP/1.0\r\n\r\n" % url.encode(), "reply",
          request_line(b"get %s HTTP/1.1"), kept=False, warm=True),
        R("a #fragment", lambda c, url: b"GET %s#part HTTP/1.0\r\n\r\n" % url.encode(), "reply",
          request_line(b"GET %s HTTP/1.1"), kept=True),
    ]


class HostileRequests(Table):
    def test_each_request(self):
        recorder = Recorder()
        self.origin.route("/r/smuggled", recorder.route("/r/smuggled"))
        ctx = Ctx(self.origin)
        for number, row in enumerate(request_rows()):
            self.play(row.name, lambda: self.one(ctx, recorder, row, f"/r/{number}-{row.slug}"))

    def one(self, ctx, recorder, row, path):
        url = self.origin.url(path)
        ctx.path = path
        self.origin.route(path, recorder.route(path))
        problems = []
        if row.warm:
            warm = well_behaved_get(self.proxy.port, url)
            if warm.raw != Recorder.reply(path):
                problems.append(f"the first GET was not served: {warm}")
        before, heads = self.origin.count(path), len(self.origin.heads)
        out = exchange(self.proxy.port, [row.send(ctx, url)], bound=8)
        lines = [head.split(b"\r\n", 1)[0] for head in self.origin.heads[heads:]]
        if any(b"#" in line for line in lines):
            return [f"the fragment reached the origin: {lines}"]
        expected = Recorder.reply(path) if row.browser == "reply" else BAD_SYNTAX
        if not (out.raw == expected and out.ended_by_peer):
            problems.append(f"the browser got {out}, expected {expected[:80]!r}")
        asked = self.origin.count(path) - before
        if row.origin is None and asked:
            problems.append(f"the origin was asked: {recorder.got[path][-1][:200]!r}")
        elif row.origin is not None:
            if asked != 1:
                problems.append(f"the origin was asked {asked} times, expected once")
            else:
                try:
                    row.origin(ctx, recorder.got[path][-1])
                except AssertionError as e:
                    problems.append(str(e))
        if self.origin.count("/r/smuggled"):
            problems.append("bytes after the framed request reached the origin as a request of their own")
        return problems + self.second_request(path, row.kept, served_like(Recorder.reply(path)), Recorder.reply(path),
                                              must_ask=True)

    def test_a_request_body_over_32_mib_is_streamed_whole(self):
        size = 40 << 20
        body = bytes(range(256)) * (size // 256)
        got = {}

        def counts(conn, data):
            # Reads the body at a pace that makes the upload last longer than "_TIMEOUT", as a
            # slow uplink would: the proxy must hold back the browser instead of taking the whole
            # body in, and must not take an origin still receiving the request for a silent one.
            end = data.find(b"\r\n\r\n") + 4
            digest, length = hashlib.sha256(data[end:]), len(data) - end
            began, seconds = time.monotonic(), TIMEOUT + 1.5
            conn.settimeout(10)
            while length < size:
                block = conn.recv(min(size - length, 1 << 20))
                if not block:
                    break
                digest.update(block)
                length += len(block)
                time.sleep(max(0.0, began + seconds * length / size - time.monotonic()))
            got["length"], got["sha"] = length, digest.hexdigest()
            conn.sendall(page(digest.hexdigest().encode()))
        self.origin.route("/upload", counts)
        pid = self.proxy.proc.pid
        base = rss_kib(pid)
        peak = [base]
        stop = threading.Event()

        def sample():
            while not stop.wait(0.02):
                peak[0] = max(peak[0], rss_kib(pid))
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        head = b"POST %s HTTP/1.0\r\nContent-Type: video/mp4\r\nContent-Length: %d\r\n\r\n" % (
            self.origin.url("/upload").encode(), size)
        out = exchange(self.proxy.port, [head] + [body[i:i + (1 << 20)] for i in range(0, size, 1 << 20)], bound=60)
        stop.set()
        sampler.join(2)
        sha = hashlib.sha256(body).hexdigest()
        self.assertEqual((got.get("length"), got.get("sha")), (size, sha), f"the origin got another body; {out}")
        self.assertEqual(out.raw, page(sha.encode()))
        if not sanitized(pid):
            self.assertLess(peak[0] - base, 16 << 10, "the proxy held the body in memory")
        self.assertFalse(self.still_serves())

    def test_a_title_is_text_and_its_markup_is_not_fetched_ahead(self):
        # The look-ahead queues the inline resources of the pages it fetches: a page fetched
        # ahead whose title holds an image tag, and a real image beside it as the control.
        self.origin.route("/t/start.html", send_then(page(b'<html><body><a href="page.html">p</a></body></html>')))
        self.origin.route("/t/page.html", send_then(page(
            b"<html><head><title><img src=x></title></head><body><img src=y></body></html>")))
        self.origin.route("/t/x", send_then(FRESH))
        self.origin.route("/t/y", send_then(FRESH))
        self.assertEqual(well_behaved_get(self.proxy.port, self.origin.url("/t/start.html")).status, 200)
        deadline = time.monotonic() + 15
        while self.origin.count("/t/y") == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.origin.count("/t/y"), 1, "the look-ahead never fetched the image of the page")
        # Room for one more look-ahead fetch after it.
        time.sleep(2.5)
        self.assertEqual(self.origin.count("/t/x"), 0, "the title's text was read as an image and fetched ahead")

if __name__ == "__main__":
    unittest.main()
