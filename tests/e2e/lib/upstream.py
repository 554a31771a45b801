"""Real upstream proxies on 127.0.0.3 with generated configurations, run in the foreground with
their pid, log and cache files in a private folder. Both accept clients from 127.0.0.0/8 only."""

import os
import shutil

from .ports import free_port, wait_listening
from .procs import Proc


def _open_dir(path):
    # The proxies drop root privileges to their own users, who must still write their logs here.
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o777)
    return path


class Squid:
    def __init__(self, workdir, host="127.0.0.3", port=None):
        self.host = host
        self.port = port or free_port(host)
        self.dir = _open_dir(os.path.join(workdir, f"squid-{host}"))
        self.proc = None

    @property
    def address(self):
        return f"{self.host}:{self.port}"

    def _config(self):
        d = self.dir
        return f"""
http_port {self.host}:{self.port}
acl loopback src 127.0.0.0/8
http_access allow loopback
http_access deny all
pid_filename {d}/squid.pid
cache_log {d}/cache.log
access_log stdio:{d}/access.log
cache_store_log none
logfile_rotate 0
coredump_dir {d}
cache deny all
cache_mem 8 MB
shutdown_lifetime 0 seconds
visible_hostname e2e-squid
pinger_enable off
netdb_filename none
forwarded_for delete
via off
dns_timeout 5 seconds
connect_timeout 10 seconds
"""

    def start(self, timeout=20.0):
        binary = shutil.which("squid") or "/usr/sbin/squid"
        conf = os.path.join(self.dir, "squid.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        self.proc = Proc([binary, "-N", "-d", "1", "-f", conf], name="squid")
        wait_listening(self.host, self.port, timeout, self.proc)
        return self

    def access_log(self):
        """Squid's access log lines so far (method and URL are fields 6 and 7)."""
        try:
            with open(os.path.join(self.dir, "access.log"), "rb") as f:
                return f.read().decode("latin-1").splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc is not None:
            self.proc.stop()


class Tinyproxy:
    def __init__(self, workdir, host="127.0.0.3", port=None):
        self.host = host
        self.port = port or free_port(host)
        self.dir = _open_dir(os.path.join(workdir, f"tinyproxy-{host}-{self.port}"))
        self.proc = None

    @property
    def address(self):
        return f"{self.host}:{self.port}"

    def _config(self):
        d = self.dir
        user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
        return f"""{user}Port {self.port}
Listen {self.host}
Timeout 60
MaxClients 100
PidFile "{d}/tinyproxy.pid"
LogFile "{d}/tinyproxy.log"
LogLevel Info
Allow 127.0.0.0/8
DisableViaHeader Yes
"""

    def start(self, timeout=10.0):
        binary = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        self.proc = Proc([binary, "-d", "-c", conf], name="tinyproxy")
        wait_listening(self.host, self.port, timeout, self.proc)
        return self

    def log(self):
        try:
            with open(os.path.join(self.dir, "tinyproxy.log"), "rb") as f:
                return f.read().decode("latin-1").splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc is not None:
            self.proc.stop()
