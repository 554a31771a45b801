"""The proxy on its own: relaying GET, HEAD and binary bodies from real origins, the replies it
makes up itself, many slow browsers at once, and its settings file across a clean stop."""

import hashlib
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from lib import E2ETestCase, Reply, echo, free_port

BAD_SYNTAX = (b"HTTP/1.0 400 Wrong syntax\r\nContent-type: text/html\r\n\r\n"
              b"<HTML><BODY><H1>Tarvello -- Sintaxis incorrecta </H1></BODY></HTML>")
# The control pages' 404: like every control reply, it may not be framed by another site.
URL_NOT_FOUND = (b"HTTP/1.0 404 URL not found\r\nContent-type: text/html\r\n"
                 b"X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n"
                 b"<HTML><BODY><H1>Tarvello -- URL no encontrado</H1></BODY></HTML>")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read_framed(sock):
    """One reply framed by its Content-Length (or by the end of the connection): (head, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return data, b""
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    while match is None or len(body) < int(match.group(1)):
        piece = sock.recv(65536)
        if not piece:
            break
        body += piece
    return head, body


class RelayTest(E2ETestCase):
    def test_get_with_port_and_query_leaves_in_server_form_and_arrives_intact(self):
        # nginx keeps HTTP/1.0 connections alive when asked: a forwarded keep-alive would hang the
        # reply until nginx's keep-alive time. The browser's own keep-alive is the proxy's to grant.
        nginx = self.start_nginx(keepalive_timeout=60)
        content = os.urandom(3 * 1024 * 1024 + 17)
        nginx.write("/dir/file.bin", content)
        proxy = self.start_tarvello()
        url = nginx.url("/dir/file.bin?x=1&y=two")
        began = time.monotonic()
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=20) as browser:
            browser.sendall(f"GET {url} HTTP/1.0\r\nUser-Agent: e2e-browser/1.0\r\nAccept: */*\r\n"
                            "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\nKeep-Alive: 300\r\n\r\n".encode())
            head, body = read_framed(browser)
        self.assertLess(time.monotonic() - began, 10)
        self.assertTrue(head.startswith(b"HTTP/1.0 200 "), head)
        self.assertIn(b"\r\nConnection: keep-alive", head)
        self.assertEqual(sha256(body), sha256(content))
        entry = nginx.access_log()[0]
        self.assertEqual(entry["request"], "GET /dir/file.bin?x=1&y=two HTTP/1.1")
        self.assertEqual(entry["user_agent"], "e2e-browser/1.0")
        self.assertEqual(entry["accept"], "*/*")
        self.assertEqual(entry["connection"], "keep-alive")
        self.assertIn(entry["proxy_connection"], ("", "-"))
        self.assertIn(entry["keep_alive"], ("", "-"))
        proxy.wait_for_log("^" + re.escape(f"Completed {url}, socket ") + r"\d+$")

    def test_a_browser_keeps_its_connection_for_the_next_requests(self):
        nginx = self.start_nginx()
        nginx.write("/a.html", b"first page")
        nginx.write("/b.html", b"second page")
        proxy = self.start_tarvello()
        urls = [nginx.url("/a.html"), nginx.url("/b.html"), nginx.url("/a.html")]
        result = subprocess.run(["curl", "-sS", "-v", "--max-time", "20", "-x", f"http://127.0.0.1:{proxy.port}",
                                 *urls], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"first pagesecond pagefirst page")
        self.assertEqual(result.stderr.count(b"* Connected to"), 1, result.stderr)
        self.assertEqual(result.stderr.count(b"< Connection: keep-alive"), 3, result.stderr)
        for url in urls:
            proxy.wait_for_log("^" + re.escape(f"Completed {url}, socket ") + r"\d+$")

    def test_reply_over_four_gibibytes_arrives_whole(self):
        nginx = self.start_nginx()
        size = 4 * 1024 ** 3 + 12345
        nginx.write("/huge.bin", b"")
        # A sparse file: no disk space, zeros when read.
        os.truncate(os.path.join(nginx.docroot, "huge.bin"), size)
        proxy = self.start_tarvello()
        out = subprocess.run(["curl", "-s", "--max-time", "120", "-x", f"127.0.0.1:{proxy.port}", "-o", "/dev/null",
                              "-w", "%{http_code} %{size_download}", nginx.url("/huge.bin")],
                             capture_output=True, text=True, timeout=130)
        self.assertEqual(out.stdout, f"200 {size}")
        proxy.wait_for_log("^" + re.escape(f"Completed {nginx.url('/huge.bin')}, socket "))

    def test_head_stays_head_and_an_origin_404_is_relayed_as_is(self):
        nginx = self.start_nginx()
        nginx.write("/page.html", "<html>" + "x" * 5000 + "</html>")
        proxy = self.start_tarvello()
        head = proxy.request("HEAD", nginx.url("/page.html"))
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        missing = proxy.get(nginx.url("/missing.html"))
        self.assertEqual(missing.status, 404)
        self.assertIn(b"nginx", missing.body)
        self.assertEqual([e["request"] for e in nginx.access_log()],
                         ["HEAD /page.html HTTP/1.1", "GET /missing.html HTTP/1.1"])

    def test_binary_post_of_one_mebibyte_reaches_the_origin_byte_for_byte(self):
        origin = self.start_origin()
        origin.route("/echo", echo)
        proxy = self.start_tarvello()
        body = os.urandom(1024 * 1024) + b"\0\r\n\r\n\0"
        reply = proxy.request("POST", origin.url("/echo"), headers=[("Content-Type", "application/octet-stream")],
                              body=body)
        self.assertEqual(reply.status, 200)
        self.assertEqual(sha256(reply.body), sha256(body))
        request = origin.wait_for_requests(1)[0]
        self.assertEqual(request.request_line, "POST /echo HTTP/1.1")
        self.assertEqual(sha256(request.body), sha256(body))
        self.assertEqual(request.header("connection"), "keep-alive")

    def test_body_sent_in_pieces_is_forwarded_once_complete(self):
        origin = self.start_origin()
        origin.route("/form", echo)
        proxy = self.start_tarvello()
        head = (f"POST {origin.url('/form')} HTTP/1.0\r\nContent-Length: 10\r\n\r\n").encode()
        raw = proxy.send_raw(None, chunks=[head[:20], head[20:] + b"01234", b"56789"], chunk_delay=0.3)
        self.assertTrue(raw.endswith(b"\r\n\r\n0123456789"), raw[-200:])


class UnreachableTest(E2ETestCase):
    def test_closed_port_and_unknown_host_get_the_page_of_their_failure_after_every_attempt(self):
        closed = free_port("127.0.0.2")
        proxy = self.start_tarvello()
        cases = [(f"http://127.0.0.2:{closed}/page.html", f"127.0.0.2:{closed}", "Conexi&oacute;n rechazada",
                  f"***Connection refused by 127.0.0.2:{closed}"),
                 ("http://no-such-host.invalid/page.html", "no-such-host.invalid:80", "Sitio no encontrado",
                  "***Name not found: no-such-host.invalid")]
        for url, where, heading, cause in cases:
            with self.subTest(url=url):
                raw = proxy.send_raw(f"GET {url} HTTP/1.0\r\n\r\n".encode())
                self.assertTrue(raw.startswith(b"HTTP/1.0 502 Bad Gateway\r\n"), raw)
                self.assertIn(f"<H1>Tarvello -- {heading}</H1>".encode(), raw)
                self.assertIn(f"<B>{where}</B>".encode(), raw)
                self.assertIn(f'<A HREF="{url}">'.encode(), raw)
                proxy.wait_for_log("^" + re.escape(f"{cause}: {url}, socket "))
                # One log line per attempt ("_RETRY" is 3 by default), and why each retry came.
                self.assertEqual(proxy.log_lines().count(url), 3)
                self.assertEqual(proxy.log_lines().count(f"{cause}, trying again"), 2)


class GeneratedReplyTest(E2ETestCase):
    def test_replies_made_up_by_the_proxy(self):
        proxy = self.start_tarvello()
        configure = proxy.send_raw(b"GET /index.html HTTP/1.0\r\n\r\n")
        self.assertTrue(configure.startswith(b"HTTP/1.0 501 Not supported\r\n"))
        # The proxy as a browser's settings ask for it: a host and a port, not an address.
        page = configure.decode("utf-8")
        self.assertIn("Servidor (host): <b><tt>127.0.0.1</tt></b>", page)
        self.assertIn(f"Puerto: <b><tt>{proxy.port}</tt></b>", page)
        self.assertNotIn("localhost", page)
        # Logged whole, on one line of output.
        proxy.wait_for_log(r"^HTTP/1\.0 501 Not supported\\r\\nContent-type: text/html; charset=utf-8\\r\\n\\r\\n<!DOCTYPE ")
        ftp = proxy.send_raw(b"GET ftp://ftp.example.test/pub/ HTTP/1.0\r\n\r\n")
        self.assertIn(b"Protocolo ftp:// no soportado", ftp)
        self.assertEqual(proxy.send_raw(b"POST http://127.0.0.2/x HTTP/1.0\r\n\r\n"), BAD_SYNTAX)
        # A header that reaches 64 KiB without its blank line (exactly that much is sent, so that
        # the proxy has read everything when it answers).
        big = b"GET http://127.0.0.2/ HTTP/1.0\r\nX-Big: "
        self.assertEqual(proxy.send_raw(big + b"a" * (65536 - len(big))), BAD_SYNTAX)
        # A control-host path without "?" names a local file of the documents, or the page of that name.
        self.assertEqual(proxy.send_raw(b"GET http://Tarvello/nosuchfile HTTP/1.0\r\n\r\n"), URL_NOT_FOUND)
        config = proxy.send_raw(b"GET http://Tarvello/config HTTP/1.0\r\n\r\n")
        self.assertTrue(config.startswith(b"HTTP/1.0 200 OK\r\npragma: no-cache\r\n"), config[:200])
        self.assertIn(b"X-Frame-Options: SAMEORIGIN\r\n", config)
        # The menu page, its frame showing the configuration; on an unknown word, the shortcuts
        # in the menu on the proxy's own host.
        menu = proxy.send_raw(b"GET http://localhost/ HTTP/1.0\r\n\r\n")
        self.assertTrue(menu.startswith(b"HTTP/1.0 200 OK\r\npragma: no-cache\r\n"), menu[:200])
        self.assertIn(b'src="/CONFIG?"', menu)
        moved = proxy.send_raw(b"GET http://news/ HTTP/1.0\r\n\r\n")
        self.assertTrue(moved.startswith(
            b"HTTP/1.0 302 Found\r\nLocation: http://tarvello/MENU?_FRAME=ALIAS&_MASK=*news*&_SORTALPHA=1\r\n"),
            moved[:200])
        # Still serving afterwards.
        self.assertEqual(proxy.send_raw(b"POST http://127.0.0.2/x HTTP/1.0\r\n\r\n"), BAD_SYNTAX)


class LoadTest(E2ETestCase):
    def test_seventy_slow_browsers_are_all_served(self):
        origin = self.start_origin()
        origin.route("/slow", Reply(200, "slow page"))
        proxy = self.start_tarvello()
        results = [None] * 70

        def browse(i):
            head = f"GET {origin.url('/slow')}?n={i} HTTP/1.0\r\nUser-Agent: slow/{i}\r\n".encode()
            # The header ends only after a pause: 70 connections are open together, beyond the 64
            # accepted at once.
            results[i] = proxy.send_raw(None, chunks=[head, b"\r\n"], chunk_delay=1.5, timeout=40)

        threads = [threading.Thread(target=browse, args=(i,)) for i in range(70)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for i, raw in enumerate(results):
            self.assertIsNotNone(raw, i)
            self.assertTrue(raw.startswith(b"HTTP/1.0 200") and raw.endswith(b"slow page"), (i, raw[:100]))
        self.assertEqual(len(origin.wait_for_requests(70)), 70)


class ShutdownTest(E2ETestCase):
    def test_sigterm_leaves_closeok_true_and_the_counters_saved(self):
        origin = self.start_origin()
        origin.route("/a", Reply(200, "a" * 1000))
        proxy = self.start_tarvello()
        base = proxy.ini()["BASE"]
        self.assertEqual(base["_CLOSEOK"], "FALSE")
        self.assertEqual(list(proxy.ini())[:4], ["BASE", "GOHREFCGI", "MIME", "TEMPLATES"])
        reply = proxy.get(origin.url("/a"))
        self.assertEqual(reply.status, 200)
        self.assertEqual(proxy.stop(), 0)
        base = proxy.ini()["BASE"]
        self.assertEqual(base["_CLOSEOK"], "TRUE")
        self.assertEqual(base["_DWURLTRANSIT"], "1")
        self.assertEqual(int(base["_DWTRANSIT"]), len(reply.raw))
        self.assertEqual(int(base["_DWPROXTRANSIT"]), len(reply.raw))

    def test_sighup_and_sigint_are_close_requests_too(self):
        for number in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number):
                proxy = self.start_tarvello(home=os.path.join(self.workdir, f"home-{int(number)}"))
                self.assertEqual(proxy.ini()["BASE"]["_CLOSEOK"], "FALSE")
                self.assertEqual(proxy.proc.stop(number, 15), 0)
                self.assertEqual(proxy.ini()["BASE"]["_CLOSEOK"], "TRUE")

if __name__ == "__main__":
    unittest.main()
