"""The proxy under test: build/tarvello PORT with a fresh application directory, headless, its log
lines (standard output) captured; and a raw HTTP client that talks to it."""

import os
import signal
import socket
import time

from .ports import free_port, wait_listening
from .procs import Proc

PROXY_ENV_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                       "no_proxy", "NO_PROXY")


class HttpReply:
    """A reply as bytes: raw (everything received), head fields, and body."""

    def __init__(self, raw):
        self.raw = raw
        head, sep, body = raw.partition(b"\r\n\r\n")
        self.complete_head = bool(sep)
        self.body = body
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0] if lines else ""
        parts = self.status_line.split(" ", 2)
        self.version = parts[0] if parts else ""
        try:
            self.status = int(parts[1]) if len(parts) > 1 else 0
        except ValueError:
            self.status = 0
        self.reason = parts[2] if len(parts) > 2 else ""
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.append((name.strip(), value.strip()))

    def header(self, name, default=None):
        """The first header of that name (case-blind), or default."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def __repr__(self):
        return f"HttpReply({self.status_line!r}, {len(self.body)} body bytes)"


def raw_exchange(host, port, data, timeout=30.0, chunks=None, chunk_delay=0.0):
    """Sends data (or the list chunks, chunk_delay seconds apart) and returns every byte received
    until the peer closes. The sending side is never shut down: a half-close would read as the
    end of the request."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.settimeout(timeout)
        for i, piece in enumerate(chunks if chunks is not None else [data]):
            if i and chunk_delay:
                time.sleep(chunk_delay)
            s.sendall(piece)
        received = bytearray()
        deadline = time.monotonic() + timeout
        while True:
            try:
                block = s.recv(1 << 16)
            except (ConnectionResetError, socket.timeout):
                break
            if not block:
                break
            received += block
            if time.monotonic() > deadline:
                break
        return bytes(received)


def build_request(method, url, headers=(), body=None, version="HTTP/1.0"):
    lines = [f"{method} {url} {version}"]
    names = {name.lower() for name, _ in headers}
    lines += [f"{name}: {value}" for name, value in headers]
    if body is not None and "content-length" not in names:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (body or b"")


def proxy_request(port, method, url, headers=(), body=None, version="HTTP/1.0", timeout=30.0):
    """One request through the proxy on 127.0.0.1:port; the HttpReply read until it closes."""
    return HttpReply(raw_exchange("127.0.0.1", port, build_request(method, url, headers, body, version),
                                  timeout))


def read_ini(path):
    """A settings file as {section: {key: value}}, both in file order; {} when absent. Names keep
    their case; look them up with the case the file uses (the proxy writes upper case)."""
    sections = {}
    current = None
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except FileNotFoundError:
        return {}
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            current = sections.setdefault(stripped[1:-1], {})
        elif current is not None and "=" in line:
            key, _, value = line.partition("=")
            current[key.strip()] = value.strip()
    return sections


class Tarvello:
    """build/tarvello PORT, headless, in a fresh application directory (TARVELLO_HOME).

    home defaults to a new folder under workdir; runtime, registry and Windows-directory
    variables point into workdir too, so nothing of the user's own setup is read or changed."""

    def __init__(self, build_dir, workdir, port=None, home=None, args=None, env=None):
        self.binary = os.path.join(build_dir, "tarvello")
        self.workdir = workdir
        self.port = port or free_port("127.0.0.1")
        self.home = home or os.path.join(workdir, "home")
        os.makedirs(self.home, exist_ok=True)
        self.args = [str(self.port)] if args is None else list(args)
        self.env = dict(os.environ)
        for name in PROXY_ENV_VARIABLES:
            self.env.pop(name, None)
        self.env.update({
            "TARVELLO_HOME": self.home,
            "TARVELLO_HEADLESS": "1",
            "TARVELLO_RUNTIME_DIR": os.path.join(workdir, "runtime"),
            "TARVELLO_REGISTRY": os.path.join(workdir, "registry.txt"),
            "TARVELLO_WINDIR": os.path.join(workdir, "windows"),
        })
        os.makedirs(self.env["TARVELLO_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.makedirs(self.env["TARVELLO_WINDIR"], exist_ok=True)
        self.env.update(env or {})
        self.proc = None

    def start(self, timeout=20.0):
        if not os.access(self.binary, os.X_OK):
            raise FileNotFoundError(f"{self.binary} is not built")
        self.proc = Proc([self.binary] + self.args, name="tarvello", env=self.env, cwd=self.workdir)
        wait_listening("127.0.0.1", self.port, timeout, self.proc)
        return self

    # Log lines: the proxy prints each one on standard output as it is added.
    def log_lines(self):
        return self.proc.lines()

    def wait_for_log(self, pattern, timeout=10.0, start=0):
        return self.proc.wait_for_line(pattern, timeout, start)

    def request(self, method, url, headers=(), body=None, version="HTTP/1.0", timeout=30.0):
        return proxy_request(self.port, method, url, headers, body, version, timeout)

    def get(self, url, headers=(), timeout=30.0):
        return self.request("GET", url, headers, timeout=timeout)

    def send_raw(self, data, timeout=30.0, chunks=None, chunk_delay=0.0):
        """Raw bytes in (or chunks, chunk_delay apart), every byte of the reply out."""
        return raw_exchange("127.0.0.1", self.port, data, timeout, chunks, chunk_delay)

    def stop(self, timeout=15.0):
        """SIGTERM, the clean road out; returns the exit status (None when never started)."""
        if self.proc is None:
            return None
        return self.proc.stop(signal.SIGTERM, timeout)

    def ini_path(self, name="TTAR.INI"):
        return os.path.join(self.home, name)

    def ini(self, name="TTAR.INI"):
        return read_ini(self.ini_path(name))
