#!/usr/bin/env python3
"""A static web server that answers every request after a fixed delay, for the reader benchmark.

    slow-origin.py ROOT HOST PORT [DELAY_MS]

Serves the files under ROOT (GET and HEAD; HTTP/1.0 replies, the connection closed after each)
after DELAY_MS (default 200) milliseconds, as a distant server would. Requests are handled
concurrently, so the delay does not add up across parallel requests.

Accounting, for telling the reader's own requests from those made ahead of it: a request
carrying the header "X-Reader" counts as "demand", every other one as "ahead". GET /__stats
(no delay) answers a JSON object with the requests and body bytes of each kind, and the list of
demand paths since the last GET /__reset.
"""

import asyncio
import json
import mimetypes
import os
import sys
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])
HOST = sys.argv[2]
PORT = int(sys.argv[3])
DELAY = (int(sys.argv[4]) if len(sys.argv) > 4 else 200) / 1000.0
MAX_HEAD = 64 * 1024

stats = {}


def reset():
    stats.clear()
    stats.update(demand_requests=0, demand_bytes=0, ahead_requests=0, ahead_bytes=0, demand_paths=[],
                 ahead_paths=[])


reset()


def reply(status, reason, body=b"", content_type="text/plain", head_only=False):
    header = (f"HTTP/1.0 {status} {reason}\r\nServer: slow-origin\r\nContent-Type: {content_type}\r\n"
              f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode("latin-1")
    return header if head_only else header + body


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
        demand = any(line.lower().startswith("x-reader:") for line in lines[1:])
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
            data = reply(404, "Not Found", b"not found\n", head_only=method == "HEAD")
            body_len = 0
        else:
            with open(local, "rb") as f:
                body = f.read()
            content_type = mimetypes.guess_type(local)[0] or "application/octet-stream"
            data = reply(200, "OK", body, content_type, head_only=method == "HEAD")
            body_len = 0 if method == "HEAD" else len(body)
        kind = "demand" if demand else "ahead"
        stats[kind + "_requests"] += 1
        stats[kind + "_bytes"] += body_len
        stats[kind + "_paths"].append(path)
        writer.write(data)
        await writer.drain()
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
