"""The proxy between real peers: headless Chromium loading a page with many images through it,
and curl through it while it forwards everything to a real upstream squid or tinyproxy."""

import hashlib
import os
import re
import subprocess
import time
import unittest

from lib import E2ETestCase


def curl_through(proxy_port, url, timeout=30):
    """curl -x to the proxy; (HTTP status, body bytes)."""
    out = subprocess.run(["curl", "-s", "--max-time", str(timeout), "-x", f"127.0.0.1:{proxy_port}",
                          "-o", "-", "-w", "\n%{http_code}", url], capture_output=True, timeout=timeout + 5)
    body, _, status = out.stdout.rpartition(b"\n")
    return int(status or 0), body


class ChromiumTest(E2ETestCase):
    def test_page_with_twenty_images_loads_through_the_proxy_in_a_few_seconds(self):
        nginx = self.start_nginx()
        # A 1x1 GIF, a different file (and URL) per image.
        gif = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
        images = "".join(f'<img src="/img/i{n}.gif" width="1" height="1">' for n in range(20))
        for n in range(20):
            nginx.write(f"/img/i{n}.gif", gif)
        nginx.write("/gallery.html", f"<html><body><p id='t'>gallery</p>{images}</body></html>")
        proxy = self.start_tarvello()
        began = time.monotonic()
        dom = self.chromium(proxy.port).dump_dom(nginx.url("/gallery.html"))
        elapsed = time.monotonic() - began
        self.assertIn("gallery", dom)
        served = {e["request"] for e in nginx.access_log() if e["status"] == 200}
        self.assertIn("GET /gallery.html HTTP/1.1", served)
        for n in range(20):
            self.assertIn(f"GET /img/i{n}.gif HTTP/1.1", served)
        self.assertLess(elapsed, 20)
        # Every image went through the proxy and was completed there.
        completed = [line for line in proxy.log_lines() if re.match(r"^Completed http://127\.0\.0\.2:\d+/img/", line)]
        self.assertEqual(len(completed), 20)


class UpstreamProxyTest(E2ETestCase):
    def _check_through(self, start_upstream, log_of):
        nginx = self.start_nginx()
        content = os.urandom(200 * 1024)
        nginx.write("/up/file.bin", content)
        upstream = start_upstream()
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\r\n_USEPROXY = TRUE\r\n_PROXYNAME = {upstream.host}\r\n"
                    f"_PROXYPORT = {upstream.port}\r\n")
        proxy.start()
        url = nginx.url("/up/file.bin?via=upstream")
        status, body = curl_through(proxy.port, url)
        self.assertEqual(status, 200)
        self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(content).hexdigest())
        proxy.wait_for_log("^" + re.escape(f"Ask {url}, socket ") + r"\d+$")
        proxy.wait_for_log("^" + re.escape(f"Completed {url}, socket "))
        # (squid leaves the query out of its log)
        self.assertTrue(any(url.split("?")[0] in line for line in log_of(upstream)), log_of(upstream))
        # The upstream proxy reached the origin; the proxy itself did not.
        self.assertEqual(len(nginx.access_log()), 1)
        # An origin the upstream proxy cannot reach: whatever it answers reaches curl as a reply.
        status, _ = curl_through(proxy.port, "http://127.0.0.2:1/nothing")
        self.assertNotEqual(status, 0)

    def test_curl_through_squid(self):
        self._check_through(self.start_squid, lambda squid: squid.access_log())

    def test_curl_through_tinyproxy(self):
        self._check_through(self.start_tinyproxy, lambda tiny: tiny.log())


if __name__ == "__main__":
    unittest.main()
