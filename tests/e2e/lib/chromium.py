"""Headless Chromium pointed at the proxy under test.

Loopback origins go through the proxy too (Chromium bypasses the proxy for loopback unless told
otherwise), and every host name resolves to nothing except the test hosts, so that the browser's
own background requests cannot leave the machine even outside a private namespace."""

import os
import shutil
import subprocess

from .procs import Proc, ProcessError

TEST_HOSTS = ("127.0.0.2", "127.0.0.3")


class Chromium:
    def __init__(self, workdir, proxy_port, hosts=TEST_HOSTS, extra_args=()):
        self.workdir = workdir
        self.proxy_port = proxy_port
        self.hosts = tuple(hosts)
        self.extra_args = list(extra_args)
        self.binary = shutil.which("chromium") or "/usr/bin/chromium"
        self.runs = 0
        self._procs = []

    def args(self, user_data_dir):
        # The proxy's own address must be excluded too: the rules apply to address literals.
        excluded = ("127.0.0.1",) + self.hosts
        rules = ", ".join(["MAP * ~NOTFOUND"] + [f"EXCLUDE {host}" for host in excluded])
        args = [
            self.binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", f"--user-data-dir={user_data_dir}",
            f"--proxy-server=http=127.0.0.1:{self.proxy_port}", "--proxy-bypass-list=<-loopback>",
            f"--host-resolver-rules={rules}",
        ]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args + self.extra_args

    def run(self, url, mode_args, timeout=60.0):
        """Runs one browser on url with a fresh profile; returns (exit status, standard output).
        The browser and all its helper processes are gone when this returns."""
        self.runs += 1
        profile = os.path.join(self.workdir, f"chromium-profile-{self.runs}")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(self.workdir, f"chromium-{self.runs}.stderr"), "wb") as errors:
            proc = Proc(self.args(profile) + list(mode_args) + [url], name="chromium", stderr=errors)
            self._procs.append(proc)
            try:
                code = proc.wait(timeout)
            except ProcessError:
                proc.stop()
                raise
            finally:
                proc.stop()
        return code, proc.output()

    def dump_dom(self, url, timeout=60.0):
        """The page's DOM after it has loaded (--dump-dom)."""
        code, out = self.run(url, ["--dump-dom"], timeout)
        if code != 0:
            raise ProcessError(f"chromium --dump-dom {url} ended with {code}; stderr in {self.workdir}")
        return out

    def screenshot(self, url, path, width=1024, height=768, timeout=60.0):
        code, _ = self.run(url, [f"--screenshot={path}", f"--window-size={width},{height}"], timeout)
        if code != 0 or not os.path.exists(path):
            raise ProcessError(f"chromium --screenshot {url} ended with {code}")
        return path

    def stop(self):
        for proc in self._procs:
            proc.stop()
