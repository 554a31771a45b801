"""The look-ahead through the whole program: the links of a page the browser saw are fetched ahead
while the browser is idle, the next click is served from the cache, and links that would act for
the user or reach the user's own machine or network are never fetched."""

import re
import subprocess
import time

from lib import E2ETestCase, Reply
from test_pages import bind_private_hosts

# Addresses added to loopback inside the test's private network namespace: one that counts as a
# public site, and one of a private network.
PUBLIC_HOST = "198.51.100.7"
PRIVATE_HOST = "10.0.0.1"


def add_loopback_address(address):
    out = subprocess.run(["ip", "addr", "add", f"{address}/32", "dev", "lo"], capture_output=True, text=True)
    if out.returncode != 0 and "File exists" not in out.stderr and "already assigned" not in out.stderr:
        raise RuntimeError(f"cannot add {address} to loopback: {out.stderr.strip()}")


def page(title, links):
    anchors = "".join(f'<p><a href="{link}">{link}</a></p>' for link in links)
    return f"<html><head><title>{title}</title></head><body><h1>{title}</h1>{anchors}</body></html>"


def paths_asked(origin):
    return [request.path for request in origin.requests]


class LookAheadTest(E2ETestCase):
    def wait_for_paths(self, origin, paths, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(path in paths_asked(origin) for path in paths):
                return
            time.sleep(0.1)
        self.fail(f"the origin was never asked for all of {paths}; it saw {paths_asked(origin)}")

    def test_links_of_a_page_are_fetched_ahead_and_the_next_click_comes_from_the_cache(self):
        origin = self.start_origin()
        links = ["/docs/b.html", "/docs/c.html", "/docs/d.html"]
        origin.route("/docs/a.html", Reply(body=page("A", links), delay=0.3))
        for link in links:
            origin.route(link, Reply(body=page(link, ["/docs/a.html"]), delay=0.3))
        proxy = self.start_tarvello()
        browser = self.chromium(proxy.port)
        dom = browser.dump_dom(origin.url("/docs/a.html"))
        self.assertIn("<h1>A</h1>", dom)
        self.wait_for_paths(origin, links)
        time.sleep(2)
        for link in links:
            self.assertEqual(paths_asked(origin).count(link), 1, link)
        ahead = [r for r in origin.requests if r.path in links]
        self.assertTrue(all(r.header("Sec-Purpose") == "prefetch" for r in ahead))
        proxy.wait_for_log("^" + re.escape(f"Sneak: <{origin.url('/docs/b.html')}>, HTTP 200, "))

        dom = browser.dump_dom(origin.url("/docs/c.html"))
        self.assertIn("<h1>/docs/c.html</h1>", dom)
        self.assertEqual(paths_asked(origin).count("/docs/c.html"), 1)
        proxy.wait_for_log("^" + re.escape(f"Serving {origin.url('/docs/c.html')} from cache ("))
        self.assertEqual(proxy.stop(), 0)
        counters = proxy.ini()["BASE"]
        self.assertGreaterEqual(int(counters["_DWURLFROMCACHE"]), 1)
        self.assertGreater(int(counters["_DWFROMCACHE"]), 0)

    def test_actions_own_machine_private_network_and_control_hosts_are_never_fetched_ahead(self):
        add_loopback_address(PUBLIC_HOST)
        add_loopback_address(PRIVATE_HOST)
        site = self.start_origin(host=PUBLIC_HOST)
        local = self.start_origin(host="127.0.0.2")
        private = self.start_origin(host=PRIVATE_HOST)
        proxy = self.start_tarvello()
        forbidden = [
            "/logout.html", "/account/delete.html", "/Sign-Out/index.html",
            local.url("/local.html"), private.url("/private.html"),
            f"http://127.0.0.1:{proxy.port}/own.html", f"http://2130706433:{local.port}/spelt.html",
            "http://tarvello/index.htm", "http://localhost/x.html",
        ]
        site.route("/start.html", Reply(body=page("Start", forbidden + ["/next.html"])))
        site.route("/next.html", Reply(body=page("Next", [])))
        reply = proxy.get(site.url("/start.html"), headers=[("Cookie", "session=abc")])
        self.assertEqual(reply.status, 200)
        self.wait_for_paths(site, ["/next.html"])
        ahead = site.requests[-1]
        self.assertEqual(ahead.header("Sec-Purpose"), "prefetch")
        self.assertEqual(ahead.header("Host"), f"{PUBLIC_HOST}:{site.port}")
        time.sleep(2.5)
        self.assertEqual(paths_asked(site), ["/start.html", "/next.html"])
        self.assertEqual(local.requests, [])
        self.assertEqual(private.requests, [])
        sneaks = [line for line in proxy.log_lines() if line.startswith("Sneak: ")]
        self.assertEqual(len(sneaks), 1, sneaks)
        # Nothing came back in through the proxy's own door but the one request above (the
        # harness's readiness probe completes with no address).
        self.assertEqual([line for line in proxy.log_lines() if line.startswith("Completed ") and
                          not line.startswith("Completed , ")],
                         [line for line in proxy.log_lines()
                          if line.startswith(f"Completed {site.url('/start.html')}, socket ")])

    def test_through_an_upstream_proxy_names_are_judged_by_where_they_lead(self):
        add_loopback_address(PUBLIC_HOST)
        unmount = bind_private_hosts(self.workdir, [(PUBLIC_HOST, "www.publico.test"),
                                                    ("127.0.0.1", "selfloop.test")])
        if unmount is None:
            self.skipTest("cannot mount a private /etc/hosts")
        self.addCleanup(unmount)
        site = self.start_origin(host=PUBLIC_HOST)
        own_machine = self.start_origin(host="127.0.0.1")
        loop_link = f"http://selfloop.test:{own_machine.port}/cups.html"
        base = f"http://www.publico.test:{site.port}"
        site.route("/start.html", Reply(body=page("Start", [loop_link, "http://nowhere.test/x.html",
                                                           "/next.html"])))
        site.route("/next.html", Reply(body=page("Next", [])))
        own_machine.route("/cups.html", Reply(body=page("Printer", [])))
        upstream = self.start_tinyproxy()
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\r\n_USEPROXY = TRUE\r\n_PROXYNAME = {upstream.host}\r\n"
                    f"_PROXYPORT = {upstream.port}\r\n")
        proxy.start()
        self.assertEqual(proxy.get(base + "/start.html").status, 200)
        # The public link is fetched ahead through the upstream proxy; the name that leads into
        # this machine and the one that leads nowhere are not.
        self.wait_for_paths(site, ["/next.html"])
        time.sleep(2.5)
        self.assertEqual(paths_asked(site), ["/start.html", "/next.html"])
        self.assertEqual(own_machine.requests, [])
        self.assertNotIn("nowhere.test", "\n".join(upstream.log()))
        # The browser itself may still go there.
        self.assertEqual(proxy.get(loop_link).status, 200)
        self.assertEqual(paths_asked(own_machine), ["/cups.html"])

    def test_a_private_page_may_look_ahead_within_its_network(self):
        add_loopback_address(PRIVATE_HOST)
        intranet = self.start_origin(host=PRIVATE_HOST)
        intranet.route("/home.html", Reply(body=page("Home", ["/team.html", "/logout.html"])))
        intranet.route("/team.html", Reply(body=page("Team", [])))
        proxy = self.start_tarvello()
        proxy.get(intranet.url("/home.html"))
        self.wait_for_paths(intranet, ["/team.html"])
        time.sleep(1.5)
        self.assertNotIn("/logout.html", paths_asked(intranet))

    def test_a_browser_connection_cancels_the_running_look_ahead(self):
        origin = self.start_origin()
        origin.route("/p.html", Reply(body=page("P", ["/slow.html"])))
        # The page fetched ahead arrives slowly: the browser comes back while it is on its way.
        origin.route("/slow.html", Reply(body=page("Slow", []) + " " * 60000, chunk_size=2000, chunk_delay=0.1))
        origin.route("/other.html", Reply(body=page("Other", [])))
        proxy = self.start_tarvello()
        proxy.get(origin.url("/p.html"))
        self.wait_for_paths(origin, ["/slow.html"])
        time.sleep(0.5)
        proxy.get(origin.url("/other.html"))
        # Cancelled, its part kept: the next idle second resumes it with a byte range.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and paths_asked(origin).count("/slow.html") < 2:
            time.sleep(0.1)
        resumed = [r for r in origin.requests if r.path == "/slow.html"]
        self.assertGreaterEqual(len(resumed), 2)
        self.assertRegex(resumed[1].header("Range") or "", r"^bytes=\d+-$")
