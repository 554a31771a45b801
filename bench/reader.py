#!/usr/bin/env python3
"""A scripted reader for the look-ahead benchmark: follows links through a site as a person would.

    reader.py ORIGIN START CLICKS WAIT_S SEED OUT.json [--proxy HOST:PORT] [--replay PATHS.json]
              [--ca AUTHORITY.pem] [--stats http://HOST:PORT]

Each click fetches a page and then its stylesheets, scripts and images (four at a time, as a
browser does) over HTTP/1.0, one connection per request, through the proxy when one is given.
Every request says "Accept-Encoding: gzip, deflate, br" as a browser does ("br" only when the
brotli module, Debian's python3-brotli, is there to read it); coded replies are decoded (gzip and
deflate with zlib) before the page is read for its links, and one that does not decode counts as
failed.

An https ORIGIN is read as a browser reads HTTPS: TLS trusting only --ca (the proxy's authority
through the proxy, the origin's own direct), HTTP/1.1 on connections kept open (inside a CONNECT
each through the proxy), an idle one taken again for the next request, across clicks too, the
last session resumed on a new one; never more than four open, as four requests run at a time.
Requests on a kept connection that the other side closed in the meantime are sent again on a new
one, once. --stats names the slow origin itself (plain HTTP) for its counters, when ORIGIN is
not it. Each click then also counts the TLS handshakes (full, resumed) and the CONNECTs the
reader made, and the certificate errors it met.
"Time to full page" runs from the click to the last inline resource; p90 figures are the nearest
rank. After the page the reader
waits WAIT_S seconds, then picks its next link with a seeded random choice: half the time the
page's "next" link (<link rel="next">, the reading order of a manual), otherwise one of the first
20 links of the page to pages of the same site not read yet. --replay follows the pages of an
earlier run instead (so that direct and proxied runs read the same pages).

Every request carries "X-Reader: 1", which the slow origin (slow-origin.py) counts as demand; a
click counts as answered without the origin ("local") when neither its page nor any of its parts
caused a demand request at the origin (they came from the proxy's cache, or from fetches the proxy
had started ahead of them); "page_local" asks the same of the page alone.
The summary also holds the origin's counters at the end (requests and bytes sent, ahead and on
demand) and the bytes fetched ahead per byte the reader received, both counted as they went over
the wire.
Writes OUT.json with one entry per click and a summary; prints the summary.
"""

import collections
import concurrent.futures
import gzip
import html.parser
import json
import random
import socket
import ssl
import statistics
import sys
import threading
import time
import urllib.parse
import zlib

try:
    import brotli
except ImportError:
    brotli = None

ORIGIN = sys.argv[1].rstrip("/")
START = sys.argv[2]
CLICKS = int(sys.argv[3])
WAIT = float(sys.argv[4])
SEED = int(sys.argv[5])
OUT = sys.argv[6]
PROXY = None
REPLAY = None
AUTHORITY = None
STATS = ORIGIN
rest = sys.argv[7:]
while rest:
    if rest[0] == "--proxy":
        host, port = rest[1].rsplit(":", 1)
        PROXY = (host, int(port))
    elif rest[0] == "--replay":
        with open(rest[1]) as f:
            REPLAY = [c["path"] for c in json.load(f)["clicks"]]
    elif rest[0] == "--ca":
        AUTHORITY = rest[1]
    elif rest[0] == "--stats":
        STATS = rest[1].rstrip("/")
    rest = rest[2:]

origin_parts = urllib.parse.urlsplit(ORIGIN)
SECURE = origin_parts.scheme == "https"
ORIGIN_ADDR = (origin_parts.hostname, origin_parts.port or (443 if SECURE else 80))
TIMEOUT = 60
MAX_HEAD = 64 * 1024
ACCEPT_ENCODING = "gzip, deflate, br" if brotli else "gzip, deflate"

# A reply as the reader has it: body decoded, received the bytes that came over the wire, coding
# the Content-Encoding it came with ("" when none).
Reply = collections.namedtuple("Reply", "status body received coding")


def decode(body, coding):
    """The body with the codings of a Content-Encoding value undone, last applied first; raises
    ValueError when one is unknown or the bytes do not decode."""
    try:
        for name in reversed([c.strip().lower() for c in coding.split(",") if c.strip()]):
            if name in ("gzip", "x-gzip"):
                body = gzip.decompress(body)
            elif name == "deflate":
                try:
                    body = zlib.decompress(body)
                except zlib.error:  # some servers send the raw stream without its zlib wrapper
                    body = zlib.decompress(body, -zlib.MAX_WBITS)
            elif name == "br" and brotli:
                body = brotli.decompress(body)
            elif name != "identity":
                raise ValueError(f"unknown content coding {name}")
    except (OSError, EOFError, zlib.error) as e:
        raise ValueError(f"{coding} body does not decode: {e}") from e
    except ValueError:
        raise
    except Exception as e:  # brotli.error
        raise ValueError(f"{coding} body does not decode: {e}") from e
    return body


def decoded(status, fields, body, received):
    """The Reply for a received reply whose header fields (lower-case names) are given."""
    coding = fields.get("content-encoding", "")
    try:
        body = decode(body, coding)
    except ValueError:
        status = 0
    return Reply(status, body, received, coding)


def target_of(url):
    parts = urllib.parse.urlsplit(url)
    return parts.netloc, parts.path + ("?" + parts.query if parts.query else "")


def fetch(url, page=False):
    """GET url as the reader (page: the click's page, else one of its parts); returns its Reply
    (status 0 when it failed or did not decode)."""
    if SECURE:
        return connections.fetch(url, page)
    netloc, path = target_of(url)
    return fetch_once(PROXY or ORIGIN_ADDR, url if PROXY else path, netloc, reader=True, page=page)


def request_fields(page=False):
    """The header lines of every request of the reader; a click's page is asked for as a browser
    navigates to it, its parts as a browser loads them."""
    kind = ("Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\nSec-Fetch-Mode: navigate\r\n"
            "Sec-Fetch-Dest: document\r\n" if page else "Accept: */*\r\nSec-Fetch-Mode: no-cors\r\n")
    return f"User-Agent: TarvelloReader/1.0\r\n{kind}Accept-Encoding: {ACCEPT_ENCODING}\r\nX-Reader: 1\r\n"


def header_fields(lines):
    """Header lines as a dict of lower-case names to values (repeated fields joined by commas)."""
    fields = {}
    for line in lines:
        name, _, value = line.partition(":")
        name = name.strip().lower()
        fields[name] = f"{fields[name]}, {value.strip()}" if name in fields else value.strip()
    return fields


def fetch_once(address, target, netloc, reader, page=False):
    """One HTTP/1.0 GET on a connection of its own; reader: as the reader (else a bare request)."""
    head = f"GET {target} HTTP/1.0\r\nHost: {netloc}\r\n"
    head += request_fields(page) if reader else "User-Agent: TarvelloReader/1.0\r\n"
    head += "\r\n"
    with socket.create_connection(address, timeout=TIMEOUT) as s:
        s.sendall(head.encode("latin-1"))
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    raw = b"".join(chunks)
    end = raw.find(b"\r\n\r\n")
    header, body = (raw[:end], raw[end + 4:]) if end >= 0 else (raw, b"")
    lines = header.decode("latin-1").split("\r\n")
    try:
        status = int(lines[0].split(" ", 2)[1])
    except (IndexError, ValueError):
        status = 0
    return decoded(status, header_fields(lines[1:]), body, len(raw))


def origin_stats():
    parts = urllib.parse.urlsplit(STATS)
    reply = fetch_once((parts.hostname, parts.port or 80), "/__stats", parts.netloc, reader=False)
    return json.loads(reply.body)


class Connection:
    def __init__(self, tls):
        self.tls = tls
        self.file = tls.makefile("rb")

    def close(self):
        self.file.close()
        self.tls.close()


class KeptConnections:
    """The reader's HTTPS connections to the origin host, kept open between requests and clicks
    as a browser keeps them. The request limit of four (the thread pool) bounds how many exist."""

    def __init__(self):
        self.idle = []
        self.lock = threading.Lock()
        self.session = None
        self.context = ssl.create_default_context(cafile=AUTHORITY) if SECURE else None
        self.counts = {"tunnels": 0, "handshakes": 0, "resumed": 0, "cert_errors": 0, "reused": 0}

    def count(self, name):
        with self.lock:
            self.counts[name] += 1

    def snapshot(self):
        with self.lock:
            return dict(self.counts)

    def open(self):
        host, port = ORIGIN_ADDR
        raw = socket.create_connection(PROXY or ORIGIN_ADDR, timeout=TIMEOUT)
        try:
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if PROXY:
                self.count("tunnels")
                raw.sendall(f"CONNECT {host}:{port} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                            "User-Agent: TarvelloReader/1.0\r\n\r\n".encode("latin-1"))
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    piece = raw.recv(1)
                    if not piece or len(head) > MAX_HEAD:
                        raise OSError("no answer to CONNECT")
                    head += piece
                if head.split(b" ", 2)[1:2] != [b"200"]:
                    raise OSError("CONNECT refused: " + head.split(b"\r\n", 1)[0].decode("latin-1"))
            with self.lock:
                session = self.session
            try:
                tls = self.context.wrap_socket(raw, server_hostname=host, session=session)
            except ssl.SSLCertVerificationError:
                self.count("cert_errors")
                raise
        except BaseException:
            raw.close()
            raise
        self.count("handshakes")
        if tls.session_reused:
            self.count("resumed")
        return Connection(tls)

    def take(self, reuse):
        with self.lock:
            if reuse and self.idle:
                self.counts["reused"] += 1
                return self.idle.pop(), False
        return self.open(), True

    def give(self, conn):
        with self.lock:
            if conn.tls.session is not None:
                self.session = conn.tls.session
            self.idle.append(conn)

    def fetch(self, url, page=False):
        netloc, path = target_of(url)
        request = f"GET {path} HTTP/1.1\r\nHost: {netloc}\r\n{request_fields(page)}\r\n".encode("latin-1")
        failed = Reply(0, b"", 0, "")
        for attempt in range(2):
            try:
                conn, fresh = self.take(reuse=attempt == 0)
            except (OSError, ssl.SSLError):
                return failed
            try:
                conn.tls.sendall(request)
                reply, keep = read_reply(conn.file)
            except (OSError, ssl.SSLError, ValueError):
                reply, keep = failed, False
            if keep:
                self.give(conn)
            else:
                conn.close()
            if reply.received or fresh:
                return reply
        return failed

    def close(self):
        with self.lock:
            for conn in self.idle:
                conn.close()
            self.idle.clear()


def read_reply(stream):
    """One HTTP/1.x reply from a buffered stream: (Reply, whether the connection can carry the
    next request). A reply cut short gives status 0."""
    received = 0
    lines = []
    while True:
        line = stream.readline(MAX_HEAD + 1)
        received += len(line)
        if not line or received > MAX_HEAD:
            return Reply(0, b"", received, ""), False
        if line in (b"\r\n", b"\n"):
            break
        lines.append(line.decode("latin-1").rstrip("\r\n"))
    status_line = lines[0].split(" ", 2) if lines else [""]
    fields = header_fields(lines[1:])
    try:
        status = int(status_line[1])
    except (IndexError, ValueError):
        return Reply(0, b"", received, ""), False
    tokens = {t.strip().lower() for t in fields.get("connection", "").split(",")}
    keep = ("keep-alive" in tokens) if status_line[0] == "HTTP/1.0" else ("close" not in tokens)
    if "chunked" in fields.get("transfer-encoding", "").lower():
        body = b""
        while True:
            size_line = stream.readline(1024)
            received += len(size_line)
            size = int(size_line.split(b";")[0].strip() or b"x", 16)
            if size == 0:
                while stream.readline(MAX_HEAD) not in (b"\r\n", b"\n", b""):
                    pass
                break
            chunk = stream.read(size + 2)
            received += len(chunk)
            if len(chunk) < size + 2:
                return Reply(0, body, received, ""), False
            body += chunk[:size]
    elif "content-length" in fields:
        length = int(fields["content-length"])
        body = stream.read(length)
        received += len(body)
        if len(body) < length:
            return Reply(0, body, received, ""), False
    else:
        body = stream.read()
        received += len(body)
        keep = False
    return decoded(status, fields, body, received), keep


connections = KeptConnections()


class PageParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.inlines = []
        self.next = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and a.get("href"):
            self.links.append(a["href"])
        elif tag == "link" and a.get("href"):
            rel = (a.get("rel") or "").lower()
            if "stylesheet" in rel or "icon" in rel:
                self.inlines.append(a["href"])
            elif rel == "next":
                self.next = a["href"]
        elif tag in ("script", "img") and a.get("src"):
            self.inlines.append(a["src"])


def same_site(base, href):
    url = urllib.parse.urldefrag(urllib.parse.urljoin(base, href))[0]
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != origin_parts.scheme or parts.netloc != origin_parts.netloc:
        return None
    return url


def p90(values):
    """The 90th percentile by nearest rank, or None for no values."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, -(-9 * len(ordered) // 10) - 1)]


def main():
    rng = random.Random(SEED)
    url = ORIGIN + START
    visited = set()
    clicks = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)
    for n in range(CLICKS):
        if REPLAY is not None:
            if n >= len(REPLAY):
                break
            url = ORIGIN + REPLAY[n]
        path = urllib.parse.urlsplit(url).path
        visited.add(url)
        before = origin_stats()
        tls_before = connections.snapshot()
        wall = time.time()
        t0 = time.monotonic()
        page = fetch(url, page=True)
        t_page = time.monotonic() - t0
        parser = PageParser()
        try:
            parser.feed(page.body.decode("utf-8", "replace"))
        except Exception:  # a broken page still counts as read
            pass
        inlines = []
        for src in parser.inlines:
            resolved = same_site(url, src)
            if resolved and resolved not in inlines:
                inlines.append(resolved)
        results = list(pool.map(fetch, inlines))
        t_full = time.monotonic() - t0
        after = origin_stats()
        demanded = after["demand_paths"][len(before["demand_paths"]):]
        viewed = page.received + sum(r.received for r in results)
        tls_after = connections.snapshot()
        clicks.append({
            "path": path,
            "start": round(wall, 3),
            "status": page.status,
            "page_ms": round(t_page * 1000, 2),
            "full_ms": round(t_full * 1000, 2),
            "inlines": len(inlines),
            "inline_failures": sum(1 for r in results if r.status != 200),
            "coded": sum(1 for r in [page] + results if r.coding),
            "bytes": viewed,
            "local": not demanded,
            "page_local": path not in demanded,
            "origin_demand": len(demanded),
        })
        if SECURE:
            clicks[-1].update({k: tls_after[k] - tls_before[k] for k in tls_after})
        if REPLAY is None:
            candidates = []
            for href in parser.links:
                resolved = same_site(url, href)
                if (resolved and resolved not in visited and resolved not in candidates and
                        urllib.parse.urlsplit(resolved).path.endswith(".html")):
                    candidates.append(resolved)
            nxt = same_site(url, parser.next) if parser.next else None
            if nxt and nxt not in visited and rng.random() < 0.5:
                url = nxt
            elif candidates:
                url = rng.choice(candidates[:20])
            elif nxt:
                url = nxt
            else:
                url = ORIGIN + START
        if n + 1 < CLICKS:
            time.sleep(WAIT)
    pool.shutdown()
    connections.close()
    full = [c["full_ms"] for c in clicks]
    to_origin = [c["full_ms"] for c in clicks if not c["local"]]
    origin = origin_stats()
    viewed = sum(c["bytes"] for c in clicks)
    summary = {
        "clicks": len(clicks),
        "failed_clicks": sum(1 for c in clicks if c["status"] != 200 or c["inline_failures"]),
        "local_share": round(sum(1 for c in clicks if c["local"]) / max(1, len(clicks)), 3),
        "page_local_share": round(sum(1 for c in clicks if c["page_local"]) / max(1, len(clicks)), 3),
        "median_full_ms": round(statistics.median(full), 2) if full else None,
        "p90_full_ms": p90(full),
        "origin_clicks": len(to_origin),
        "p90_origin_full_ms": p90(to_origin),
        "median_page_ms": round(statistics.median(c["page_ms"] for c in clicks), 2) if clicks else None,
        "accept_encoding": ACCEPT_ENCODING,
        "replies": sum(1 + c["inlines"] for c in clicks),
        "coded_replies": sum(c["coded"] for c in clicks),
        "bytes_viewed": viewed,
    }
    for key in ("ahead_requests", "ahead_bytes", "ahead_coded", "demand_requests", "demand_bytes", "demand_coded"):
        summary[key] = origin.get(key)
    summary["ahead_per_viewed"] = round(origin.get("ahead_bytes", 0) / max(1, viewed), 3)
    if SECURE:
        summary.update(connections.snapshot())
        summary["end"] = round(time.time(), 3)
    with open(OUT, "w") as f:
        json.dump({"summary": summary, "clicks": clicks}, f, indent=1)
    print(" ".join(f"{k}={v}" for k, v in summary.items()))


main()
