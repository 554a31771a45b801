#!/usr/bin/env python3
"""A scripted reader for the look-ahead benchmark: follows links through a site as a person would.

    reader.py ORIGIN START CLICKS WAIT_S SEED OUT.json [--proxy HOST:PORT] [--replay PATHS.json]

Each click fetches a page and then its stylesheets, scripts and images (four at a time, as a
browser does) over HTTP/1.0, one connection per request, through the proxy when one is given.
"Time to full page" runs from the click to the last inline resource. After the page the reader
waits WAIT_S seconds, then picks its next link with a seeded random choice: half the time the
page's "next" link (<link rel="next">, the reading order of a manual), otherwise one of the first
20 links of the page to pages of the same site not read yet. --replay follows the pages of an
earlier run instead (so that direct and proxied runs read the same pages).

Every request carries "X-Reader: 1", which the slow origin (slow-origin.py) counts as demand; a
click counts as answered locally when its page caused no demand request at the origin (it came
from the proxy's cache, or from a fetch the proxy had started ahead of it).
Writes OUT.json with one entry per click and a summary; prints the summary.
"""

import concurrent.futures
import html.parser
import json
import random
import socket
import statistics
import sys
import time
import urllib.parse

ORIGIN = sys.argv[1].rstrip("/")
START = sys.argv[2]
CLICKS = int(sys.argv[3])
WAIT = float(sys.argv[4])
SEED = int(sys.argv[5])
OUT = sys.argv[6]
PROXY = None
REPLAY = None
rest = sys.argv[7:]
while rest:
    if rest[0] == "--proxy":
        host, port = rest[1].rsplit(":", 1)
        PROXY = (host, int(port))
    elif rest[0] == "--replay":
        with open(rest[1]) as f:
            REPLAY = [c["path"] for c in json.load(f)["clicks"]]
    rest = rest[2:]

origin_parts = urllib.parse.urlsplit(ORIGIN)
ORIGIN_ADDR = (origin_parts.hostname, origin_parts.port or 80)


def fetch(url, reader=True, timeout=60):
    """GET url; returns (status, body bytes, total bytes received)."""
    parts = urllib.parse.urlsplit(url)
    path = parts.path + ("?" + parts.query if parts.query else "")
    target = url if PROXY and reader else path
    head = f"GET {target} HTTP/1.0\r\nHost: {parts.netloc}\r\nUser-Agent: TarvelloReader/1.0\r\n"
    if reader:
        head += "X-Reader: 1\r\n"
    head += "\r\n"
    address = PROXY if PROXY and reader else ORIGIN_ADDR
    with socket.create_connection(address, timeout=timeout) as s:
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
    try:
        status = int(header.split(b" ", 2)[1])
    except (IndexError, ValueError):
        status = 0
    return status, body, len(raw)


def origin_stats():
    _, body, _ = fetch(ORIGIN + "/__stats", reader=False)
    return json.loads(body)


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
    if parts.scheme != "http" or parts.netloc != origin_parts.netloc:
        return None
    return url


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
        t0 = time.monotonic()
        status, body, received = fetch(url)
        t_page = time.monotonic() - t0
        parser = PageParser()
        try:
            parser.feed(body.decode("utf-8", "replace"))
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
        viewed = received + sum(r[2] for r in results)
        clicks.append({
            "path": path,
            "status": status,
            "page_ms": round(t_page * 1000, 2),
            "full_ms": round(t_full * 1000, 2),
            "inlines": len(inlines),
            "inline_failures": sum(1 for r in results if r[0] != 200),
            "bytes": viewed,
            "page_local": path not in demanded,
            "origin_demand": len(demanded),
        })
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
    full = [c["full_ms"] for c in clicks]
    summary = {
        "clicks": len(clicks),
        "failed_clicks": sum(1 for c in clicks if c["status"] != 200 or c["inline_failures"]),
        "local_share": round(sum(1 for c in clicks if c["page_local"]) / max(1, len(clicks)), 3),
        "median_full_ms": round(statistics.median(full), 2) if full else None,
        "median_page_ms": round(statistics.median(c["page_ms"] for c in clicks), 2) if clicks else None,
        "bytes_viewed": sum(c["bytes"] for c in clicks),
    }
    with open(OUT, "w") as f:
        json.dump({"summary": summary, "clicks": clicks}, f, indent=1)
    print(" ".join(f"{k}={v}" for k, v in summary.items()))


main()
