"""A scripted origin server in this process: threaded, one request per connection (HTTP/1.0
style: the connection closes after the reply) unless it keeps connections (HTTP/1.1 style:
replies framed by their length, the connection open for the next request), configurable replies
and delays, and a log of every request exactly as it arrived with the connection it came on."""

import socket
import subprocess
import threading
import time
import zlib


class Request:
    """One request as the origin saw it."""

    def __init__(self, raw_head, body, peer, connection=0, on_connection=0):
        self.raw_head = raw_head
        self.body = body
        self.peer = peer
        # The connection's number (1 for the first the origin accepted) and the request's on it
        # (0 for the first).
        self.connection = connection
        self.on_connection = on_connection
        lines = raw_head.decode("latin-1").split("\r\n")
        self.request_line = lines[0]
        parts = self.request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        self.path = self.target.split("?", 1)[0]
        self.headers = []
        for line in lines[1:]:
            if line:
                name, _, value = line.partition(":")
                self.headers.append((name.strip(), value.strip()))

    @property
    def raw(self):
        return self.raw_head + self.body

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def header_names(self):
        return [name for name, _ in self.headers]

    def __repr__(self):
        return f"Request({self.request_line!r}, {len(self.body)} body bytes)"


CODING_TOOLS = {"br": ["brotli", "-c", "-q", "5", "-w", "24"], "zstd": ["zstd", "-c", "-q", "-3"]}


def encode(coding, data):
    """data (bytes, or an iterable of bytes pieces, never held whole) in a content coding: "gzip" and
    "deflate" (zlib data) by python's zlib, "br" and "zstd" by their command-line tools."""
    pieces = [data] if isinstance(data, (bytes, bytearray)) else data
    if coding in ("gzip", "deflate"):
        coder = zlib.compressobj(9, zlib.DEFLATED, 31 if coding == "gzip" else 15)
        return b"".join(coder.compress(piece) for piece in pieces) + coder.flush()
    tool = subprocess.Popen(CODING_TOOLS[coding], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = []
    reader = threading.Thread(target=lambda: out.append(tool.stdout.read()), daemon=True)
    reader.start()
    for piece in pieces:
        tool.stdin.write(piece)
    tool.stdin.close()
    reader.join()
    if tool.wait() != 0:
        raise RuntimeError(f"{coding} encoder failed")
    return out[0]


class Reply:
    """What the origin sends back.

    status, reason, headers (list of pairs) and body make the reply (Content-Length is added
    unless given or length=False); raw bytes replace all of that when set. coding: the body is
    sent in that content coding ("gzip", "deflate", "br", "zstd"; coded here, its Content-Encoding
    added; body then holds the coded bytes); chunked=N: the body goes chunked (HTTP/1.1) in pieces
    of N bytes instead of with a length. delay: seconds to wait before answering;
    chunk_size/chunk_delay: send the bytes in pieces, that far apart; hang: never answer (the
    connection stays open until the origin stops or hang seconds pass); close_early: send only
    this many bytes, then close (0: close without an answer); close: end the connection after the
    reply even on an origin that keeps connections."""

    def __init__(self, status=200, body=b"", headers=None, reason=None, raw=None, delay=0.0, chunk_size=0,
                 chunk_delay=0.0, hang=0.0, close_early=None, length=True, content_type="text/html", coding=None,
                 chunked=0, close=False):
        self.status = status
        self.body = body.encode("latin-1") if isinstance(body, str) else body
        self.headers = list(headers or [])
        if coding:
            self.body = encode(coding, self.body)
            self.headers.append(("Content-Encoding", coding))
        self.chunked = chunked
        self.reason = reason
        self.raw = raw
        self.delay = delay
        self.chunk_size = chunk_size
        self.chunk_delay = chunk_delay
        self.hang = hang
        self.close_early = close_early
        self.length = length
        self.content_type = content_type
        self.close = close

    REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found",
               304: "Not Modified", 400: "Bad Request", 404: "Not Found", 500: "Internal Server Error"}

    def to_bytes(self, version="HTTP/1.0"):
        if self.raw is not None:
            return self.raw
        reason = self.reason or self.REASONS.get(self.status, "Status")
        # A chunked body needs HTTP/1.1, whatever the request's version.
        lines = [f"{'HTTP/1.1' if self.chunked else version} {self.status} {reason}"]
        names = {name.lower() for name, _ in self.headers}
        if self.content_type and "content-type" not in names:
            lines.append(f"Content-Type: {self.content_type}")
        body = self.body
        if self.chunked:
            lines.append("Transfer-Encoding: chunked")
            body = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + self.chunked]), body[i:i + self.chunked])
                            for i in range(0, len(body), self.chunked)) + b"0\r\n\r\n"
        elif self.length and "content-length" not in names:
            lines.append(f"Content-Length: {len(self.body)}")
        lines += [f"{name}: {value}" for name, value in self.headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def echo(request):
    """A reply that carries the request's body back, byte for byte."""
    return Reply(200, request.body, content_type="application/octet-stream")


MAX_HEAD = 1 << 20


class Origin:
    """origin.route("/path", Reply(...)) or route("/path", callable(request) -> Reply); the default
    for unknown paths is a 404. Requests are logged in arrival order (origin.requests).

    keep_alive: replies are HTTP/1.1 and the connection waits for the next request, up to
    idle_close seconds (then the origin closes it without a word, as servers do)."""

    def __init__(self, host="127.0.0.2", port=0, keep_alive=False, idle_close=30.0):
        self.host = host
        self.keep_alive = keep_alive
        self.idle_close = idle_close
        self._routes = {}
        self.default = lambda request: Reply(404, b"<html><body>not here</body></html>")
        self.requests = []
        self.connections = 0
        self._cond = threading.Condition()
        self._stopping = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(128)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._threads = []
        self._open = set()
        self._acceptor = threading.Thread(target=self._accept_loop, name="origin-accept", daemon=True)

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def route(self, path, reply):
        """Serves path (the target without its query) with reply: a Reply, bytes (raw), or a
        callable taking the Request."""
        self._routes[path] = reply
        return self

    def start(self):
        self._acceptor.start()
        return self

    def wait_for_requests(self, count, timeout=10.0):
        """The request log once it holds count requests; TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"origin saw {len(self.requests)} requests, not {count}: {self.requests}")
                self._cond.wait(left)
            return list(self.requests)

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                conn, peer = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            with self._cond:
                self.connections += 1
                number = self.connections
                self._open.add(conn)
            t = threading.Thread(target=self._serve, args=(conn, peer, number), name="origin-conn", daemon=True)
            self._threads.append(t)
            t.start()

    def _read_request(self, conn, data):
        """The next request's head and body; data holds what came beyond the last one and keeps
        what comes beyond this one."""
        while b"\r\n\r\n" not in data:
            block = conn.recv(65536)
            if not block:
                return None
            data += block
            if len(data) > MAX_HEAD:
                return None
        head, _, rest = bytes(data).partition(b"\r\n\r\n")
        del data[:]
        head += b"\r\n\r\n"
        length = 0
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                try:
                    length = int(value.strip())
                except ValueError:
                    length = 0
        body = bytearray(rest)
        while len(body) < length:
            block = conn.recv(min(1 << 20, length - len(body)))
            if not block:
                break
            body += block
        data += body[length:]
        return head, bytes(body[:length])

    def _serve(self, conn, peer, number):
        try:
            conn.settimeout(30)
            pending = bytearray()
            served = 0
            while not self._stopping.is_set():
                if served:
                    conn.settimeout(self.idle_close)
                got = self._read_request(conn, pending)
                if got is None:
                    return
                conn.settimeout(30)
                request = Request(got[0], got[1], peer, number, served)
                served += 1
                with self._cond:
                    self.requests.append(request)
                    self._cond.notify_all()
                if not self._answer(conn, request) or not self.keep_alive:
                    return
        except OSError:
            pass
        finally:
            with self._cond:
                self._open.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def _answer(self, conn, request):
        """Sends the route's reply; False when the connection is to end after it."""
        handler = self._routes.get(request.path, self.default)
        reply = handler(request) if callable(handler) else handler
        if isinstance(reply, (bytes, bytearray)):
            reply = Reply(raw=bytes(reply))
        if reply.hang:
            self._stopping.wait(reply.hang)
            return False
        if reply.delay:
            if self._stopping.wait(reply.delay):
                return False
        data = reply.to_bytes("HTTP/1.1" if self.keep_alive else "HTTP/1.0")
        if reply.close_early is not None:
            data = data[:reply.close_early]
        if reply.chunk_size:
            for i in range(0, len(data), reply.chunk_size):
                if i and reply.chunk_delay and self._stopping.wait(reply.chunk_delay):
                    return False
                conn.sendall(data[i:i + reply.chunk_size])
        else:
            conn.sendall(data)
        return reply.close_early is None and not reply.close and reply.length

    def stop(self):
        self._stopping.set()
        try:
            self._sock.close()
        except OSError:
            pass
        with self._cond:
            for conn in list(self._open):
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        if self._acceptor.is_alive():
            self._acceptor.join(2)
        for t in self._threads:
            t.join(2)
