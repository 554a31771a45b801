"""HTTPS through the proxy: "CONNECT host:port" opens a tunnel that relays bytes both ways, for
allowed ports only, with bounded memory however much passes through it."""

import hashlib
import os
import socket
import ssl
import subprocess
import threading
import time

from lib import E2ETestCase
from lib.chromium import Chromium

ESTABLISHED = b"HTTP/1.0 200 Connection established\r\n\r\n"
GIB = 1 << 30


class AllSchemesChromium(Chromium):
    """Chromium with the proxy for every scheme, so that https:// URLs arrive as CONNECT."""

    def args(self, user_data_dir):
        args = super().args(user_data_dir)
        args = [a for a in args if not a.startswith("--proxy-server=")]
        return args + [f"--proxy-server=127.0.0.1:{self.proxy_port}", "--ignore-certificate-errors"]


def make_certificate(folder, address):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", f"/CN={address}", "-addext", f"subjectAltName=IP:{address}"],
                   check=True, capture_output=True)
    return cert, key


def open_tunnel(proxy_port, target, timeout=30):
    """A socket to the proxy that has asked CONNECT target; returns (socket, the answer's head)."""
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=timeout)
    s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\nUser-Agent: e2e\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 65536:
        piece = s.recv(1)
        if not piece:
            break
        head += piece
    return s, head


def read_all(s):
    data = bytearray()
    while True:
        piece = s.recv(65536)
        if not piece:
            return bytes(data)
        data += piece


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class TlsOrigin:
    """nginx serving a folder over TLS on 127.0.0.2:port with a certificate made for the test."""

    def __init__(self, case, port=443):
        self.host = "127.0.0.2"
        self.port = port
        self.root = os.path.join(case.workdir, "tls-root")
        os.makedirs(self.root, exist_ok=True)
        cert, key = make_certificate(case.workdir, self.host)
        server = f"""
    server {{
        listen {self.host}:{self.port} ssl;
        server_name tls;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {self.root};
    }}"""
        # The plain server beside it is the harness's; the TLS one is ours.
        self.nginx = case.start_nginx(extra_http=server)

    def write(self, relative, content):
        path = os.path.join(self.root, relative.lstrip("/"))
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)

    def url(self, path):
        return f"https://{self.host}{'' if self.port == 443 else f':{self.port}'}{path}"


class TunnelTest(E2ETestCase):
    def test_chromium_loads_an_https_page_through_the_tunnel(self):
        origin = TlsOrigin(self)
        origin.write("/index.html", "<html><body><p id='x'>secure page through the tunnel</p></body></html>")
        proxy = self.start_tarvello()
        self.assertEqual(proxy.ini()["BASE"].get("_TUNNELPORTS"), "443", "the default is written when absent")
        browser = AllSchemesChromium(self.workdir, proxy.port)
        self.addCleanup(browser.stop)
        dom = browser.dump_dom(origin.url("/index.html"))
        self.assertIn("secure page through the tunnel", dom)
        self.assertIn("GET /index.html HTTP/1.1",
                      [entry["request"] for entry in origin.nginx.access_log()])
        self.assertEqual(proxy.stop(), 0)
        # Tunnels have counters of their own: the look-ahead can never serve them, so they stay
        # out of its figures.
        base = proxy.ini()["BASE"]
        self.assertGreaterEqual(int(base["_DWTUNNELS"]), 1)
        self.assertGreater(int(base["_DWTUNNELBYTES"]), 0)

    def test_https_through_an_upstream_proxy(self):
        origin = TlsOrigin(self)
        content = os.urandom(300 * 1024)
        origin.write("/blob.bin", content)
        squid = self.start_squid()
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\r\n_USEPROXY = TRUE\r\n_PROXYNAME = {squid.host}\r\n_PROXYPORT = {squid.port}\r\n")
        proxy.start()
        raw, head = open_tunnel(proxy.port, "127.0.0.2:443")
        self.assertEqual(head, ESTABLISHED)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with context.wrap_socket(raw, server_hostname="127.0.0.2") as tls:
            tls.sendall(b"GET /blob.bin HTTP/1.0\r\nHost: 127.0.0.2\r\n\r\n")
            reply = read_all(tls)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:200])
        self.assertEqual(hashlib.sha256(reply.partition(b"\r\n\r\n")[2]).digest(), hashlib.sha256(content).digest())
        self.assertTrue(any("CONNECT" in line and "127.0.0.2:443" in line for line in squid.access_log()),
                        squid.access_log())

    def test_connect_to_other_ports_or_to_the_proxy_itself_is_refused(self):
        # A would-be mail server (run-all's namespace lets us bind the low port).
        listener = socket.socket()
        self.addCleanup(listener.close)
        try:
            listener.bind(("127.0.0.2", 25))
            listener.listen(4)
            listener.setblocking(False)
        except OSError:
            listener.close()
            listener = None
        proxy = self.start_tarvello()
        for target in ("127.0.0.2:25", f"127.0.0.1:{proxy.port}", f"localhost:{proxy.port}",
                       f"127.1:{proxy.port}", f"[::1]:{proxy.port}"):
            with self.subTest(target=target):
                s, head = open_tunnel(proxy.port, target, timeout=10)
                with s:
                    rest = read_all(s)
                self.assertTrue(head.startswith(b"HTTP/1.0 403 "), head)
                self.assertIn(b"Tarvello", rest)
        if listener is not None:
            # Nothing reached the would-be mail server.
            with self.assertRaises(BlockingIOError):
                listener.accept()

    def test_a_gigabyte_through_a_tunnel_keeps_memory_bounded(self):
        # An origin that sends 1 GiB and then closes; the client starts reading late, so the
        # tunnel must hold the origin back rather than buffer.
        block = bytes((i * 131 + 7) & 0xFF for i in range(1 << 20))
        server = socket.socket()
        server.bind(("127.0.0.2", 0))
        server.listen(1)
        port = server.getsockname()[1]
        self.addCleanup(server.close)

        def serve():
            conn, _ = server.accept()
            with conn:
                for _ in range(GIB // len(block)):
                    conn.sendall(block)

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\r\n_TUNNELPORTS = 443, {port}\r\n")
        proxy.start()
        s, head = open_tunnel(proxy.port, f"127.0.0.2:{port}", timeout=60)
        self.assertEqual(head, ESTABLISHED)
        time.sleep(2)
        expected = hashlib.sha256(block).digest()
        received = 0
        buffer = bytearray(len(block))
        view = memoryview(buffer)
        filled = 0
        intact = True
        with s:
            while True:
                n = s.recv_into(view[filled:])
                if n == 0:
                    break
                filled += n
                received += n
                if filled == len(buffer):
                    intact = intact and hashlib.sha256(buffer).digest() == expected
                    filled = 0
        thread.join(30)
        self.assertEqual(received, GIB)
        self.assertTrue(intact, "the bytes arrived changed")
        peak = peak_rss_kib(proxy.proc.pid)
        self.assertLess(peak, 64 * 1024, f"peak resident memory {peak} KiB")
