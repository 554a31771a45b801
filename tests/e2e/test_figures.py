"""The figures of the statistics page through the whole program: a page fetched ahead and then
served makes the time gained grow, and counters beyond 32 bits load, show and save as they are."""

import os
import re
import time

from lib import E2ETestCase, Reply


def figures(proxy):
    """The percentages of the statistics page, in page order, and its text."""
    reply = proxy.get("http://tarvello/AHEAD?")
    text = reply.body.decode("utf-8")
    return [int(n) for n in re.findall(r'<td class="cifra">(\d+)%</td>', text)], text


class FiguresTest(E2ETestCase):
    def test_a_page_fetched_ahead_and_served_gains_time(self):
        origin = self.start_origin()
        origin.route("/a.html", Reply(body='<html><body><a href="/b.html">b</a></body></html>', delay=0.3))
        origin.route("/b.html", Reply(body="<html><body><h1>B</h1></body></html>", delay=0.3))
        proxy = self.start_tarvello()
        self.assertEqual(proxy.get(origin.url("/a.html")).status, 200)
        deadline = time.monotonic() + 10
        while "/b.html" not in [r.path for r in origin.requests] and time.monotonic() < deadline:
            time.sleep(0.1)
        proxy.wait_for_log("^" + re.escape(f"Sneak: <{origin.url('/b.html')}>, HTTP 200, "))
        self.assertIn(b"<h1>B</h1>", proxy.get(origin.url("/b.html")).body)
        proxy.wait_for_log("^" + re.escape(f"Serving {origin.url('/b.html')} from cache ("))
        (ahead_volume, ahead_urls, _, time_gain, read_share), text = figures(proxy)
        self.assertGreater(ahead_volume, 0)
        self.assertEqual(ahead_urls, 50)
        self.assertGreater(time_gain, 0, text)
        self.assertIn("1 páginas servidas de la anticipación", text)
        # The one page fetched ahead was read: the share read, and the budget of the site read.
        self.assertGreater(read_share, 0)
        self.assertLessEqual(read_share, 100)
        host = origin.url("/").split("/")[2].split(":")[0]
        self.assertRegex(text, r"Presupuesto de anticipación: hasta \d+,\d+ MB traídos por adelantado por cada "
                               r"página\s+leída en el sitio que se lee ahora \(" + re.escape(host) + r"\)")
        self.assertEqual(proxy.stop(), 0)
        base = proxy.ini()["BASE"]
        self.assertEqual(base["_DWTIMEUNIT"], "us")
        self.assertGreater(int(base["_DWCACHETIME"]), 0)

    def test_counters_beyond_32_bits_load_show_and_save_as_they_are(self):
        g = 1 << 32
        home = os.path.join(self.workdir, "home")
        os.makedirs(home, exist_ok=True)
        # A file of the millisecond days, with counters past 2^32.
        with open(os.path.join(home, "TTAR.INI"), "w") as ini:
            ini.write(f"[BASE]\r\n_DWTRANSIT = {3 * g}\r\n_DWPROXTRANSIT = {4 * g}\r\n_DWFROMCACHE = {g}\r\n"
                      f"_DWURLTRANSIT = 30\r\n_DWURLFROMCACHE = 10\r\n_DWNETTIME = 8000\r\n_DWCACHETIME = 1000\r\n")
        proxy = self.start_tarvello(home=home)
        (ahead_volume, ahead_urls, proxy_volume, time_gain), text = figures(proxy)
        self.assertEqual((ahead_volume, ahead_urls, proxy_volume), (25, 25, 100))
        # (C / CT) * NT / T * share = (2^32 / 1000) * 8000 / (3 * 2^32) * 25
        self.assertEqual(time_gain, 66)
        self.assertIn("4295,0 MB de 17179,9 MB recibidos", text)
        self.assertEqual(proxy.stop(), 0)
        base = proxy.ini()["BASE"]
        self.assertEqual(int(base["_DWTRANSIT"]), 3 * g)
        self.assertEqual(int(base["_DWFROMCACHE"]), g)
        self.assertEqual(int(base["_DWNETTIME"]), 8000 * 1000)
        self.assertEqual(base["_DWTIMEUNIT"], "us")
