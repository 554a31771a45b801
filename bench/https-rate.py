#!/usr/bin/env python3
"""bench/https-rate.py: requests per second of one page through the proxy, by WORKERS client
processes for SECONDS each, and the proxy's CPU per request, in three ways:

  plain      GET http://ORIGIN/PATH, HTTP/1.0, a new connection per request (the plain road)
  https-ka   one CONNECT per worker, TLS opened by the proxy, then HTTP/1.1 requests kept alive
             on it (what a browser does)
  https-new  a CONNECT, a TLS handshake (the worker's last session resumed) and one request per
             connection

usage: https-rate.py PROXY_PORT PROXY_PID PLAIN_URL HTTPS_HOST HTTPS_PORT PATH CA_FILE
Prints one line per way: name, requests, req/s, proxy CPU microseconds per request, errors."""

import multiprocessing
import os
import socket
import ssl
import sys
import time

WORKERS = int(os.environ.get("WORKERS", "8"))
SECONDS = float(os.environ.get("SECONDS_EACH", "5"))


def read_reply(sock):
    """One reply framed by Content-Length; its status (0 when cut)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return 0
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while length is not None and len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            return 0
        body += piece
    return int(head.split(b" ", 2)[1])


def connect_tunnel(port, host, target_port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(f"CONNECT {host}:{target_port} HTTP/1.1\r\nHost: {host}:{target_port}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = s.recv(1)
        if not piece:
            raise OSError("no answer to CONNECT")
        head += piece
    if not head.startswith(b"HTTP/1.0 200"):
        raise OSError(head.decode("latin-1"))
    return s


def worker(way, args, results):
    port, plain_url, host, target_port, path, ca = args
    context = ssl.create_default_context(cafile=ca)
    done = errors = 0
    session = None
    end = time.monotonic() + SECONDS
    kept = None
    while time.monotonic() < end:
        try:
            if way == "plain":
                with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                    s.sendall(f"GET {plain_url} HTTP/1.0\r\nUser-Agent: bench\r\n\r\n".encode())
                    ok = read_reply(s) == 200
            elif way == "https-ka":
                if kept is None:
                    kept = context.wrap_socket(connect_tunnel(port, host, target_port), server_hostname=host)
                kept.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUser-Agent: bench\r\n\r\n".encode())
                ok = read_reply(kept) == 200
            else:
                with context.wrap_socket(connect_tunnel(port, host, target_port), server_hostname=host,
                                         session=session) as s:
                    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
                    ok = read_reply(s) == 200
                    session = s.session
            done += ok
            errors += not ok
        except OSError:
            errors += 1
            kept = None
    results.put((done, errors))


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def main():
    port, pid, plain_url, host, target_port, path, ca = sys.argv[1:8]
    args = (int(port), plain_url, host, int(target_port), path, ca)
    ticks = os.sysconf("SC_CLK_TCK")
    for way in ("plain", "https-ka", "https-new"):
        results = multiprocessing.Queue()
        procs = [multiprocessing.Process(target=worker, args=(way, args, results)) for _ in range(WORKERS)]
        before = cpu_ticks(pid)
        start = time.monotonic()
        for p in procs:
            p.start()
        totals = [results.get() for _ in procs]
        for p in procs:
            p.join()
        elapsed = time.monotonic() - start
        cpu = (cpu_ticks(pid) - before) / ticks
        done = sum(t[0] for t in totals)
        errors = sum(t[1] for t in totals)
        per = cpu / done * 1e6 if done else float("nan")
        print(f"{way}\t{done}\t{done / elapsed:.0f}\t{per:.0f}\t{errors}", flush=True)


if __name__ == "__main__":
    main()
