"""The figures of the statistics page through the whole program: a page fetched ahead and then
served makes the time gained grow, and counters beyond 32 bits load, show and save as they are;
the chart of the last 14 days draws the days kept in the settings file.
TARVELLO_E2E_SHOTS=DIR keeps a picture of the page with its chart in DIR."""

import datetime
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
        self.assertLessEqual(time_gain, 100, text)
        self.assertIn("1 página servida de la anticipación", text)
        self.assertIn("0 túneles", text)
        # Today's bars in the chart, and the day kept in the settings file.
        today = datetime.date.today()
        self.assertIn(f"<title>{today.day}/{today.month}: ", text)
        self.assertNotIn("Todavía no hay cifras", text)
        # The one page fetched ahead was read: the share read, and the budget of the site read.
        self.assertGreater(read_share, 0)
        self.assertLessEqual(read_share, 100)
        host = origin.url("/").split("/")[2].split(":")[0]
        self.assertRegex(text, r"Presupuesto de anticipación: hasta \d+,\d+ MB traídos por adelantado por cada "
                               r"página\s+leída en el sitio que se lee ahora \(" + re.escape(host) + r"\)")
        self.assertEqual(proxy.stop(), 0)
        ini = proxy.ini()
        base = ini["BASE"]
        self.assertEqual(base["_DWTIMEUNIT"], "us")
        self.assertGreater(int(base["_DWCACHETIME"]), 0)
        ahead, network, network_us, cache_us = (int(n) for n in ini["DAYS"][today.strftime("%Y%m%d")].split())
        self.assertEqual(ahead, int(base["_DWFROMCACHE"]))
        self.assertEqual(network, int(base["_DWTRANSIT"]))
        self.assertEqual((network_us, cache_us), (int(base["_DWNETTIME"]), int(base["_DWCACHETIME"])))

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
        # 8 ms for 3 * 2^32 bytes from the network: 2^32 bytes ahead would have taken 8/3 ms and took
        # 1 ms; 5/3 ms saved of 8 + 8/3 ms.
        self.assertEqual(time_gain, 15)
        self.assertIn("1,67 s ahorrados", text)
        self.assertIn("4295,0 MB de 17179,9 MB recibidos", text)
        self.assertEqual(proxy.stop(), 0)
        base = proxy.ini()["BASE"]
        self.assertEqual(int(base["_DWTRANSIT"]), 3 * g)
        self.assertEqual(int(base["_DWFROMCACHE"]), g)
        self.assertEqual(int(base["_DWNETTIME"]), 8000 * 1000)
        self.assertEqual(base["_DWTIMEUNIT"], "us")

    def test_the_chart_draws_the_kept_days_and_the_notes_say_what_holds(self):
        today = datetime.date.today()

        def key(days_back):
            return (today - datetime.timedelta(days=days_back)).strftime("%Y%m%d")

        home = os.path.join(self.workdir, "home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "TTAR.INI"), "w") as ini:
            ini.write("[BASE]\r\n_HTTPSCACHE = TRUE\r\n[DAYS]\r\n"
                      # 12 MB from the network, 3 MB ahead saving 3 s of 1 µs a byte, less 0 µs.
                      f"{key(1)} = 3000000 12000000 12000000 0\r\n"
                      f"{key(3)} = 800000 5000000 5000000 200000\r\n"
                      f"{key(5)} = 25x 2000000 2000000 0\r\n"  # a damaged number reads as 0
                      f"{key(20)} = 9 9 9 9\r\n")                # beyond the 14 days: dropped
        proxy = self.start_tarvello(home=home)
        _, text = figures(proxy)
        day = today - datetime.timedelta(days=1)
        self.assertIn(f"<title>{day.day}/{day.month}: 3,00 MB de la anticipación, 12,0 MB de la red, "
                      "3,00 s ahorrados</title>", text)
        damaged = today - datetime.timedelta(days=5)
        self.assertIn(f"<title>{damaged.day}/{damaged.month}: 0,00 MB de la anticipación, 2,00 MB de la red, ",
                      text)
        self.assertEqual(len(re.findall(r'<rect class="red" x="\d+"', text)), 14 + 1)  # the days and the legend
        self.assertIn(">20 MB</text>", text)
        self.assertIn(">5 s</text>", text)
        # Nothing fetched ahead yet; HTTPS pages are counted above when they go through the cache.
        self.assertIn("Todavía no hay páginas anticipadas sin ver", text)
        self.assertIn("Las páginas seguras (HTTPS) pasan por la caché y la anticipación", text)
        self.assertNotIn("No se pueden", text)

        folder = os.environ.get("TARVELLO_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.chromium(proxy.port).screenshot("http://tarvello/AHEAD?", os.path.join(folder, "ahead-chart.png"),
                                                 width=900, height=900)
        self.assertEqual(proxy.stop(), 0)
        kept = proxy.ini()["DAYS"]
        self.assertNotIn(key(20), kept)
        self.assertEqual(kept[key(5)], "0 2000000 2000000 0")
        self.assertEqual(kept[key(1)], "3000000 12000000 12000000 0")

    def test_with_https_off_the_note_says_tunnels_are_not_counted(self):
        proxy = self.start_tarvello()
        _, text = figures(proxy)
        self.assertIn("Conexiones seguras (HTTPS): 0 túneles", text)
        self.assertIn("No se pueden", text)
        self.assertIn("Todavía no hay cifras de estos días", text)
        self.assertNotIn("<svg", text)
