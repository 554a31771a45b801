"""HTTPS pages through the cache: with "_HTTPSCACHE" on, the proxy opens the browser's TLS with a
certificate of the user's own authority (TVCA.CRT), and the pages inside take the plain road:
the cache, the origin fetch over verified TLS. Off, CONNECT stays a plain tunnel."""

import datetime
import ipaddress
import os
import socket
import ssl
import stat
import subprocess
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from lib import E2ETestCase

ORIGIN = "127.0.0.2"


class TestAuthority:
    """The origins' own authority (what "the system's store" holds in these tests)."""

    def __init__(self, folder, name="e2e origin authority"):
        self.folder = folder
        self.key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(days=1))
                     .not_valid_after(now + datetime.timedelta(days=30))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                     .sign(self.key, hashes.SHA256()))
        self.path = os.path.join(folder, f"{name.replace(' ', '-')}.pem")
        with open(self.path, "wb") as f:
            f.write(self.cert.public_bytes(serialization.Encoding.PEM))

    def leaf(self, tag, address=ORIGIN, expired=False):
        """(certificate file, key file) for address (an IP), signed here."""
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        start, end = (now - datetime.timedelta(days=20), now - datetime.timedelta(days=10)) if expired else \
            (now - datetime.timedelta(days=1), now + datetime.timedelta(days=10))
        cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, address)]))
                .issuer_name(self.cert.subject).public_key(key.public_key())
                .serial_number(x509.random_serial_number()).not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(address))]),
                               critical=False)
                .sign(self.key, hashes.SHA256()))
        cert_path = os.path.join(self.folder, f"{tag}.crt")
        key_path = os.path.join(self.folder, f"{tag}.key")
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        return cert_path, key_path


def tls_server(port, cert, key, root, extra=""):
    return f"""
    server {{
        listen {ORIGIN}:{port} ssl;
        server_name tls{port};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        {extra}
        root {root};
        expires 1h;  # fresh: a second click is answered by the cache alone
    }}"""


def read_reply(tls):
    """One reply framed by Content-Length (or by the end of the connection)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = tls.recv(65536)
        if not piece:
            return data, b""
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while length is None or len(body) < length:
        piece = tls.recv(65536)
        if not piece:
            break
        body += piece
    return head, body


class HttpsCacheTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.authority = TestAuthority(self.workdir)
        self.root = os.path.join(self.workdir, "tls-root")
        os.makedirs(self.root)

    def start_proxy(self, on=True, extra=""):
        proxy = self.start_tarvello(start=False, env={"SSL_CERT_FILE": self.authority.path})
        with open(os.path.join(proxy.home, "TTAR.INI"), "w") as f:
            f.write("[BASE]\r\n_TUNNELPORTS = 443, 8443, 9443, 10443\r\n"
                    + ("_HTTPSCACHE = TRUE\r\n" if on else "") + extra)
        proxy.start()
        return proxy

    def connect(self, proxy, port, trust):
        s = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
        target = f"{ORIGIN}:{port}"
        s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(1)
        self.assertTrue(head.startswith(b"HTTP/1.0 200 "), head)
        context = ssl.create_default_context(cafile=trust or os.path.join(proxy.home, "TVCA.CRT"))
        return context.wrap_socket(s, server_hostname=ORIGIN)

    def test_pages_come_through_interception_and_the_second_from_the_cache(self):
        cert, key = self.authority.leaf("good")
        nginx = self.start_nginx(extra_http=tls_server(443, cert, key, self.root))
        page = "<html><body>" + "secure " * 3000 + "</body></html>"
        with open(os.path.join(self.root, "page.html"), "w") as f:
            f.write(page)
        proxy = self.start_proxy()

        # The authority is made at the first CONNECT; the client trusts it alone.
        raw = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
        raw.sendall(f"CONNECT {ORIGIN}:443 HTTP/1.1\r\n\r\n".encode())
        raw.recv(100)
        raw.close()
        trust = os.path.join(proxy.home, "TVCA.CRT")
        key_mode = stat.S_IMODE(os.stat(os.path.join(proxy.home, "TVCA.KEY")).st_mode)
        self.assertEqual(key_mode, 0o600)

        tls = self.connect(proxy, 443, trust)
        self.assertEqual(tls.getpeercert()["subjectAltName"], (("IP Address", ORIGIN),))
        for _ in range(2):
            tls.sendall(f"GET /page.html HTTP/1.1\r\nHost: {ORIGIN}\r\nUser-Agent: e2e\r\n\r\n".encode())
            head, body = read_reply(tls)
            # The proxy's own version, with the connection kept for the next request.
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
            self.assertIn(b"Connection: keep-alive", head)
            self.assertEqual(body.decode(), page)
        tls.close()
        requests = [entry["request"] for entry in nginx.access_log() if "page.html" in entry["request"]]
        self.assertEqual(requests, ["GET /page.html HTTP/1.1"], "the second click came from the cache")
        proxy.wait_for_log(r"^Serving https://127\.0\.0\.2/page\.html from cache")

        # A hello naming another host than the CONNECT gets no session for that name: a
        # certificate for it, which the client trusting the user's authority would accept, would
        # show 127.0.0.2's kept page under it.
        for sni in ("b.test", "127.0.0.2.b.test"):
            s = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
            s.sendall(f"CONNECT {ORIGIN}:443 HTTP/1.1\r\nHost: {ORIGIN}:443\r\n\r\n".encode())
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.0 200 "))
            with self.assertRaises((ssl.SSLError, ConnectionError), msg=sni):
                tls = ssl.create_default_context(cafile=trust).wrap_socket(s, server_hostname=sni)
                tls.sendall(f"GET /page.html HTTP/1.1\r\nHost: {sni}\r\n\r\n".encode())
                read_reply(tls)
                self.fail(f"a session for {sni} in a tunnel to {ORIGIN}")
            s.close()

        # curl, trusting only the user's authority, gets it too.
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{proxy.port}",
                                 "--cacert", trust, f"https://{ORIGIN}/page.html"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, page)
        # The control page offers the certificate, and only it, for a browser set up by hand.
        offered = proxy.get("http://tarvello/TVCA.CRT")
        self.assertEqual(offered.header("Content-type"), "application/x-x509-ca-cert")
        with open(trust, "rb") as f:
            self.assertEqual(offered.body, f.read())
        self.assertEqual(proxy.get("http://tarvello/TVCA.KEY").status, 404)
        log = "\n".join(proxy.log_lines())
        self.assertNotIn("PRIVATE KEY", log)
        with open(os.path.join(proxy.home, "TVCA.KEY")) as f:
            self.assertNotIn(f.read().splitlines()[1], log)

    def test_pages_and_the_look_ahead_of_a_site_share_the_origin_connections_kept(self):
        cert, key = self.authority.leaf("good")
        # 8443 closes a connection idle for a second; 443 keeps it as long as the proxy wants.
        nginx = self.start_nginx(extra_http=tls_server(443, cert, key, self.root) +
                                 tls_server(8443, cert, key, self.root, "keepalive_timeout 1;"))
        links = "".join(f'<a href="https://{ORIGIN}/{name}">{name}</a>' for name in ("next.html", "four.html",
                                                                                      "five.html"))
        pages = {"page.html": f"<html><body>{links}</body></html>",
                 "next.html": "<html><body>the linked page</body></html>",
                 "four.html": "<html><body>four</body></html>", "five.html": "<html><body>five</body></html>",
                 "two.html": "<html><body>two</body></html>", "three.html": "<html><body>three</body></html>"}
        for name, text in pages.items():
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        proxy = self.start_proxy()

        def get(tls, name, port):
            host = ORIGIN if port == 443 else f"{ORIGIN}:{port}"
            tls.sendall(f"GET /{name} HTTP/1.1\r\nHost: {host}\r\nUser-Agent: e2e\r\n\r\n".encode())
            head, body = read_reply(tls)
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
            self.assertEqual(body.decode(), pages[name])

        def origin_log(host):
            return [e for e in nginx.access_log() if e["host"] == host]

        tls = self.connect(proxy, 443, None)
        get(tls, "page.html", 443)
        # The look-ahead fetches the linked pages side by side while the user reads: the page's
        # connection and new ones resuming its TLS session.
        deadline = time.monotonic() + 15
        while len(origin_log(ORIGIN)) < 4 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)  # the last reply read to the end and its connection handed back
        handshakes = [line for line in proxy.log_lines() if line.startswith("TLS to ")]
        for name in ("two.html", "three.html", "next.html"):
            get(tls, name, 443)
        tls.close()
        log = origin_log(ORIGIN)
        self.assertEqual(sorted(e["request"] for e in log),
                         sorted(f"GET /{name} HTTP/1.1" for name in pages))
        ahead = {e["conn"] for e in log if e["request"] != "GET /two.html HTTP/1.1" and
                 e["request"] != "GET /three.html HTTP/1.1"}
        self.assertLessEqual({e["conn"] for e in log}, ahead, "the user's later pages on kept connections")
        self.assertEqual(handshakes[0], f"TLS to {ORIGIN}:443, full handshake")
        self.assertEqual(set(handshakes[1:]), {f"TLS to {ORIGIN}:443, session resumed"} if handshakes[1:] else set())
        self.assertEqual([line for line in proxy.log_lines() if line.startswith("TLS to ")], handshakes)

        # An origin that closes the kept connection while the user reads costs no failed
        # request: the next one goes on a new connection, resuming the TLS session.
        tls = self.connect(proxy, 8443, None)
        get(tls, "two.html", 8443)
        time.sleep(2.5)
        get(tls, "three.html", 8443)
        tls.close()
        log = origin_log(f"{ORIGIN}:8443")
        self.assertEqual([e["status"] for e in log], [200, 200])
        self.assertNotEqual(log[0]["conn"], log[1]["conn"])
        self.assertEqual([e["tls_reused"] for e in log], [".", "r"])
        self.assertEqual([line for line in proxy.log_lines() if line.startswith(f"TLS to {ORIGIN}:8443")],
                         [f"TLS to {ORIGIN}:8443, full handshake", f"TLS to {ORIGIN}:8443, session resumed"])

    def test_an_origin_that_cannot_be_trusted_gives_the_502_page_and_nothing_is_kept(self):
        stranger = TestAuthority(self.workdir, "stranger")
        cases = [
            (8443, stranger.leaf("unknown"), "autoridad desconocida"),
            (9443, self.authority.leaf("expired", expired=True), "caducado"),
            (10443, self.authority.leaf("wrongname", address="127.0.0.9"), "otro nombre"),
        ]
        servers = "".join(tls_server(port, cert, key, self.root) for port, (cert, key), _ in cases)
        nginx = self.start_nginx(extra_http=servers)
        with open(os.path.join(self.root, "page.html"), "w") as f:
            f.write("<html>should never be shown</html>")
        proxy = self.start_proxy()
        for port, _, reason in cases:
            with self.subTest(reason=reason):
                for _ in range(2):
                    s = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
                    s.sendall(f"CONNECT {ORIGIN}:{port} HTTP/1.1\r\n\r\n".encode())
                    s.recv(100)
                    trust = os.path.join(proxy.home, "TVCA.CRT")
                    tls = ssl.create_default_context(cafile=trust).wrap_socket(s, server_hostname=ORIGIN)
                    tls.sendall(f"GET /page.html HTTP/1.1\r\nHost: {ORIGIN}:{port}\r\n\r\n".encode())
                    head, body = read_reply(tls)
                    tls.close()
                    self.assertTrue(head.startswith(b"HTTP/1.0 502 "), head)
                    self.assertIn(reason, body.decode())
                    self.assertNotIn("should never be shown", body.decode())
        self.assertEqual([e for e in nginx.access_log() if "page.html" in e["request"]], [])

    def test_intercepted_requests_are_served_on_the_browsers_own_connection(self):
        cert, key = self.authority.leaf("own")
        self.start_nginx(extra_http=tls_server(443, cert, key, self.root))
        for name in ("a", "b"):
            with open(os.path.join(self.root, f"{name}.html"), "w") as f:
                f.write(f"<html><body>page {name}</body></html>")
        proxy = self.start_proxy()
        self.connect(proxy, 443, None).close()  # the authority is made at the first CONNECT
        # Every connect() the proxy makes while it serves the requests, where the system lets a
        # tracer see them.
        trace = os.path.join(self.workdir, "connects.txt")
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=connect", "-o", trace, "-p",
                                   str(proxy.proc.pid)], stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        before = len(proxy.log_lines())
        tls = self.connect(proxy, 443, None)
        opened = proxy.wait_for_log(r"^Opening 127\.0\.0\.2:443, socket (\d+)$", start=before)
        for name in ("a", "b", "a"):
            tls.sendall(f"GET /{name}.html HTTP/1.1\r\nHost: {ORIGIN}\r\n\r\n".encode())
            head, body = read_reply(tls)
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
            self.assertEqual(body.decode(), f"<html><body>page {name}</body></html>")
        tls.close()
        tracer.terminate()
        tracer.wait(10)
        # Each request ended on the very socket the CONNECT came on: none was put to the
        # listener again on a connection of its own.
        socket_number = opened.split()[-1]
        completed = [line for line in proxy.log_lines() if line.startswith("Completed https://127.0.0.2/")]
        self.assertEqual(len(completed), 3, completed)
        for line in completed:
            self.assertTrue(line.endswith(f", socket {socket_number}"), line)
        with open(trace) as f:
            connects = f.read().splitlines()
        # The tracer saw the proxy connect to the site, and never to its own port.
        self.assertTrue(any("htons(443)" in line for line in connects), connects)
        self.assertEqual([line for line in connects if f"htons({proxy.port})" in line], [])

    def test_a_large_page_reaches_a_slow_reader_whole_over_the_origin_and_from_the_cache(self):
        cert, key = self.authority.leaf("large")
        self.start_nginx(extra_http=tls_server(443, cert, key, self.root))
        # Every byte value, more than the proxy holds for a browser before it makes the origin
        # wait: the TLS records it cannot send yet are held, never dropped or reordered.
        page = bytes(range(256)) * (6 * 4096)
        with open(os.path.join(self.root, "large.bin"), "wb") as f:
            f.write(page)
        proxy = self.start_proxy()
        tls = self.connect(proxy, 443, None)
        tls.settimeout(15)
        for source in ("origin", "cache"):
            tls.sendall(f"GET /large.bin HTTP/1.1\r\nHost: {ORIGIN}\r\n\r\n".encode())
            data = b""
            while b"\r\n\r\n" not in data:
                data += tls.recv(4096)
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
            while len(body) < len(page):
                try:
                    piece = tls.recv(16384)
                except socket.timeout:
                    self.fail(f"{source}: {len(body)} of {len(page)}")
                self.assertTrue(piece, source)
                body += piece
                if len(body) < 2 * 1024 * 1024:
                    time.sleep(0.001)  # slower than the proxy at first
            self.assertEqual(len(body), len(page), source)
            self.assertTrue(body == page, source)
        tls.close()
        proxy.wait_for_log(r"^Serving https://127\.0\.0\.2/large\.bin from cache")

    def test_a_site_that_asks_for_a_client_certificate_is_left_to_the_browser(self):
        cert, key = self.authority.leaf("certs")
        # nginx finishes the handshake without the certificate and refuses in its reply.
        nginx = self.start_nginx(extra_http=tls_server(
            9443, cert, key, self.root, f"ssl_verify_client on; ssl_client_certificate {self.authority.path};"))
        proxy = self.start_proxy()
        tls = self.connect(proxy, 9443, None)
        tls.sendall(f"GET /page.html HTTP/1.1\r\nHost: {ORIGIN}:9443\r\n\r\n".encode())
        head, body = read_reply(tls)
        self.assertTrue(head.startswith(b"HTTP/1.0 502 "), head)
        self.assertIn("certificado personal", body.decode())
        # Kept-alive connections to the site end, so that the reload comes on a CONNECT of its own.
        self.assertIn(b"Connection: close", head)
        self.assertEqual(tls.recv(100), b"")
        proxy.wait_for_log(r"^\*\*\*127\.0\.0\.2:9443 asks for a client certificate")
        # From then on a plain tunnel: the browser meets the site's own certificate.
        tunnel = self.connect(proxy, 9443, self.authority.path)
        tunnel.close()
        proxy.wait_for_log(r"^Tunnel to 127\.0\.0\.2:9443")
        self.assertEqual([e for e in nginx.access_log() if "page.html" in e["request"]], [])

    def test_the_setting_off_leaves_connect_a_plain_tunnel(self):
        cert, key = self.authority.leaf("good")
        self.start_nginx(extra_http=tls_server(443, cert, key, self.root))
        with open(os.path.join(self.root, "page.html"), "w") as f:
            f.write("plain tunnel")
        proxy = self.start_proxy(on=False)
        self.assertEqual(proxy.ini()["BASE"].get("_HTTPSCACHE"), "FALSE")
        # The origin's own certificate arrives: nothing was opened on the way.
        tls = self.connect(proxy, 443, self.authority.path)
        tls.sendall(f"GET /page.html HTTP/1.1\r\nHost: {ORIGIN}\r\nConnection: close\r\n\r\n".encode())
        _, body = read_reply(tls)
        self.assertEqual(body, b"plain tunnel")
        self.assertFalse(os.path.exists(os.path.join(proxy.home, "TVCA.KEY")))

    def test_control_pages_and_listed_hosts_are_not_opened(self):
        cert, key = self.authority.leaf("good")
        self.start_nginx(extra_http=tls_server(443, cert, key, self.root))
        proxy = self.start_proxy(extra=f"_NOINTERCEPT = example.org, {ORIGIN}\r\n")
        # A listed host keeps its own certificate (a plain tunnel).
        tls = self.connect(proxy, 443, self.authority.path)
        tls.close()
        proxy.wait_for_log(r"^Tunnel to 127\.0\.0\.2:443")
        # The control host inside a site's TLS is refused.
        s = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
        s.sendall(b"CONNECT tarvello:443 HTTP/1.1\r\n\r\n")
        s.recv(100)
        trust = os.path.join(proxy.home, "TVCA.CRT")
        tls = ssl.create_default_context(cafile=trust).wrap_socket(s, server_hostname="tarvello")
        tls.sendall(b"GET /config.htm HTTP/1.1\r\nHost: tarvello\r\n\r\n")
        head, _ = read_reply(tls)
        self.assertTrue(head.startswith(b"HTTP/1.0 403 "), head)
