"""Free ports and waiting for listeners."""

import socket
import time


def free_port(host="127.0.0.1"):
    """A port that is free on host right now (the kernel's pick)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_listening(host, port, timeout=10.0, proc=None):
    """Waits until a TCP connect to host:port succeeds. Raises TimeoutError, or the process's
    own error when proc ends first."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection((host, port), timeout=1.0):
                return
        except OSError:
            pass
        if proc is not None and not proc.running():
            raise RuntimeError(f"{proc.name} ended ({proc.popen.returncode}) before listening on "
                               f"{host}:{port}; output:\n{proc.output()}")
        if time.monotonic() > deadline:
            detail = f"; output:\n{proc.output()}" if proc is not None else ""
            raise TimeoutError(f"nothing listens on {host}:{port} after {timeout} s{detail}")
        time.sleep(0.02)
