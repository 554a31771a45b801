"""Hostile input, run end to end against the real proxy: what browsers, origins, pages and damaged
data files can throw at it. Every row is data (what is sent, what is expected, why); one runner
plays them and checks after each row that the proxy still runs, still serves a well-behaved
client, gives back every descriptor it opened, keeps its memory in bounds, and did not keep an
incomplete or wrong reply in its cache.

Where the proxy's documented behaviour names a reply, the row expects that reply. Elsewhere the
row expects the standard safe answer, written in the row's note: garbage, an unusable request
line, NUL or bare CR bytes, and a broken Content-Length get a 4xx reply or a closed connection
and never reach an origin in a form the browser did not send; a connection that stays
incomplete is closed once its idle limit passes ("_IDLETIMEOUT" seconds in "BASE", 2 here so
that the table stays quick)."""

import hashlib
import os
import random
import re
import socket
import ssl
import time
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

from lib import E2ETestCase, free_port
from test_hostile_lib import (BAD_SYNTAX, KEPT_BODY, OK_BODY, OK_REPLY, SITE_NOT_FOUND, Outcome, ScriptOrigin, alive,
                              exchange, fd_count, reset_close, rss_kib, sanitized, send_kept, send_then,
                              wait_fds_at_most, well_behaved_get)

IDLE_SECONDS = 2
# What an idle connection may take before the proxy closes it: the limit plus scheduling slack.
IDLE_BOUND = IDLE_SECONDS + 4
RSS_SLACK_KIB = 96 * 1024


@dataclass
class Ctx:
    port: int
    origin: ScriptOrigin
    closed_port: int
    completed_before: int = 0
    proxy: object = None
    row_path: Optional[str] = None

    @property
    def o(self):
        return f"{self.origin.host}:{self.origin.port}"


@dataclass
class Row:
    """send(ctx) -> the chunks a browser sends; expect(ctx, outcome) raises AssertionError.
    path: the origin path the row uses, for the check that nothing wrong was cached."""
    name: str
    send: Callable
    expect: Callable
    note: str = ""
    delay: float = 0.0
    bound: float = 10.0
    read_limit: Optional[int] = None
    path: Optional[str] = None
    handler: Optional[Callable] = None
    body: Optional[bytes] = None
    after: list = field(default_factory=list)
    settle: float = 0.0


# ---- expectations -------------------------------------------------------------------------

def exactly(expected):
    def check(ctx, out):
        # A reset right after the whole reply counts: the proxy closed with request bytes unread.
        assert out.raw == expected and out.ended_by_peer, f"expected {expected[:100]!r} then a close, got {out}"
    return check


def status_in(*codes, prefix=None):
    def check(ctx, out):
        assert out.ended_by_peer, f"the proxy did not end the connection within the bound: {out}"
        assert out.status in codes, f"expected a status in {codes}, got {out}"
        if prefix is not None:
            assert out.raw.startswith(prefix), f"expected {prefix!r}..., got {out}"
    return check


def refused(*codes):
    """A clear refusal: the connection ends within the row's bound, with nothing or a reply whose
    status is one of codes (any 4xx or 5xx when none are given)."""
    def check(ctx, out):
        assert out.ended_by_peer, f"still open when the bound ran out (no reply, no close): {out}"
        if out.raw:
            ok = out.status in codes if codes else 400 <= out.status <= 599
            assert ok, f"expected nothing or a refusal {codes or '4xx/5xx'}, got {out}"
    return check


def served_or_refused(ctx, out):
    """Either the well-behaved reply or a clear refusal; never silence."""
    if out.raw.endswith(OK_BODY) and out.status == 200:
        assert out.ended_by_peer, out
        return
    refused()(ctx, out)


def origin_not_asked(path):
    def check(ctx, out, before):
        assert ctx.origin.count(path) == before, f"the origin was asked for {path} ({ctx.origin.heads[-1][:200]!r})"
    return check


def origin_head_clean(path, forbidden):
    """When the request reached the origin, its head carries none of the forbidden bytes outside
    proper CRLF line ends."""
    def check(ctx, out, before):
        if ctx.origin.count(path) == before:
            return
        head = ctx.origin.heads[-1].split(b"\r\n\r\n", 1)[0]
        for line in head.split(b"\r\n"):
            for bad in forbidden:
                assert bad not in line, f"{bad!r} reached the origin: {head[:300]!r}"
    return check


def origin_saw_method(path, method):
    def check(ctx, out, before):
        if ctx.origin.count(path) == before:
            return
        line = ctx.origin.heads[-1].split(b"\r\n", 1)[0]
        assert line.startswith(method + b" "), f"sent {method!r}, the origin saw {line[:120]!r}"
    return check


def no_loop(limit=4):
    """A request that comes back to the proxy itself ends after a bounded number of hops."""
    def check(ctx, out, before):
        completed = sum(1 for line in ctx.proxy.log_lines() if line.startswith("Completed "))
        assert completed - ctx.completed_before <= limit, f"{completed - ctx.completed_before} connections: a loop"
    return check


def combine(*checks):
    def check(ctx, out):
        for c in checks:
            c(ctx, out)
    return check


def relayed(expected):
    def check(ctx, out):
        assert out.ended_by_peer, f"not ended by the proxy: {out}"
        assert out.raw == expected, (f"relayed {len(out.raw)} bytes sha {sha(out.raw)}, origin sent "
                                     f"{len(expected)} sha {sha(expected)}: {out}")
    return check


def sha(data):
    return hashlib.sha256(data).hexdigest()[:16]


def get(path, extra=b""):
    return lambda c: [b"GET http://%s%s HTTP/1.0\r\n%s\r\n" % (c.o.encode(), path.encode(), extra)]


def raw(data):
    return lambda c: [data(c) if callable(data) else data]


RNG = random.Random(9)


def random_bytes(n, forbid=b"\r\n\r\n"):
    data = bytes(RNG.getrandbits(8) for _ in range(n))
    return data.replace(b"\r", b"r").replace(b"\n", b"n") if forbid else data


# ---- origin behaviours ----------------------------------------------------------------------

def endless(conn, head):
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
    block = b"e" * 65536
    end = time.monotonic() + 30
    while time.monotonic() < end:
        conn.sendall(block)


def byte_a_minute(stopping):
    def handler(conn, head):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nx")
        for _ in range(3):
            if stopping.wait(60):
                return
            conn.sendall(b"x")
    return handler


def silent(stopping):
    def handler(conn, head):
        stopping.wait(30)
    return handler


def page(body, content_type=b"text/html"):
    return b"HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s" % (content_type, len(body), body)


# The proxy's port, for origin replies that point back at it (set once the proxy runs).
SELF = {"port": 0}


def links_to_the_proxy(conn, head):
    port = SELF["port"]
    hosts = ["127.0.0.1", "127.1", "localhost", "2130706433", "[::1]", "0.0.0.0", "tarvello", "tv"]
    body = b"<html><body>" + b"".join(b'<a href="http://%s:%d/p%d.html">x</a><img src="http://%s:%d/i%d.gif">'
                                      % (h.encode(), port, i, h.encode(), port, i)
                                      for i in range(5) for h in hosts) + b"</body></html>"
    conn.sendall(page(body))


def build_rows(closed_port, stopping):
    C = closed_port
    R = Row
    browser = [
        R("nothing sent then silence", lambda c: [], refused(408), bound=IDLE_BOUND,
          note="closed once the idle limit passes"),
        R("one header byte every second", lambda c: [bytes([b]) for b in b"GET http://%s/ok HTTP/1.0\r\n\r\n"
                                                     % c.o.encode()][:9],
          refused(408), delay=1.0, bound=IDLE_BOUND + 2, note="header incomplete at the idle limit: closed"),
        R("4 KiB of random bytes, no header end", raw(random_bytes(4096)), refused(400, 408), bound=IDLE_BOUND),
        R("4 KiB of random bytes with a header end", raw(random_bytes(4096) + b"\r\n\r\n"), refused(400, 501),
          bound=IDLE_BOUND, note="no usable request line: 400 (not silence until the browser gives up)"),
        R("TLS ClientHello", raw(bytes.fromhex("16030100c4010000c00303") + random_bytes(180, forbid=None)),
          refused(400, 408), bound=IDLE_BOUND),
        R("HTTP/2 preface", raw(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), status_in(501, prefix=b"HTTP/1.0 501 Not supported\r\n"),
          note="no scheme: the browser-configuration page"),
        R("bare LF line ends", lambda c: [b"GET http://%s/ok HTTP/1.0\nUser-Agent: lf\n\n" % c.o.encode()],
          served_or_refused, bound=IDLE_BOUND, path="/ok"),
        R("NUL in the request line", lambda c: [b"GET http://%s/ok\0evil HTTP/1.0\r\n\r\n" % c.o.encode()],
          served_or_refused, path="/ok", after=[origin_head_clean("/ok", [b"\0"])],
          note="400, or the origin never sees the NUL"),
        R("NUL in a header value", get("/ok", b"X-A: a\0b\r\n"), served_or_refused, path="/ok",
          after=[origin_head_clean("/ok", [b"\0"])]),
        R("bare CR in the request line", lambda c: [b"GET http://%s/ok\rX-Injected: 1 HTTP/1.0\r\n\r\n" % c.o.encode()],
          served_or_refused, path="/ok", after=[origin_head_clean("/ok", [b"\r"])],
          note="400, or no bare CR reaches the origin (it could split a header there)"),
        R("bare CR in a header value", get("/ok", b"X-A: a\rX-Injected: 1\r\n"), served_or_refused, path="/ok",
          after=[origin_head_clean("/ok", [b"\r"])]),
        R("request line of 9 KB", get("/ok?" + "q" * 9000), status_in(200, 414), path="/ok"),
        R("request line of 2 MiB", get("/ok?" + "q" * (2 << 20)), exactly(BAD_SYNTAX), bound=15,
          note="past the 64 KiB header bound"),
        R("10,000 header fields", get("/ok", b"".join(b"X-F%d: v\r\n" % i for i in range(10000))), exactly(BAD_SYNTAX)),
        R("3,000 header fields, under the bound", get("/ok", b"".join(b"X-F%d: v\r\n" % i for i in range(3000))),
          status_in(200), path="/ok"),
        R("one header value of 200 KB", get("/ok", b"X-Big: " + b"b" * 200000 + b"\r\n"), exactly(BAD_SYNTAX)),
        R("method BREW", lambda c: [b"BREW http://%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()], refused(200, 400, 405, 501),
          path="/ok", after=[origin_saw_method("/ok", b"BREW")],
          note="forwarded as sent or refused; never turned into a GET"),
        R("method DELETE", lambda c: [b"DELETE http://%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()],
          refused(200, 400, 405, 501), path="/ok", after=[origin_saw_method("/ok", b"DELETE")]),
        R("lower-case method get", lambda c: [b"get http://%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()],
          refused(200, 400, 405, 501), path="/ok", after=[origin_saw_method("/ok", b"get")]),
        R("method of 2,000 letters", lambda c: [b"M" * 2000 + b" http://%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()],
          refused(200, 400, 405, 501), path="/ok", after=[origin_saw_method("/ok", b"M" * 2000)]),
        R("CONNECT to a closed port", lambda c: [b"CONNECT 127.0.0.2:%d HTTP/1.0\r\n\r\n" % C], refused()),
        R("version HTTP/9.9", lambda c: [b"GET http://%s/ok HTTP/9.9\r\n\r\n" % c.o.encode()], status_in(200, 400, 505),
          path="/ok"),
        R("no version (HTTP/0.9 form)", lambda c: [b"GET http://%s/ok\r\n\r\n" % c.o.encode()], served_or_refused,
          path="/ok"),
        R("leading spaces before the method", lambda c: [b"   GET http://%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()],
          served_or_refused, path="/ok"),
        R("request line without any space", raw(b"GETHTTP/1.0\r\n\r\n"), refused(400), bound=IDLE_BOUND,
          note="400 instead of holding the slot until the browser gives up"),
        R("empty request", raw(b"\r\n\r\n"), refused(400, 501), bound=IDLE_BOUND),
        R("POST Content-Length -1", lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: -1\r\n\r\nabc"
                                               % c.o.encode()],
          refused(400, 411), bound=IDLE_BOUND, path="/post", after=[origin_not_asked("/post")]),
        R("POST Content-Length 0x10", lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: 0x10\r\n\r\n"
                                                 b"0123456789abcdef" % c.o.encode()],
          refused(400, 411), bound=IDLE_BOUND, path="/post", after=[origin_not_asked("/post")],
          note="read as 0 it would let the body pass as a second request"),
        R("POST Content-Length of 20 digits",
          lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: 18446744073709551626\r\n\r\n0123456789"
                     % c.o.encode()],
          refused(400, 413), bound=IDLE_BOUND, path="/post", after=[origin_not_asked("/post")],
          note="would wrap to 10 in 64 bits"),
        R("POST Content-Length 4294967306 (10 in 32 bits)",
          lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: 4294967306\r\n\r\n0123456789" % c.o.encode()],
          refused(400, 404, 408, 413), bound=IDLE_BOUND, path="/post",
          note="a body is streamed to the origin as it comes (this origin answers 404 at once); a browser silent in "
               "the middle of it is dropped at the idle limit"),
        R("POST with two different Content-Lengths",
          lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789"
                     % c.o.encode()],
          refused(400), bound=IDLE_BOUND, path="/post", after=[origin_not_asked("/post")]),
        R("POST announcing 2 GiB, sending 1 KiB", lambda c: [b"POST http://%s/post HTTP/1.0\r\nContent-Length: "
                                                           b"2147483648\r\n\r\n" % c.o.encode() + b"p" * 1024],
          refused(400, 404, 408, 413), bound=IDLE_BOUND,
          note="streamed, not held: the origin's answer (404 here) or closed at the idle limit; no 2 GiB reserved"),
        R("two pipelined GETs", lambda c: [b"GET http://%s/ok HTTP/1.0\r\n\r\nGET http://%s/ok HTTP/1.0\r\n\r\n"
                                           % (c.o.encode(), c.o.encode())],
          lambda c, out: (assert_starts(out, b"HTTP/1.0 200 OK\r\n"), assert_ended(out)), path="/ok",
          note="the first reply whole, then the connection ends"),
        R("GET pipelined with a POST of garbage", lambda c: [b"GET http://%s/ok HTTP/1.0\r\n\r\nPOST x\r\n\r\n\0\0"
                                                            % c.o.encode()],
          lambda c, out: (assert_starts(out, b"HTTP/1.0 200 OK\r\n"), assert_ended(out)), path="/ok"),
        R("userinfo in the URL", lambda c: [b"GET http://user:secret@%s/ok HTTP/1.0\r\n\r\n" % c.o.encode()],
          served_or_refused, path="/ok", after=[origin_head_clean("/ok", [b"secret@"])]),
        R("userinfo hiding another host", lambda c: [b"GET http://%s@127.0.0.9:%d/ok HTTP/1.0\r\n\r\n"
                                                     % (c.o.encode(), C)],
          refused(), path="/ok", after=[origin_not_asked("/ok")], note="the host is the part after @"),
        R("port 0", lambda c: [b"GET http://127.0.0.2:0/ok HTTP/1.0\r\n\r\n"], refused()),
        R("port 65536 + the origin's port", lambda c: [b"GET http://127.0.0.2:%d/ok HTTP/1.0\r\n\r\n"
                                                       % (65536 + c.origin.port)],
          refused(), path="/ok", after=[origin_not_asked("/ok")], note="must not wrap to the origin's port"),
        R("port of 11 digits", lambda c: [b"GET http://127.0.0.2:99999999999/ok HTTP/1.0\r\n\r\n"], refused()),
        R("port -1", lambda c: [b"GET http://127.0.0.2:-1/ok HTTP/1.0\r\n\r\n"], refused()),
        R("port abc", lambda c: [b"GET http://127.0.0.2:abc/ok HTTP/1.0\r\n\r\n"], refused()),
        R("empty port", lambda c: [b"GET http://%s:/ok HTTP/1.0\r\n\r\n" % c.origin.host.encode()], served_or_refused),
        R("the proxy's port on 127.0.0.2 (nothing listens)",
          lambda c: [b"GET http://127.0.0.2:%d/ HTTP/1.0\r\n\r\n" % c.port],
          lambda c, out: failure_page(out, 502, b"Tarvello mismo", b"<B>127.0.0.2:%d</B>" % c.port),
          note="a loopback address at the proxy's own port is the proxy itself: named so, with the host and port"),
        R("a host that names markup", lambda c: [b"GET http://a<b>.invalid/ HTTP/1.0\r\n\r\n"], refused(400, 502),
          after=[lambda c, out, before: assert_no_markup(out, b"<b>")], note="never shown as markup"),
        R("Proxy-Authorization meant for this proxy", get("/ok", b"Proxy-Authorization: Basic c2VjcmV0\r\n"),
          served_or_refused, path="/ok", after=[origin_head_clean("/ok", [b"Proxy-Authorization", b"c2VjcmV0"])],
          note="fields addressed to the proxy never reach an origin"),
    ]
    for spelling in ("127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "127.000.000.001", "127.0.0.1.",
                     "localhost.", "LOCALHOST", "[::1]", "0.0.0.0", "127.0.0.5"):
        browser.append(R(f"loopback spelled {spelling} on the proxy's port",
                         (lambda s: lambda c: [b"GET http://%s:%d/some/page HTTP/1.0\r\n\r\n" % (s.encode(), c.port)])(spelling),
                         refused(200, 301, 302, 400, 404, 501, 502), after=[no_loop()],
                         note="a clear reply after a bounded number of hops"))

    headers_100k = b"HTTP/1.0 200 OK\r\nX-Pad: " + b"a" * 102400 + b"\r\nContent-Length: 2\r\n\r\nok"
    chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
    cont = b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    short = b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"s" * 1000
    origin = [
        R("origin: no status line", get("/nostatus"), relayed_or_bad_gateway(b"no status line at all\r\n"), path="/nostatus", handler=send_then(b"no status line at all\r\n")),
        R("origin: status 2000", get("/s2000"), relayed_or_bad_gateway(b"HTTP/1.0 2000 Odd\r\nContent-Length: 2\r\n\r\nok"),
          path="/s2000", handler=send_then(b"HTTP/1.0 2000 Odd\r\nContent-Length: 2\r\n\r\nok")),
        R("origin: 100 KiB of headers", get("/bighead"), relayed(headers_100k), path="/bighead",
          handler=send_then(headers_100k)),
        R("origin: short body then reset", get("/shortrst"), truncated_then_ended(short), path="/shortrst",
          handler=send_then(short, "reset", 0.2), note="the browser sees the end; nothing is cached"),
        R("origin: short body then clean close", get("/shortfin"), truncated_then_ended(short), path="/shortfin",
          handler=send_then(short)),
        R("origin: body longer than its Content-Length", get("/long"),
          prefix_then_ended(b"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"), path="/long",
          handler=send_then(b"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789" + b"x" * 1000)),
        R("origin: chunked reply", get("/chunked"), relayed(b"HTTP/1.0 200 OK\r\n\r\nhello world"), path="/chunked",
          handler=send_then(chunked), note="de-chunked for the HTTP/1.0 browser, the head with the proxy's version"),
        R("origin: 100 Continue before the reply", get("/continue"),
          relayed(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"), path="/continue", handler=send_then(cont),
          note="the HTTP/1.0 browser never sees the interim reply"),
        R("origin: endless reply (reader stops at 8 MiB)", get("/endless"), lambda c, out: assert_starts(
            out, b"HTTP/1.0 200 OK\r\n"), read_limit=8 << 20, bound=15, path="/endless", handler=endless,
          note="the origin connection ends with the browser's"),
        R("origin: one byte a minute (reader leaves after 3 s)", get("/minute"),
          lambda c, out: assert_starts(out, b"HTTP/1.0 200 OK\r\n"), bound=3, path="/minute",
          handler=byte_a_minute(stopping)),
        R("origin: accepts and never answers (reader leaves after 3 s)", get("/silent"),
          lambda c, out: None, bound=3, path="/silent", handler=silent(stopping)),
        R("origin: accepts and never answers", get("/silent504"),
          lambda c, out: failure_page(out, 504, b"no respondi&oacute; en 3 s", b"<B>%s</B>" % c.o.encode()),
          bound=8, path="/silent504", handler=silent(stopping), note="the time-out named, with the host and port"),
        R("origin: gzip under chunked", get("/gzipchunked"),
          lambda c, out: failure_page(out, 502, b"Codificaci&oacute;n no admitida"), path="/gzipchunked",
          handler=send_then(b"HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\nTransfer-Encoding: gzip, chunked"
                            b"\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
          note="neither served as plain bytes nor kept"),
        R("origin: reset at once", get("/rst"), refused(), path="/rst", handler=lambda conn, head: reset_close(conn),
          note="a closed connection or a 5xx"),
        R("origin: half a header then close", get("/half"), prefix_then_ended(b"HTTP/1.0 200 OK\r\nContent-Le",
                                                                              allow_gateway=True),
          path="/half", handler=send_then(b"HTTP/1.0 200 OK\r\nContent-Le")),
        R("origin: NUL bytes in its header", get("/nulhead"),
          relayed(b"HTTP/1.0 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok"), path="/nulhead",
          handler=send_then(b"HTTP/1.0 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok")),
        R("origin: status line of 1 MB", get("/longstatus"),
          relayed(b"HTTP/1.0 200 " + b"O" * (1 << 20) + b"\r\nContent-Length: 2\r\n\r\nok"), bound=15,
          path="/longstatus", handler=send_then(b"HTTP/1.0 200 " + b"O" * (1 << 20) + b"\r\nContent-Length: 2\r\n\r\nok")),
        R("origin: Content-Length -5", get("/negcl"), relayed(b"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody"),
          path="/negcl", handler=send_then(b"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody")),
    ]

    ten = 10 * 1000 * 1000
    pages = [
        ("page: unterminated comment then 10 MB", b"<html><body><!-- " + b"c" * ten),
        ("page: one line of 10 MB", b"<html><body>" + b"word " * (ten // 5)),
        ("page: 100,000 nested tables", b"<html><body>" + b"<table><tr><td>" * 100000 + b"x"),
        ("page: 100,000 links", b"<html><body>" + b"".join(b'<a href="http://127.0.0.2:%d/l%d.html">l</a>\n' % (C, i)
                                                           for i in range(100000))),
        ("page: 100,000 images", b"<html><body>" + b"".join(b'<img src="http://127.0.0.2:%d/i%d.gif">\n' % (C, i)
                                                            for i in range(100000))),
        ("page: 100,000 mailto links", b"<html><body>" + b"".join(b'<a href="mailto:u%d@example.test">m</a>\n' % i
                                                                  for i in range(100000))),
        ("page: NUL bytes everywhere", b"<html>\0<title>\0t\0</title><a href=\0/x\0>\0</a>" * 20000),
        ("page: 2 MB of binary labelled text/html", random_bytes(2 << 20, forbid=None)),
        ("page: unterminated attribute quote of 1 MB", b'<html><a href="' + b"y" * (1 << 20)),
        ("page: unterminated tag of 1 MB", b"<html><" + b"a " * (1 << 19)),
        ("page: 100,000 frames and a 1 MB title", b"<html><title>" + b"T" * (1 << 20) + b"</title>"
         + b"".join(b'<frame src="/f%d">' % i for i in range(100000))),
    ]
    origin.append(R("page: every link points back at the proxy", get("/selflinks"), status_in(200), path="/selflinks",
                    handler=links_to_the_proxy, settle=3.0, after=[no_loop(limit=25)],
                    note="look-ahead after the idle second must not feed on the proxy itself for ever"))
    for i, (name, body) in enumerate(pages):
        reply = page(body)
        origin.append(R(name, get(f"/page{i}"), relayed(reply), bound=30, path=f"/page{i}",
                        handler=send_then(reply), note="relayed whole; the scanner copes"))
    return browser + origin


def failure_page(out, status, *words):
    assert out.ended_by_peer and out.status == status, f"expected the {status} page, got {out}"
    for word in words:
        assert word in out.body, f"the page does not say {word!r}: {out}"


def assert_no_markup(out, markup):
    assert markup not in out.body, f"{markup!r} reached the page as markup: {out}"


def assert_starts(out, prefix):
    assert out.raw.startswith(prefix), f"expected {prefix!r}..., got {out}"


def assert_ended(out):
    assert out.ended_by_peer, f"the proxy did not end the connection: {out}"


def relayed_or_bad_gateway(expected):
    def check(ctx, out):
        assert_ended(out)
        assert out.raw in (expected, SITE_NOT_FOUND) or out.status == 502 or not out.raw, \
            f"expected the origin's bytes, 502 or the proxy's error reply: {out}"
    return check


def truncated_then_ended(sent):
    def check(ctx, out):
        assert_ended(out)
        assert sent.startswith(out.raw), f"relayed bytes the origin did not send: {out}"
    return check


def prefix_then_ended(prefix, allow_gateway=False):
    def check(ctx, out):
        assert_ended(out)
        if allow_gateway and (out.status == 502 or not out.raw or out.raw == SITE_NOT_FOUND):
            return
        assert out.raw.startswith(prefix), f"expected {prefix!r}..., got {out}"
    return check


def reply_complete(raw_reply):
    head, sep, body = raw_reply.partition(b"\r\n\r\n")
    if not sep or not raw_reply.startswith(b"HTTP/"):
        return False
    m = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
    return m is None or len(body) == int(m.group(1))


class HostileTable(E2ETestCase):
    def _proxy(self, home_name="home", ini=None):
        home = os.path.join(self.workdir, home_name)
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "TTAR.INI"), "w") as f:
            f.write(ini if ini is not None else f"[BASE]\n_IDLETIMEOUT={IDLE_SECONDS}\n_TIMEOUT=3\n")
        return self.start_tarvello(home=home)

    def _levels(self, proxy, origin):
        # Warm up first: the first requests open what the proxy keeps for its whole run.
        for _ in range(3):
            well_behaved_get(proxy.port, origin.url("/ok"))
        time.sleep(0.3)
        return fd_count(proxy.proc.pid), rss_kib(proxy.proc.pid)

    def test_browser_origin_and_page_rows(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        closed_port = free_port("127.0.0.2")
        self._play(origin, closed_port, build_rows(closed_port, origin.stopping))

    def test_origin_and_page_rows_on_a_kept_connection(self):
        """Each origin's reply comes on a connection that carried a reply before: the proxy kept it
        after a well-framed HTTP/1.1 reply and sends the row's request on it."""
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/kept", send_kept)
        closed_port = free_port("127.0.0.2")
        rows = [row for row in build_rows(closed_port, origin.stopping) if row.handler is not None]

        def on_kept_connection(ctx, row):
            warm = well_behaved_get(ctx.port, origin.url("/kept"))
            assert warm.status == 200 and warm.raw.endswith(KEPT_BODY), f"the warming request: {warm}"

        def reused(ctx, out, before):
            # The first of the row's requests; one that met a close or a reset before any reply
            # byte goes once more on a new connection.
            asked = origin.requests_of(ctx.row_path)[before:]
            assert asked and asked[0][1] > 0, f"the row's request did not come on a kept connection: {asked}"

        self._play(origin, closed_port, rows, before_row=on_kept_connection, extra_after=[reused])

    def _play(self, origin, closed_port, rows, before_row=None, extra_after=()):
        origin.route("/ok", send_then(OK_REPLY))
        for row in rows:
            if row.handler is not None:
                origin.route(row.path, row.handler)
        proxy = self._proxy()
        SELF["port"] = proxy.port
        fds, rss = self._levels(proxy, origin)
        restarts = 0
        for row in rows:
            with self.subTest(row=row.name):
                if not alive(proxy.proc.pid):
                    restarts += 1
                    proxy = self._proxy(home_name=f"home-restart-{restarts}")
                    SELF["port"] = proxy.port
                    fds, rss = self._levels(proxy, origin)
                ctx = Ctx(proxy.port, origin, closed_port, proxy=proxy, row_path=row.path)
                if before_row is not None:
                    before_row(ctx, row)
                ctx.completed_before = sum(1 for line in proxy.log_lines() if line.startswith("Completed "))
                before = origin.count(row.path) if row.path else 0
                out = exchange(proxy.port, row.send(ctx), row.delay, row.bound, row.read_limit)
                problems = []
                time.sleep(row.settle)
                for check in [row.expect] + [(lambda c, o, a=a: a(c, o, before)) for a in row.after + list(extra_after)]:
                    try:
                        check(ctx, out)
                    except AssertionError as e:
                        problems.append(str(e))
                problems += self._after_row(proxy, origin, row, fds, rss)
                self.assertFalse(problems, "\n".join(problems))
        self.assertEqual(restarts, 0, "the proxy died during the table")

    def _after_row(self, proxy, origin, row, fds, rss):
        pid = proxy.proc.pid
        problems = []
        if not alive(pid):
            return [f"the proxy died; last output: {proxy.log_lines()[-5:]}"]
        good = well_behaved_get(proxy.port, origin.url("/ok"))
        if not (good.status == 200 and good.raw.endswith(OK_BODY) and good.closed):
            problems.append(f"a well-behaved client is not served alongside: {good}")
        if row.path and row.path != "/ok" and row.handler is not None:
            # A second request: either the origin is asked again, or what comes back is complete.
            before = origin.count(row.path)
            again = exchange(proxy.port, [f"GET {origin.url(row.path)} HTTP/1.0\r\n\r\n".encode()],
                             bound=min(row.bound, 8), read_limit=row.read_limit)
            if origin.count(row.path) == before and not reply_complete(again.raw):
                problems.append(f"an incomplete reply was served again without asking the origin: {again}")
        lowest = wait_fds_at_most(pid, fds, 6.0)
        if lowest > fds:
            problems.append(f"open descriptors {lowest}, {fds} before the table "
                            f"({sorted(os.readlink(f'/proc/{pid}/fd/{n}') for n in os.listdir(f'/proc/{pid}/fd'))})")
        grown = rss_kib(pid) - rss
        if grown > RSS_SLACK_KIB and not sanitized(pid):
            problems.append(f"resident memory grew by {grown // 1024} MiB and stayed")
        return problems

    def test_upstream_proxy_pointing_back_at_the_proxy_itself(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/ok", send_then(OK_REPLY))
        for name in ("127.0.0.1", "localhost"):
            with self.subTest(proxyname=name):
                port = free_port("127.0.0.1")
                home = os.path.join(self.workdir, f"self-{name}")
                os.makedirs(home)
                with open(os.path.join(home, "TTAR.INI"), "w") as f:
                    f.write(f"[BASE]\n_USEPROXY=TRUE\n_PROXYNAME={name}\n_PROXYPORT={port}\n_TIMEOUT=3\n")
                proxy = self.start_tarvello(home=home, port=port)
                out = exchange(port, [f"GET {origin.url('/ok')} HTTP/1.0\r\n\r\n".encode()], bound=10)
                time.sleep(1)
                hops = sum(1 for line in proxy.log_lines() if line.startswith("Ask "))
                fds = fd_count(proxy.proc.pid) if alive(proxy.proc.pid) else -1
                # The loop is cut with an error reply after a bounded number of hops.
                self.assertTrue(out.ended_by_peer and 400 <= out.status <= 599 and hops <= 3,
                                f"{out}; {hops} hops through the proxy, {fds} open descriptors")
                self.assertTrue(alive(proxy.proc.pid))
                self.assertTrue(well_behaved_get(port, "http://localhost/").ended_by_peer)
                proxy.stop()


def cut_rows():
    """(name, origin bytes, how the origin ends, whole): replies that stop part-way, and, beside
    them, the one framed by the close that ends in order and so is whole."""
    chunked = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=600\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n")
    no_length = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=600\r\n\r\n" + b"n" * 3000
    short = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n" + b"s" * 3000
    return [
        ("chunked without its last chunk", chunked + b"bb8\r\n" + b"c" * 3000 + b"\r\n", "close", False),
        ("chunked, reset in the middle of a chunk", chunked + b"1000\r\n" + b"c" * 3000, "reset", False),
        ("Content-Length not reached, clean close", short, "close", False),
        ("Content-Length not reached, reset", short, "reset", False),
        ("framed by the close, ended by a reset", no_length, "reset", False),
        ("framed by the close, ended in order", no_length, "close", True),
    ]


def tls_exchange(port, target, request, trust, bound=10.0):
    """A request inside the proxy's TLS for target (CONNECT first); the Outcome, where closed
    means the TLS ended in order (close_notify) and reset a TCP reset. A bare end of the TCP
    connection without close_notify is neither. The TLS runs over memory buffers so that what
    the TCP connection does shows as it is (Python's TLS sockets report a reset as a bare end)."""
    began = time.monotonic()
    raw = socket.create_connection(("127.0.0.1", port), timeout=bound)
    try:
        raw.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target.encode(), target.encode()))
        answer = b""
        while b"\r\n\r\n" not in answer:
            piece = raw.recv(1)
            if not piece:
                return Outcome(answer, False, False, time.monotonic() - began)
            answer += piece
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ssl.create_default_context(cafile=trust).wrap_bio(incoming, outgoing,
                                                                server_hostname=target.split(":")[0])
        received, closed, reset, sent = bytearray(), False, False, False
        while time.monotonic() - began < bound:
            try:
                if not sent:
                    tls.do_handshake()
                    tls.write(request)
                    sent = True
                block = tls.read(65536)
                if not block:
                    closed = True  # close_notify
                    break
                received += block
                continue
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLZeroReturnError:
                closed = True
                break
            if outgoing.pending:
                raw.sendall(outgoing.read())
            try:
                data = raw.recv(65536)
            except ConnectionResetError:
                reset = True
                break
            except socket.timeout:
                break
            if not data:
                break
            incoming.write(data)
        return Outcome(bytes(received), closed, reset, time.monotonic() - began)
    finally:
        raw.close()


class CutReplies(E2ETestCase):
    """A reply that stops part-way reaches the browser as cut, on plain HTTP and inside the
    proxy's own TLS: the browser's connection ends with a reset (and inside TLS without
    close_notify), never with the orderly end that would pass the part off as the whole page;
    and it is never kept."""

    def test_a_cut_reply_ends_with_a_reset_on_both_roads(self):
        from test_https_cache import TestAuthority
        authority = TestAuthority(self.workdir)
        cert, key = authority.leaf("cut-origin")
        server = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        server.load_cert_chain(cert, key)
        plain, secure = ScriptOrigin(), ScriptOrigin(tls=server)
        for origin in (plain, secure):
            self.addCleanup(origin.stop)
        proxy = self.start_tarvello(start=False, env={"SSL_CERT_FILE": authority.path})
        with open(os.path.join(proxy.home, "TTAR.INI"), "w") as f:
            f.write(f"[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = {secure.port}\r\n_TIMEOUT = 5\r\n")
        proxy.start()
        trust = os.path.join(proxy.home, "TVCA.CRT")

        def plain_get(origin, path):
            return exchange(proxy.port, [f"GET {origin.url(path)} HTTP/1.0\r\n\r\n".encode()], bound=10)

        def secure_get(origin, path):
            target = f"{origin.host}:{origin.port}"
            return tls_exchange(proxy.port, target, f"GET {path} HTTP/1.1\r\nHost: {target}\r\n"
                                                    f"Connection: close\r\n\r\n".encode(), trust)

        for road, origin, get in (("http", plain, plain_get), ("https", secure, secure_get)):
            for number, (name, data, then, whole) in enumerate(cut_rows()):
                with self.subTest(road=road, row=name):
                    path = f"/cut/{number}"
                    origin.route(path, send_then(data, then, 0.3 if then == "reset" else 0.0))
                    out = get(origin, path)
                    self.assertTrue(out.raw.startswith(b"HTTP/1.0 200 "), out)
                    if whole:
                        self.assertTrue(out.closed and not out.reset, f"a whole reply ends in order: {out}")
                        continue
                    self.assertTrue(out.reset and not out.closed, f"the browser must see the cut: {out}")
                    # Not kept: the next request asks the origin again.
                    origin.route(path, send_then(page(b"fresh")))
                    before = origin.count(path)
                    again = get(origin, path)
                    self.assertEqual(origin.count(path), before + 1, f"served a cut reply from the cache: {again}")
                    self.assertTrue(again.raw.endswith(b"fresh"), again)
        # The log says each cut, on either road, instead of "Completed".
        cuts = [line for line in proxy.log_lines() if line.startswith("***Reply cut short (")]
        self.assertEqual(len(cuts), 10, cuts)

    def test_a_cut_script_is_not_kept_by_the_browser(self):
        # The page loads the script, then a frame that loads it again: a browser that kept the
        # part it got (max-age says it may) would not ask for it a second time. The address is
        # put together in the script so that the look-ahead does not fetch it on its own.
        load = ('var s = document.createElement("script"); s.src = "/c" + "ut.js"; %s'
                'document.body.appendChild(s);')
        frame = 'var f = document.createElement("iframe"); f.src = "/again.html"; document.body.appendChild(f);'
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/page.html", send_then(page(b"<html><body><script>function again() { %s }\n%s</script>"
                                                  b"</body></html>" % (frame.encode(), (load % "s.onload = again; "
                                                  "s.onerror = again; ").encode()))))
        origin.route("/again.html", send_then(page(b"<html><body><script>%s</script></body></html>"
                                                   % (load % "").encode())))
        origin.route("/cut.js", send_then(b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"
                                          b"Cache-Control: max-age=3600\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          b"2000\r\n" + b"var x = 1;\n" * 400))
        proxy = self.start_tarvello()
        self.chromium(proxy.port).dump_dom(origin.url("/page.html"))
        deadline = time.monotonic() + 5
        while origin.count("/again.html") == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(origin.count("/again.html"), 1, "the frame was never loaded")
        self.assertEqual(origin.count("/cut.js"), 2, "the browser kept the cut script")


DATA_FILES = ("TTAR.INI", "AHEADSET.INI", "ALIAS.MEM", "EMAIL.MEM", "APP.INI", "DONTS.X")


def damaged(kind, good):
    if kind == "truncated":
        return good[: max(1, len(good) // 2 - 3)]
    if kind == "random bytes":
        return bytes(random.Random(len(good)).getrandbits(8) for _ in range(64 * 1024))
    if kind == "1 MB line":
        return b"[BASE]\n_" + b"L" * (1 << 20) + b"=1\n" + good
    if kind == "NUL bytes":
        return good.replace(b"\n", b"\0\n").replace(b"=", b"=\0") + b"\0" * 4096
    raise ValueError(kind)


class DamagedDataFiles(E2ETestCase):
    def _sample_home(self, origin):
        """An application directory after a real run: a visited page with mailto links, a
        shortcut word, look-ahead rules; stopped cleanly so every store saved its file."""
        home = os.path.join(self.workdir, "sample")
        proxy = self.start_tarvello(home=home)
        well_behaved_get(proxy.port, origin.url("/mail"), bound=10)
        well_behaved_get(proxy.port, "http://news/", bound=5)
        proxy.stop()
        files = {}
        for name in DATA_FILES:
            path = os.path.join(home, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    files[name] = f.read()
        # Files this run did not write get a small well-formed sample of their syntax instead.
        files.setdefault("AHEADSET.INI", b"[RULES]\nSAMEHOST=10\nSAMEDIR=5\n")
        files.setdefault("ALIAS.MEM", b"[news]\n=http://news.example.test/\n[@Ignore]\nwww=TRUE\n")
        files.setdefault("EMAIL.MEM", b"[180398]\nu@example.test=http://example.test/ Title\n")
        files.setdefault("APP.INI", b"[TTAR]\nx=10\ny=10\nw=400\nh=300\n")
        files.setdefault("DONTS.X", b"TARVELLO-RECORDS\0" + bytes(range(256)) * 8)
        return files

    def test_every_data_file_damaged_four_ways_then_start(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/ok", send_then(OK_REPLY))
        origin.route("/mail", send_then(page(b'<html><title>m</title><a href="mailto:a@example.test">a</a></html>')))
        good = self._sample_home(origin)
        for name in DATA_FILES:
            for kind in ("truncated", "random bytes", "1 MB line", "NUL bytes"):
                with self.subTest(file=name, damage=kind):
                    home = os.path.join(self.workdir, f"d-{name}-{kind.replace(' ', '_')}")
                    os.makedirs(home)
                    for other, content in good.items():
                        with open(os.path.join(home, other), "wb") as f:
                            f.write(damaged(kind, content) if other == name else content)
                    try:
                        proxy = self.start_tarvello(home=home)
                    except (RuntimeError, TimeoutError) as e:
                        self.fail(f"no start with {name} {kind}: {str(e)[-600:]}")
                    out = well_behaved_get(proxy.port, origin.url("/ok"))
                    self.assertTrue(out.status == 200 and out.raw.endswith(OK_BODY), out)
                    menu = well_behaved_get(proxy.port, "http://localhost/")
                    self.assertTrue(menu.ended_by_peer and menu.raw.startswith(b"HTTP/"), menu)
                    self.assertTrue(alive(proxy.proc.pid))
                    self.assertEqual(proxy.stop(), 0, proxy.log_lines()[-5:])
                    # The settings file comes out readable whatever went in.
                    self.assertIn("BASE", proxy.ini())


if __name__ == "__main__":
    unittest.main()
