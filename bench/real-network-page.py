#!/usr/bin/env python3
"""bench/real-network-page.py ORIGIN PAGE PARTS [PROXY_HOST:PORT]: one cold page as a browser
loads it: the page on one connection, then its PARTS parts over six connections at most (each
opened when the browser first needs it, HTTP/1.1 kept open while the other end keeps it, as
Chromium does per host), through
the proxy when one is named (absolute addresses), else straight to ORIGIN. The parts are
PAGE's directory's part-N.png. Prints the milliseconds from the first connect to the last part's
last byte, or "failed: why"."""

import http.client
import sys
import threading
import time
import urllib.parse


def main():
    origin, page, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
    proxy = sys.argv[4] if len(sys.argv) > 4 else None
    host = urllib.parse.urlsplit(origin).netloc
    base = page.rsplit("/", 1)[0]
    query = page.split("?", 1)[1] if "?" in page else ""

    def connection():
        target = proxy or host
        name, port = target.rsplit(":", 1) if ":" in target else (target, "80")
        return http.client.HTTPConnection(name, int(port), timeout=30)

    def get(conn, path):
        for attempt in range(2):
            try:
                conn.request("GET", origin + path if proxy else path, headers={"Host": host})
                reply = conn.getresponse()
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # A kept connection the server closed meanwhile: once more on a new one, as a
                # browser does.
                conn.close()
                if attempt:
                    raise
        body = reply.read()
        if reply.status != 200:
            raise RuntimeError(f"{path}: {reply.status}")
        return body

    began = time.monotonic()
    first = connection()
    get(first, page)
    queue = [f"{base}/part-{i}.png" + (f"?{query}" if query else "") for i in range(parts)]
    lock = threading.Lock()
    failures = []

    def worker(conn):
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    path = queue.pop(0)
                get(conn, path)
        except Exception as error:  # noqa: BLE001 - reported as the run's failure
            failures.append(str(error))

    workers = [threading.Thread(target=worker, args=(first,))]
    workers += [threading.Thread(target=worker, args=(connection(),)) for _ in range(5)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = (time.monotonic() - began) * 1000
    print(f"failed: {failures[0]}" if failures else f"{elapsed:.1f}")


if __name__ == "__main__":
    main()
