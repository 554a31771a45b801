"""Helpers for the whole-program tests: the proxy under test and the real peers around it.

Everything listens on loopback (the proxy on 127.0.0.1, origins on 127.0.0.2, upstream proxies
on 127.0.0.3) and every process started here is stopped at the end of the test that started it.
See tests/e2e/README.md.
"""

from .procs import Proc, ProcessError
from .ports import free_port, wait_listening
from .tarvello import Tarvello, HttpReply, proxy_request, read_ini
from .nginx import Nginx
from .upstream import Squid, Tinyproxy
from .origin import Origin, Reply, Request, echo, encode
from .chromium import Chromium
from .case import E2ETestCase, build_dir

__all__ = [
    "Proc", "ProcessError", "free_port", "wait_listening", "Tarvello", "HttpReply", "proxy_request",
    "read_ini", "Nginx", "Squid", "Tinyproxy", "Origin", "Reply", "Request", "echo", "encode", "Chromium",
    "E2ETestCase", "build_dir",
]
