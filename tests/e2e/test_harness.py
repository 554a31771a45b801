"""The helpers themselves: each peer starts, serves and stops, and the loopback-only setting
holds."""

import hashlib
import os
import socket
import unittest

from lib import E2ETestCase, Reply, build_dir, echo, free_port
from lib.tarvello import raw_exchange, HttpReply, build_request


def direct_get(host, port, target, headers=()):
    return HttpReply(raw_exchange(host, port, build_request("GET", target, headers)))


class HarnessTest(E2ETestCase):
    def test_nginx_serves_a_file_from_its_docroot(self):
        nginx = self.start_nginx()
        content = bytes(range(256)) * 1000
        nginx.write("/files/blob.bin", content)
        reply = direct_get(nginx.host, nginx.port, "/files/blob.bin?x=1")
        self.assertEqual(reply.status, 200)
        self.assertEqual(hashlib.sha256(reply.body).hexdigest(), hashlib.sha256(content).hexdigest())
        self.assertEqual(direct_get(nginx.host, nginx.port, "/missing").status, 404)
        log = nginx.access_log()
        self.assertEqual(log[0]["request"], "GET /files/blob.bin?x=1 HTTP/1.0")
        self.assertEqual(log[1]["status"], 404)

    def test_origin_logs_requests_and_plays_its_script(self):
        origin = self.start_origin()
        origin.route("/page", Reply(200, "<html>hi</html>", headers=[("X-Test", "1")]))
        origin.route("/echo", echo)
        origin.route("/raw", b"HTTP/1.0 302 Found\r\nLocation: /page\r\n\r\n")
        reply = direct_get(origin.host, origin.port, "/page?q=1", [("User-Agent", "e2e")])
        self.assertEqual((reply.status, reply.header("x-test"), reply.body), (200, "1", b"<html>hi</html>"))
        body = bytes(range(256)) * 10 + b"\0\0"
        echoed = HttpReply(raw_exchange(origin.host, origin.port, build_request("POST", "/echo", body=body)))
        self.assertEqual(echoed.body, body)
        self.assertEqual(direct_get(origin.host, origin.port, "/raw").header("Location"), "/page")
        self.assertEqual(direct_get(origin.host, origin.port, "/nothing").status, 404)
        requests = origin.wait_for_requests(4)
        self.assertEqual(requests[0].request_line, "GET /page?q=1 HTTP/1.0")
        self.assertEqual(requests[0].header("user-agent"), "e2e")
        self.assertEqual(requests[1].method, "POST")
        self.assertEqual(requests[1].body, body)

    def test_origin_delays_and_hangs(self):
        origin = self.start_origin()
        origin.route("/slow", Reply(200, "x" * 3000, chunk_size=1000, chunk_delay=0.05))
        origin.route("/hang", Reply(hang=30))
        self.assertEqual(len(direct_get(origin.host, origin.port, "/slow").body), 3000)
        with socket.create_connection((origin.host, origin.port), timeout=0.3) as s:
            s.sendall(b"GET /hang HTTP/1.0\r\n\r\n")
            with self.assertRaises(socket.timeout):
                s.recv(1)

    def test_upstream_proxies_forward_to_the_origin(self):
        origin = self.start_origin()
        origin.route("/via", Reply(200, "through"))
        for start in (self.start_squid, self.start_tinyproxy):
            with self.subTest(proxy=start.__name__):
                upstream = start()
                reply = direct_get(upstream.host, upstream.port, origin.url("/via"))
                self.assertEqual((reply.status, reply.body), (200, b"through"))
        self.assertEqual(len(origin.wait_for_requests(2)), 2)

    def test_runs_in_a_namespace_with_loopback_only(self):
        # No route at all besides the kernel's local ones: nothing can leave the machine.
        self.assertEqual(os.environ.get("TARVELLO_E2E_NETNS"), "1", "run the tests through run-all")
        with open("/proc/net/route") as f:
            self.assertEqual(f.read().splitlines()[1:], [])

    def test_free_ports_are_free(self):
        port = free_port("127.0.0.2")
        with socket.socket() as s:
            s.bind(("127.0.0.2", port))

    def test_chromium_loads_a_page_through_a_proxy(self):
        # A plain proxy stands in for ours here: tinyproxy relays Chromium's request to nginx.
        nginx = self.start_nginx()
        nginx.write("/index.html", "<html><body><p id='x'>loaded through the proxy</p></body></html>")
        upstream = self.start_tinyproxy(host="127.0.0.1")
        dom = self.chromium(upstream.port).dump_dom(nginx.url("/index.html"))
        self.assertIn("loaded through the proxy", dom)
        self.assertIn("GET /index.html HTTP/1.1", [entry["request"] for entry in nginx.access_log()])


class TarvelloHelperTest(E2ETestCase):
    def test_proxy_starts_in_a_fresh_home_logs_and_stops_on_sigterm(self):
        if not os.access(os.path.join(build_dir(), "tarvello"), os.X_OK):
            self.skipTest("build/tarvello is not built")
        proxy = self.start_tarvello()
        self.assertTrue(os.path.isdir(proxy.home))
        # Any answer at all shows the helper reaches the proxy; its texts are tested elsewhere.
        reply = proxy.send_raw(b"GET / HTTP/1.0\r\n\r\n", timeout=10)
        self.assertTrue(reply.startswith(b"HTTP/"), reply[:200])
        self.assertEqual(proxy.stop(), 0, proxy.proc.output())
        self.assertTrue(os.path.exists(proxy.ini_path()))
        self.assertGreater(len(proxy.ini()), 0)


if __name__ == "__main__":
    unittest.main()
