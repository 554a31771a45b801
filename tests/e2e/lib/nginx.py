"""nginx as an origin: a generated configuration (no system configuration is read), its own
docroot, pid, temp and log files in a private folder, listening on 127.0.0.2 by default."""

import json
import os
import shutil

from .ports import free_port, wait_listening
from .procs import Proc

MIME_TYPES = {
    "text/html": "html htm", "text/plain": "txt", "text/css": "css", "application/javascript": "js",
    "image/png": "png", "image/gif": "gif", "image/jpeg": "jpg jpeg", "application/json": "json",
}

# One JSON object per request, so tests can check what reached the origin.
LOG_FORMAT = ('\'{"request":"$request","status":$status,"bytes":$body_bytes_sent,'
              '"host":"$http_host","connection":"$http_connection","proxy_connection":"$http_proxy_connection",'
              '"keep_alive":"$http_keep_alive","user_agent":"$http_user_agent","accept":"$http_accept",'
              '"range":"$http_range","via":"$http_via","conn":$connection,"tls_reused":"$ssl_session_reused"}\'')


class Nginx:
    def __init__(self, workdir, host="127.0.0.2", port=None, keepalive_timeout=65, extra_server="",
                 extra_http=""):
        self.dir = os.path.join(workdir, f"nginx-{host}")
        self.docroot = os.path.join(self.dir, "docroot")
        os.makedirs(self.docroot, exist_ok=True)
        self.host = host
        self.port = port or free_port(host)
        self.keepalive_timeout = keepalive_timeout
        self.extra_server = extra_server
        self.extra_http = extra_http
        self.proc = None

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def write(self, relative, content):
        """Puts a file (bytes or text) under the docroot; returns its full path."""
        path = os.path.join(self.docroot, relative.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def write_sized(self, relative, size, seed=0):
        """A file of size bytes of varied content, written in blocks (fit for large files)."""
        path = os.path.join(self.docroot, relative.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        block = bytes((i * 131 + seed) & 0xFF for i in range(1 << 16))
        with open(path, "wb") as f:
            left = size
            while left > 0:
                piece = block[:min(left, len(block))]
                f.write(piece)
                left -= len(piece)
        return path

    def _config(self):
        types = "\n".join(f"        {mime} {exts};" for mime, exts in MIME_TYPES.items())
        temp = {name: os.path.join(self.dir, name) for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        for path in temp.values():
            os.makedirs(path, exist_ok=True)
        user = "user root root;" if os.geteuid() == 0 else ""
        return f"""
{user}
daemon off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    types {{
{types}
    }}
    default_type application/octet-stream;
    log_format e2e escape=json {LOG_FORMAT};
    access_log {self.dir}/access.log e2e;
    client_body_temp_path {temp['body']};
    proxy_temp_path {temp['proxy']};
    fastcgi_temp_path {temp['fastcgi']};
    uwsgi_temp_path {temp['uwsgi']};
    scgi_temp_path {temp['scgi']};
    sendfile on;
    keepalive_timeout {self.keepalive_timeout};
    {self.extra_http}
    server {{
        listen {self.host}:{self.port};
        server_name e2e;
        root {self.docroot};
        {self.extra_server}
    }}
}}
"""

    def start(self, timeout=10.0):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        self.proc = Proc([binary, "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "error.log")],
                         name="nginx")
        wait_listening(self.host, self.port, timeout, self.proc)
        return self

    def access_log(self):
        """Every request nginx has logged so far, as dicts (see LOG_FORMAT)."""
        try:
            with open(os.path.join(self.dir, "access.log"), "rb") as f:
                return [json.loads(line) for line in f.read().decode("utf-8", "replace").splitlines() if line]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc is not None:
            self.proc.stop()
