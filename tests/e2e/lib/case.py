"""E2ETestCase: a unittest base class whose helpers start the proxy and its peers in a fresh
working folder and stop every one of them when the test ends, failed or not."""

import os
import shutil
import sys
import tempfile
import unittest

from .chromium import Chromium
from .nginx import Nginx
from .origin import Origin
from .tarvello import Tarvello
from .upstream import Squid, Tinyproxy

HERE = os.path.dirname(os.path.abspath(__file__))


def build_dir():
    """The build folder holding the tarvello binary: TARVELLO_BUILD_DIR, else <repo>/build."""
    return os.environ.get("TARVELLO_BUILD_DIR") or os.path.normpath(os.path.join(HERE, "..", "..", "..", "build"))


class E2ETestCase(unittest.TestCase):
    """self.workdir is a new folder per test (kept when TARVELLO_E2E_KEEP=1). On a failure the
    proxy's log is printed, so the reason is in the test output."""

    def setUp(self):
        super().setUp()
        self.workdir = tempfile.mkdtemp(prefix="tarvello-e2e-")
        # Peers drop root privileges and must still reach their own folders inside.
        os.chmod(self.workdir, 0o755)
        if os.environ.get("TARVELLO_E2E_KEEP") != "1":
            self.addCleanup(shutil.rmtree, self.workdir, True)
        self._proxies = []

    def _on_failure_dump(self):
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not getattr(outcome, "success", True)
        if failed or os.environ.get("TARVELLO_E2E_VERBOSE") == "1":
            for proxy in self._proxies:
                if proxy.proc is not None:
                    sys.stderr.write(f"\n--- tarvello log ({proxy.port}) ---\n{proxy.proc.output()}\n---\n")

    def start_tarvello(self, start=True, **kwargs):
        """The proxy on a free port (or port=...), headless, with a fresh TARVELLO_HOME under workdir
        unless home=... is given. Stopped with SIGTERM at the end unless the test stopped it."""
        proxy = Tarvello(build_dir(), self.workdir, **kwargs)
        self._proxies.append(proxy)
        self.addCleanup(proxy.stop)
        if len(self._proxies) == 1:
            self.addCleanup(self._on_failure_dump)
        return proxy.start() if start else proxy

    def start_nginx(self, **kwargs):
        server = Nginx(self.workdir, **kwargs)
        self.addCleanup(server.stop)
        return server.start()

    def start_origin(self, **kwargs):
        origin = Origin(**kwargs)
        self.addCleanup(origin.stop)
        return origin.start()

    def start_squid(self, **kwargs):
        proxy = Squid(self.workdir, **kwargs)
        self.addCleanup(proxy.stop)
        return proxy.start()

    def start_tinyproxy(self, **kwargs):
        proxy = Tinyproxy(self.workdir, **kwargs)
        self.addCleanup(proxy.stop)
        return proxy.start()

    def chromium(self, proxy_port, **kwargs):
        browser = Chromium(self.workdir, proxy_port, **kwargs)
        self.addCleanup(browser.stop)
        return browser
