#!/usr/bin/env python3
"""A static web server that answers every request after a fixed delay, for the reader benchmark.

    slow-origin.py ROOT HOST PORT [DELAY_MS] [--gzip] [--validators]

Serves the files under ROOT (GET and HEAD; HTTP/1.0 replies, the connection closed after each)
after DELAY_MS (default 200) milliseconds, as a distant server would. Requests are handled
concurrently, so the delay does not add up across parallel requests.

--gzip answers as a server with nginx's "gzip on; gzip_vary on" and the usual text types in
"gzip_types" does: a page or text part (HTML, CSS, JavaScript, SVG, JSON, XML, plain text) of 20
bytes or more goes gzip-coded (level 1, nginx's default) to a request whose Accept-Encoding allows
gzip, and every reply of those types says "Vary: Accept-Encoding", coded or not. Without it the
server never codes a reply.

--validators gives each file's reply the validators nginx gives a static file, "Last-Modified"
(the file's modification time) and "ETag" ("mtime-size" in hexadecimal, weak when coded), and
answers a GET whose If-None-Match names that tag (or, without If-None-Match, whose
If-Modified-Since is not older than the file) with "304 Not Modified", after the same delay.
Without it replies carry no validators and say nothing of freshness, so a cache can neither
revalidate them nor reuse them by heuristic freshness.

Accounting, for telling the reader's own requests from those made ahead of it: a request
carrying the header "X-Reader" and no "Sec-Purpose: prefetch" counts as "demand", every other one
as "ahead". GET /__stats (no delay) answers a JSON object with the requests of each kind, the
bytes the server sent for them (head and body, as sent: coded when coded), how many replies went
coded, and the lists of demand and ahead paths since the last GET /__reset.
"""

import asyncio
import email.utils
import gzip
import json
import mimetypes
import os
import sys
import urllib.parse

args = [a for a in sys.argv[1:] if not a.startswith("--")]
GZIP = "--gzip" in sys.argv[1:]
VALIDATORS = "--validators" in sys.argv[1:]
ROOT = os.path.abspath(args[0])
HOST = args[1]
PORT = int(args[2])
DELAY = (int(args[3]) if len(args) > 3 else 200) / 1000.0
MAX_HEAD = 64 * 1024
CODED_TYPES = {"text/html", "text/css", "text/plain", "text/javascript", "application/javascript",
               "application/x-javascript", "application/json", "application/xml", "text/xml", "image/svg+xml"}
GZIP_MIN_LENGTH = 20
WRITE_PIECE = 64 * 1024

stats = {}
# Coded bodies by file, made once: the site is static and its file count bounds this.
coded_bodies = {}


def reset():
    stats.clear()
    stats.update(demand_requests=0, demand_bytes=0, demand_coded=0, ahead_requests=0, ahead_bytes=0,
                 ahead_coded=0, demand_paths=[], ahead_paths=[])


reset()


def accepts_gzip(value):
    """Whether an Accept-Encoding value allows gzip: named (or x-gzip) with a non-zero weight,
    or covered by "*" when gzip is not named."""
    weights = {}
    for item in value.split(","):
        name, _, params = item.partition(";")
        name = name.strip().lower()
        if not name:
            continue
        weight = 1.0
        for param in params.split(";"):
            key, _, number = param.partition("=")
            if key.strip().lower() == "q":
                try:
                    weight = float(number)
                except ValueError:
                    weight = 0.0
        weights[name] = weight
    for name in ("gzip", "x-gzip"):
        if name in weights:
            return weights[name] > 0
    return weights.get("*", 0) > 0


def reply(status, reason, body=b"", content_type="text/plain", head_only=False, extra=""):
    header = (f"HTTP/1.0 {status} {reason}\r\nServer: slow-origin\r\nContent-Type: {content_type}\r\n"
              f"Content-Length: {len(body)}\r\n{extra}Connection: close\r\n\r\n").encode("latin-1")
    return header if head_only else header + body


def not_modified(fields, etag, mtime):
    """Whether a conditional request's validators still match the file."""
    if "if-none-match" in fields:
        tags = [t.strip() for t in fields["if-none-match"].split(",")]
        return "*" in tags or any(t.removeprefix("W/") == etag.removeprefix("W/") for t in tags)
    if "if-modified-since" in fields:
        try:
            since = email.utils.parsedate_to_datetime(fields["if-modified-since"]).timestamp()
        except (TypeError, ValueError):
            return False
        return int(mtime) <= since
    return False


def file_reply(local, method, fields):
    """The reply for a file and whether it went coded."""
    with open(local, "rb") as f:
        body = f.read()
    head_only = method == "HEAD"
    content_type = mimetypes.guess_type(local)[0] or "application/octet-stream"
    compressible = GZIP and content_type in CODED_TYPES
    accept_encoding = fields.get("accept-encoding")
    coded = (compressible and len(body) >= GZIP_MIN_LENGTH and accept_encoding is not None and
             accepts_gzip(accept_encoding))
    extra = "Vary: Accept-Encoding\r\n" if compressible else ""
    if VALIDATORS:
        mtime = os.stat(local).st_mtime
        etag = f'"{int(mtime):x}-{len(body):x}"'
        etag = "W/" + etag if coded else etag
        validators = f"Last-Modified: {email.utils.formatdate(int(mtime), usegmt=True)}\r\nETag: {etag}\r\n"
        if method == "GET" and not_modified(fields, etag, mtime):
            head = (f"HTTP/1.0 304 Not Modified\r\nServer: slow-origin\r\n{validators}{extra}"
                    "Connection: close\r\n\r\n")
            return head.encode("latin-1"), False
        extra += validators
    if not coded:
        return reply(200, "OK", body, content_type, head_only, extra), False
    if local not in coded_bodies:
        coded_bodies[local] = gzip.compress(body, compresslevel=1, mtime=0)
    return reply(200, "OK", coded_bodies[local], content_type, head_only, extra + "Content-Encoding: gzip\r\n"), True


async def handle(reader, writer):
    try:
        head = b""
        while b"\r\n\r\n" not in head and b"\n\n" not in head:
            chunk = await asyncio.wait_for(reader.read(4096), 30)
            if not chunk:
                return
            head += chunk
            if len(head) > MAX_HEAD:
                writer.write(reply(400, "Bad Request"))
                return
        lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
        parts = lines[0].split(" ")
        if len(parts) < 2 or parts[0] not in ("GET", "HEAD"):
            writer.write(reply(501, "Not Implemented"))
            return
        method, target = parts[0], parts[1]
        if target.startswith("http://"):
            target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        fields = {}
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                name = name.strip().lower()
                fields[name] = f"{fields[name]}, {value.strip()}" if name in fields else value.strip()
        prefetch = "prefetch" in fields.get("sec-purpose", "").lower()
        demand = "x-reader" in fields and not prefetch
        if path == "/__stats":
            writer.write(reply(200, "OK", json.dumps(stats).encode(), "application/json"))
            return
        if path == "/__reset":
            reset()
            writer.write(reply(200, "OK", b"reset\n"))
            return
        await asyncio.sleep(DELAY)
        # Only paths inside ROOT as written; symbolic links in it (Debian links shared
        # JavaScript libraries into documentation) are followed.
        relative = os.path.normpath(path.lstrip("/"))
        local = os.path.join(ROOT, relative)
        if os.path.isdir(local):
            local = os.path.join(local, "index.html")
        if relative.startswith("..") or os.path.isabs(relative) or not os.path.isfile(local):
            data, coded = reply(404, "Not Found", b"not found\n", head_only=method == "HEAD"), False
        else:
            data, coded = file_reply(local, method, fields)
        kind = "demand" if demand else "ahead"
        stats[kind + "_requests"] += 1
        stats[kind + "_coded"] += coded
        stats[kind + "_paths"].append(path)
        # Counted as it leaves: a reply whose client went away part of the way counts what went.
        for start in range(0, len(data), WRITE_PIECE):
            piece = data[start:start + WRITE_PIECE]
            writer.write(piece)
            await writer.drain()
            stats[kind + "_bytes"] += len(piece)
    except (asyncio.TimeoutError, ConnectionError):
        pass
    finally:
        try:
            writer.close()
            await writer.wait_closed()
        except ConnectionError:
            pass


async def main():
    server = await asyncio.start_server(handle, HOST, PORT, backlog=256)
    async with server:
        await server.serve_forever()


asyncio.run(main())
