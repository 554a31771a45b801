"""Helpers shared by the hostile-input, idle-connection and fault tests: a raw client that can
stop reading, send in pieces and survive resets; an origin whose every route is a function of the
connection (resets, endless replies, one byte at a time); and what the kernel says about the
proxy's process (open descriptors, resident memory)."""

import itertools
import os
import socket
import ssl
import struct
import threading
import time

# The proxy's own generated replies that the hostile rows expect.
SITE_NOT_FOUND = (b"HTTP/1.0 400 OK\r\nContent-type: text/html\r\n\r\n"
                  b"<HTML><BODY><H1>Tarvello -- Sitio no encontrado</H1></BODY></HTML>")
BAD_SYNTAX = (b"HTTP/1.0 400 Wrong syntax\r\nContent-type: text/html\r\n\r\n"
              b"<HTML><BODY><H1>Tarvello -- Sintaxis incorrecta </H1></BODY></HTML>")


class Outcome:
    """What a client saw: raw bytes, whether the peer closed (else our own bound ended the wait or
    the peer reset), and how long it took."""

    def __init__(self, raw, closed, reset, elapsed, send_error=None):
        self.raw = raw
        self.closed = closed
        self.reset = reset
        self.elapsed = elapsed
        self.send_error = send_error

    @property
    def ended_by_peer(self):
        return self.closed or self.reset

    @property
    def status(self):
        if not self.raw.startswith(b"HTTP/"):
            return 0
        parts = self.raw.split(b"\r\n", 1)[0].split(b" ")
        try:
            return int(parts[1]) if len(parts) > 1 else 0
        except ValueError:
            return 0

    @property
    def body(self):
        return self.raw.partition(b"\r\n\r\n")[2]

    def __repr__(self):
        head = self.raw[:160]
        return (f"Outcome({len(self.raw)} bytes {head!r}, closed={self.closed}, reset={self.reset}, "
                f"{self.elapsed:.1f} s, send_error={self.send_error})")


def exchange(port, chunks, delay=0.0, bound=10.0, read_limit=None, host="127.0.0.1"):
    """Connects, sends chunks (delay seconds apart) from a second thread so that a peer that
    answers early or resets does not block us, and reads until the peer closes, bound seconds
    pass, or read_limit bytes arrived (then closes itself). Never half-closes."""
    began = time.monotonic()
    try:
        s = socket.create_connection((host, port), timeout=min(bound, 5))
    except OSError as e:
        return Outcome(b"", False, False, time.monotonic() - began, f"connect failed: {e!r}")
    send_error = []

    def sender():
        try:
            for i, piece in enumerate(chunks):
                if i and delay:
                    time.sleep(delay)
                s.sendall(piece)
        except OSError as e:
            send_error.append(repr(e))

    t = threading.Thread(target=sender, daemon=True)
    t.start()
    received = bytearray()
    closed = reset = False
    try:
        while True:
            left = bound - (time.monotonic() - began)
            if left <= 0:
                break
            s.settimeout(min(left, 0.5))
            try:
                block = s.recv(1 << 16)
            except socket.timeout:
                continue
            except (ConnectionResetError, BrokenPipeError):
                reset = True
                break
            if not block:
                closed = True
                break
            received += block
            if read_limit is not None and len(received) >= read_limit:
                break
    finally:
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        s.close()
        t.join(2)
    return Outcome(bytes(received), closed, reset, time.monotonic() - began, send_error[0] if send_error else None)


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sanitized(pid):
    """True when the process runs under AddressSanitizer, whose quarantine and shadow memory make
    resident memory meaningless as a leak measure."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return "asan" in f.read()
    except OSError:
        return False


def wait_fds_at_most(pid, level, timeout=5.0):
    """The lowest descriptor count seen while waiting up to timeout for it to reach level."""
    deadline = time.monotonic() + timeout
    lowest = fd_count(pid)
    while lowest > level and time.monotonic() < deadline:
        time.sleep(0.05)
        lowest = min(lowest, fd_count(pid))
    return lowest


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] not in "ZX"
    except (FileNotFoundError, IndexError):
        return False


def well_behaved_get(port, url, bound=5.0):
    """A plain request as a browser would send it; the Outcome."""
    return exchange(port, [f"GET {url} HTTP/1.0\r\nUser-Agent: well-behaved\r\n\r\n".encode()], bound=bound)


def reset_close(conn):
    """Closes with a TCP reset instead of a clean end."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    conn.close()


OK_BODY = b"well-behaved reply body"
OK_REPLY = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n%s" % (len(OK_BODY), OK_BODY)


def send_then(data, then="close", wait=0.0):
    """A route that sends data, optionally waits, then ends cleanly or with a reset."""
    def handler(conn, head):
        conn.sendall(data)
        if wait:
            time.sleep(wait)
        if then == "reset":
            reset_close(conn)
    return handler


send_ok = send_then(OK_REPLY)

KEPT_BODY = b"kept reply body"
KEPT_REPLY = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (len(KEPT_BODY), KEPT_BODY)


def send_kept(conn, head):
    """A route that answers HTTP/1.1, framed by its length, and keeps the connection for the next
    request."""
    conn.sendall(KEPT_REPLY)
    return True


class ScriptOrigin:
    """An origin on 127.0.0.2 whose routes are functions (conn, head) -> None that write whatever
    they like on the raw connection; the connection is closed cleanly afterwards unless the route
    closed it, or returned True: then it waits for the next request on it (a kept connection).
    Counts requests per path, and notes for each head the connection's number and the head's on it
    (heads[i] came as requests_on[i]). Routes must end by themselves or when stopping is set.
    With tls (a server ssl.SSLContext) every connection is TLS, and a clean close says
    close_notify first."""

    def __init__(self, host="127.0.0.2", tls=None):
        self.host = host
        self.tls = tls
        self.routes = {}
        self.counts = {}
        self.heads = []
        self.requests_on = []
        self.connections = 0
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, 0))
        self._sock.listen(1024)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._threads = []
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def url(self, path):
        return f"{'https' if self.tls else 'http'}://{self.host}:{self.port}{path}"

    def count(self, path):
        with self._lock:
            return self.counts.get(path, 0)

    def route(self, path, handler):
        self.routes[path] = handler

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections += 1
                number = self.connections
            t = threading.Thread(target=self._serve, args=(conn, number), daemon=True)
            self._threads.append(t)
            t.start()

    def requests_of(self, path):
        """(connection number, number on it) of every head that asked for path, in order."""
        with self._lock:
            found = []
            for head, on in zip(self.heads, self.requests_on):
                target = head.split(b"\r\n", 1)[0].split(b" ")
                if len(target) > 1 and target[1].split(b"?", 1)[0].decode("latin-1") == path:
                    found.append(on)
            return found

    def _serve(self, conn, number):
        try:
            conn.settimeout(10)
            if self.tls is not None:
                conn = self.tls.wrap_socket(conn, server_side=True)
            if self._exchange(conn, number) and self.tls is not None and conn.fileno() != -1:
                # close_notify goes out; the peer's own is not waited for.
                conn.setblocking(False)
                try:
                    conn.unwrap()
                except ssl.SSLWantReadError:
                    pass
        except (OSError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _exchange(self, conn, number):
        """Serves the requests of one connection; False when the peer closed before a whole head."""
        for served in itertools.count():
            data = bytearray()
            while b"\r\n\r\n" not in data and len(data) < (1 << 22):
                block = conn.recv(65536)
                if not block:
                    conn.close()
                    return False
                data += block
            head = bytes(data).split(b"\r\n\r\n", 1)[0]
            target = head.split(b"\r\n", 1)[0].split(b" ")
            path = target[1].split(b"?", 1)[0].decode("latin-1") if len(target) > 1 else ""
            with self._lock:
                self.counts[path] = self.counts.get(path, 0) + 1
                self.heads.append(bytes(data))
                self.requests_on.append((number, served))
            handler = self.routes.get(path)
            if handler is None:
                conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n")
                return True
            if handler(conn, bytes(data)) is not True or self.stopping.is_set():
                return True
        return True

    def stop(self):
        self.stopping.set()
        self._sock.close()
        self._acceptor.join(2)
        for t in self._threads:
            t.join(1)
