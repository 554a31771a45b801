#!/usr/bin/env python3
"""bench/https-exchange.py: the proxy's CPU per kept-alive request of one cached page, on the
plain road and inside one intercepted TLS connection (see https-exchange.sh).

usage: https-exchange.py PROXY_PORT PROXY_PID PLAIN_URL HTTPS_HOST HTTPS_PORT PATH CA_FILE

Each round sends EXCHANGE_N requests on one kept connection per road (plain first, then HTTPS),
after a few requests that open the connection (and the tunnel's TLS) outside the measure.
Prints, per road, the median over EXCHANGE_ROUNDS rounds of the proxy's utime+stime per request
and of requests per second, and the ratio HTTPS / plain. Fails when a request does not get a
200 or when a kept connection had to be opened again."""

import http.client
import os
import ssl
import statistics
import sys
import time

N = int(os.environ.get("EXCHANGE_N", "20000"))
ROUNDS = int(os.environ.get("EXCHANGE_ROUNDS", "3"))
WARM = 20


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fetch(conn, target, headers):
    conn.request("GET", target, headers=headers)
    reply = conn.getresponse()
    body = reply.read()
    if reply.status != 200 or not body:
        raise SystemExit(f"https-exchange: {target} answered {reply.status} with {len(body)} bytes")


def measure(pid, conn, target, headers):
    """(us of proxy CPU per request, requests per second) over N requests on CONN."""
    for _ in range(WARM):
        fetch(conn, target, headers)
    sock = conn.sock
    cpu, start = cpu_seconds(pid), time.monotonic()
    for _ in range(N):
        fetch(conn, target, headers)
    elapsed, cpu = time.monotonic() - start, cpu_seconds(pid) - cpu
    # http.client opens a closed connection again by itself: that would measure another road.
    if conn.sock is not sock:
        raise SystemExit(f"https-exchange: the kept connection for {target} was opened again")
    conn.close()
    return cpu / N * 1e6, N / elapsed


def main():
    port, pid, plain_url, host, target_port, path, ca = sys.argv[1:8]
    port, target_port = int(port), int(target_port)
    context = ssl.create_default_context(cafile=ca)
    headers = {"User-Agent": "bench", "Accept": "text/html"}
    roads = {"plain": [], "https": []}
    for _ in range(ROUNDS):
        plain = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        roads["plain"].append(measure(pid, plain, plain_url, headers))
        tunnel = http.client.HTTPSConnection("127.0.0.1", port, timeout=20, context=context)
        tunnel.set_tunnel(host, target_port)
        roads["https"].append(measure(pid, tunnel, path, headers))
    cpu = {road: statistics.median(r[0] for r in runs) for road, runs in roads.items()}
    rate = {road: statistics.median(r[1] for r in runs) for road, runs in roads.items()}
    print(f"{N} kept-alive requests per road, median of {ROUNDS} rounds")
    print("| road | us CPU/request | requests/s | ratio HTTPS/plain |")
    print("|---|---:|---:|---:|")
    print(f"| plain | {cpu['plain']:.1f} | {rate['plain']:.0f} | |")
    ratio = cpu["https"] / cpu["plain"] if cpu["plain"] else float("nan")
    print(f"| https | {cpu['https']:.1f} | {rate['https']:.0f} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
