"""The real Firefox ESR launched by the desktop application: configured through its profile,
sent through the proxy, watched, and put back as it was when it is closed."""

import configparser
import glob
import os
import re
import shutil
import signal
import time
import unittest

from lib import E2ETestCase, Proc, Reply

FIREFOX = shutil.which("firefox-esr", path="/usr/bin:/bin")
PROXY_PREF = re.compile(r'^\s*user_pref\("network\.proxy\.[^"]*"')


def proxy_lines(path):
    """The network.proxy.* lines of a preference file, in order ([] when it does not exist)."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f if PROXY_PREF.match(line)]


def effective_proxy(profile):
    """{name: raw value} of the network.proxy.* preferences Firefox would start with: user.js
    over prefs.js (Firefox itself copies user.js values into prefs.js when it ends)."""
    values = {}
    for name in ("prefs.js", "user.js"):
        for line in proxy_lines(os.path.join(profile, name)):
            key, _, raw = line.partition('",')
            values[key.split('"', 1)[1]] = raw.strip().rstrip(");").strip()
    return values


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def lock_pid(profile):
    """The process named by a running Firefox's "lock" link, None when there is none."""
    try:
        target = os.readlink(os.path.join(profile, "lock"))
    except OSError:
        return None
    pid = int(target.rsplit("+", 1)[1])
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return None
    return pid


@unittest.skipIf(FIREFOX is None, "needs firefox-esr")
class FirefoxDesktopTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.user = os.path.join(self.workdir, "user")
        os.makedirs(self.user)
        self.browser_env = {
            "HOME": self.user,
            "PATH": "/usr/bin:/bin",
            "MOZ_HEADLESS": "1",
            "MOZ_CRASHREPORTER_DISABLE": "1",
        }

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(self.browser_env)
        env.update(extra)
        return env

    def make_profile(self):
        """Firefox's own first start on a fresh home: the profile and profiles.ini it makes."""
        first = Proc([FIREFOX, "about:blank"], name="firefox-first", env=self.env())
        self.addCleanup(first.stop)
        root = os.path.join(self.user, ".config", "mozilla", "firefox")
        profile = wait_for(lambda: next((os.path.dirname(p) for p in glob.glob(root + "/*/lock")), None), 15,
                           "the first Firefox start to lock its profile")
        first.stop(signal.SIGTERM, 10)
        wait_for(lambda: not os.path.lexists(os.path.join(profile, "lock")), 10, "the first Firefox to end")
        ini = configparser.ConfigParser()
        ini.read(os.path.join(root, "profiles.ini"))
        installs = [s for s in ini.sections() if s.startswith("Install")]
        self.assertTrue(installs, "Firefox wrote no default for its install")
        self.assertEqual(os.path.join(root, ini[installs[0]]["Default"]), profile)
        return profile

    def test_firefox_launched_through_the_proxy_and_restored_when_closed(self):
        origin = self.start_origin()
        page = b"<html><head><title>through</title></head><body>seen through the proxy</body></html>"
        origin.route("/start.html", Reply(200, page))
        profile = self.make_profile()
        self.addCleanup(lambda: lock_pid(profile) and os.kill(lock_pid(profile), signal.SIGKILL))
        # Headless Firefox opens no home page of its own: the "firefox-esr" on the test PATH is the
        # real one (exec keeps its process ID) started with the page's address after what
        # Tarvello passes.
        bin_dir = os.path.join(self.workdir, "bin")
        os.makedirs(bin_dir)
        firefox = os.path.join(bin_dir, "firefox-esr")
        with open(firefox, "w") as f:
            f.write(f'#!/bin/sh\nexec {FIREFOX} "$@" {origin.url("/start.html")}\n')
        os.chmod(firefox, 0o755)
        self.browser_env["PATH"] = bin_dir + ":/usr/bin:/bin"
        # The user's own settings: no first-run pages, and an HTTPS proxy of its own.
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write('user_pref("browser.aboutwelcome.enabled", false);\n'
                    'user_pref("datareporting.policy.dataSubmissionEnabled", false);\n'
                    'user_pref("network.proxy.ssl", "secure.example");\n'
                    'user_pref("network.proxy.ssl_port", 8443);\n')
        user_before = proxy_lines(os.path.join(profile, "user.js"))
        proxy_before = effective_proxy(profile)
        self.assertEqual(proxy_before["network.proxy.ssl"], '"secure.example"')

        proxy = self.start_tarvello(start=False, env=self.env(QT_QPA_PLATFORM="offscreen"))
        del proxy.env["TARVELLO_HEADLESS"]  # the desktop application, on the offscreen display
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\n_DONTPROMPT = TRUE\n_RUNBROWSER = 0\n_BROWSERPATH = {firefox}\n_SHOW = FALSE\n")
        proxy.start(timeout=10)

        # Firefox starts with our settings: its start page comes through the proxy.
        requests = origin.wait_for_requests(1, timeout=15)
        request = requests[0]
        self.assertEqual(request.path, "/start.html")
        # Relayed by the proxy: its own connection field closes the head (Firefox's stands amid its
        # others).
        self.assertEqual(request.headers[-1], ("Connection", "keep-alive"), "not relayed by the proxy")
        self.assertIn("Firefox", request.header("User-Agent", ""))
        self.assertIn('user_pref("network.proxy.http", "localhost");', proxy_lines(os.path.join(profile, "user.js")))
        pid = wait_for(lambda: lock_pid(profile), 10, "Firefox to hold its profile")
        self.assertTrue(proxy.proc.running())

        # The user closes Firefox: the application ends by itself and puts the settings back.
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(proxy.proc.wait(timeout=15), 0, proxy.proc.output())
        self.assertEqual(proxy_lines(os.path.join(profile, "user.js")), user_before)
        self.assertEqual(effective_proxy(profile), proxy_before)
        self.assertEqual(proxy.ini()["BASE"].get("_CLOSEOK"), "TRUE")


if __name__ == "__main__":
    unittest.main()
