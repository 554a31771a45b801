"""HTTPS pages in the real browsers the desktop application configures with "_HTTPSCACHE" on:
the user's authority goes into the browser's own NSS database before it starts, HTTPS goes
through the proxy, pages load with no certificate error, a linked page fetched ahead is served
from the cache, and when the browser ends the application takes exactly that entry out again.
TARVELLO_E2E_SHOTS=DIR keeps the pictures taken here (the configuration part, the 502 page)."""

import os
import re
import shutil
import subprocess
import unittest

from lib import E2ETestCase
from test_https_cache import ORIGIN, TestAuthority, tls_server

CHROMIUM = shutil.which("chromium", path="/usr/bin:/bin")
FIREFOX = shutil.which("firefox-esr", path="/usr/bin:/bin")
CERTUTIL = shutil.which("certutil", path="/usr/bin:/bin")
NICKNAME = "Tarvello local authority"

PAGE = ('<html><head><title>first</title></head><body><p>first secure page</p>'
        f'<a href="https://{ORIGIN}/next.html">next</a></body></html>')
NEXT = "<html><head><title>next</title></head><body><p>the page linked from the first</p></body></html>"


def store_listing(directory):
    """certutil's listing of the NSS database in directory ("" when there is none)."""
    result = subprocess.run([CERTUTIL, "-L", "-d", f"sql:{directory}"], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


@unittest.skipIf(CERTUTIL is None, "needs certutil (libnss3-tools)")
class HttpsBrowsersTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.authority = TestAuthority(self.workdir)
        self.user = os.path.join(self.workdir, "user")
        self.bin = os.path.join(self.workdir, "bin")
        self.out = os.path.join(self.workdir, "out")
        self.root = os.path.join(self.workdir, "tls-root")
        for folder in (self.user, self.bin, self.out, self.root):
            os.makedirs(folder)
        for name, text in (("page.html", PAGE), ("next.html", NEXT)):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        stranger = TestAuthority(self.workdir, "stranger")
        self.nginx = self.start_nginx(extra_http=tls_server(443, *self.authority.leaf("good"), self.root) +
                                      tls_server(8443, *stranger.leaf("unknown"), self.root))

    def wrapper(self, name, body):
        """bin/NAME: what Tarvello launches as the browser; body runs the real one."""
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def run_desktop(self, browser, timeout=120):
        """The desktop application on the offscreen display, launching browser with "_HTTPSCACHE"
        on and the origins' test authority as the system's store; returns it once it has ended
        (it ends with the browser)."""
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": self.user, "PATH": f"{self.bin}:/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen",
                    "SSL_CERT_FILE": self.authority.path, "MOZ_HEADLESS": "1", "MOZ_CRASHREPORTER_DISABLE": "1"})
        proxy = self.start_tarvello(start=False, env=env)
        del proxy.env["TARVELLO_HEADLESS"]
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\n_DONTPROMPT = TRUE\n_RUNBROWSER = 0\n_BROWSERPATH = {browser}\n_SHOW = FALSE\n"
                    "_HTTPSCACHE = TRUE\n_TUNNELPORTS = 443, 8443\n")
        proxy.start(timeout=20)
        self.assertEqual(proxy.proc.wait(timeout=timeout), 0, proxy.proc.output())
        return proxy

    def read(self, name):
        path = os.path.join(self.out, name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def origin_requests(self, name):
        return [e for e in self.nginx.access_log() if e["request"].startswith(f"GET /{name} ")]

    def check_pages_and_look_ahead(self):
        # Both pages came over verified TLS, each from the origin once, and the linked one before
        # the browser asked for it: the second click was answered from the look-ahead's copy.
        self.assertEqual(len(self.origin_requests("page.html")), 1, self.nginx.access_log())
        self.assertEqual(self.origin_requests("page.html")[0]["status"], 200)
        self.assertEqual(len(self.origin_requests("next.html")), 1, self.nginx.access_log())
        before_click = self.read("log-before-click")
        self.assertIn('"GET /next.html HTTP/1.1"', before_click)

    def keep_shot(self, path):
        folder = os.environ.get("TARVELLO_E2E_SHOTS")
        if folder and os.path.exists(path):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(path, folder)

    @unittest.skipIf(CHROMIUM is None, "needs chromium")
    def test_chromium_trusts_the_authority_while_tarvello_runs(self):
        store = os.path.join(self.user, ".pki", "nssdb")
        rules = f"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE {ORIGIN}"
        shots = {name: os.path.join(self.out, name) for name in ("https-502.png", "https-config.png")}
        # Headless runs one after the other, as clicks of one user: the first page, a pause in
        # which the look-ahead runs, the linked page, the 502 page of an untrusted origin, and
        # the configuration page.
        browser = self.wrapper("chromium", f"""
printf '%s\\n' "$@" > {self.out}/args
certutil -L -d sql:$HOME/.pki/nssdb > {self.out}/store-at-start 2>&1
run() {{ {CHROMIUM} --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \\
  --disable-component-update --disable-sync --disable-dev-shm-usage '--host-resolver-rules={rules}' "$@" \\
  2>> {self.out}/stderr; }}
run "$@" --dump-dom https://{ORIGIN}/page.html > {self.out}/page.dom
sleep 4
cp {self.nginx.dir}/access.log {self.out}/log-before-click
run "$@" --dump-dom https://{ORIGIN}/next.html > {self.out}/next.dom
run "$@" --screenshot={shots["https-502.png"]} --window-size=1024,768 https://{ORIGIN}:8443/page.html
run "$@" --screenshot={shots["https-config.png"]} --window-size=1024,1600 'http://tarvello/CONFIG?PART=8#https'
""")
        proxy = self.run_desktop(browser)
        args = self.read("args").splitlines()
        self.assertIn(f"--proxy-server=http=127.0.0.1:{proxy.port};https=127.0.0.1:{proxy.port}", args)
        self.assertRegex(self.read("store-at-start"), re.escape(NICKNAME) + r"\s+C,,")
        self.assertIn("first secure page", self.read("page.dom"), self.read("stderr")[-3000:])
        self.assertIn("the page linked from the first", self.read("next.dom"))
        self.check_pages_and_look_ahead()
        for path in shots.values():
            self.assertTrue(os.path.getsize(path) > 0, path)
            self.keep_shot(path)
        # The application ended with the browser and took its entry out again.
        self.assertTrue(os.path.exists(os.path.join(store, "cert9.db")))
        self.assertNotIn(NICKNAME, store_listing(store))

    @unittest.skipIf(FIREFOX is None, "needs firefox-esr")
    def test_firefox_trusts_the_authority_in_its_profile_while_tarvello_runs(self):
        # A fresh home: Tarvello has Firefox make its profile, then fills that profile's
        # database. Firefox loads each page and ends ("--screenshot" in headless mode).
        browser = self.wrapper("firefox-esr", f"""
[ "$2" = -CreateProfile ] && exec {FIREFOX} "$@"
printf '%s\\n' "$@" > {self.out}/args
profile=$2
certutil -L -d sql:$profile > {self.out}/store-at-start 2>&1
{FIREFOX} "$@" --headless --screenshot {self.out}/firefox-page.png https://{ORIGIN}/page.html > {self.out}/stdout 2>&1
sleep 4
cp {self.nginx.dir}/access.log {self.out}/log-before-click
{FIREFOX} "$@" --headless --screenshot {self.out}/firefox-next.png https://{ORIGIN}/next.html >> {self.out}/stdout 2>&1
""")
        proxy = self.run_desktop(browser, timeout=180)
        args = self.read("args").splitlines()
        self.assertEqual(args[0], "--profile", args)
        profile = args[1]
        self.assertRegex(self.read("store-at-start"), re.escape(NICKNAME) + r"\s+C,,")
        for name in ("firefox-page.png", "firefox-next.png"):
            self.assertTrue(os.path.getsize(os.path.join(self.out, name)) > 0, self.read("stdout")[-3000:])
            self.keep_shot(os.path.join(self.out, name))
        self.check_pages_and_look_ahead()
        # A certificate error would have stopped Firefox before its request reached the origin.
        self.assertNotIn(NICKNAME, store_listing(profile))
        with open(os.path.join(profile, "prefs.js")) as f:
            self.assertNotIn('"network.proxy.ssl", "localhost"', f.read())


if __name__ == "__main__":
    unittest.main()
