"""Child processes that are always stopped: each runs in its own session (process group), its
output is captured line by line, and stop() ends the whole group (SIGTERM, then SIGKILL)."""

import os
import re
import signal
import subprocess
import threading
import time


class ProcessError(RuntimeError):
    pass


class Proc:
    def __init__(self, args, name=None, env=None, cwd=None, stdin=subprocess.DEVNULL, stderr=subprocess.STDOUT):
        """stderr: subprocess.STDOUT (merged into the captured lines), DEVNULL, or a file."""
        self.name = name or os.path.basename(args[0])
        self.args = list(args)
        self._lines = []
        self._cond = threading.Condition()
        self.popen = subprocess.Popen(
            self.args, env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
            stderr=stderr,
            start_new_session=True)
        self._reader = threading.Thread(target=self._read, name=f"{self.name}-output", daemon=True)
        self._reader.start()

    @property
    def pid(self):
        return self.popen.pid

    def _read(self):
        for raw in self.popen.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def lines(self):
        """Every output line so far (stdout and stderr, in arrival order)."""
        with self._cond:
            return list(self._lines)

    def output(self):
        return "\n".join(self.lines())

    def wait_for_line(self, pattern, timeout=10.0, start=0):
        """The first line at index >= start matching the regular expression; ProcessError when the
        process ends or the time runs out first."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self._lines):
                    if regex.search(self._lines[index]):
                        return self._lines[index]
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProcessError(f"{self.name}: no line matching {pattern!r} within {timeout} s; "
                                       f"output:\n{self.output_locked()}")
                if self.popen.poll() is not None and not self._reader.is_alive():
                    raise ProcessError(f"{self.name} ended ({self.popen.returncode}) before a line matching "
                                       f"{pattern!r}; output:\n{self.output_locked()}")
                self._cond.wait(min(left, 0.1))

    def output_locked(self):
        return "\n".join(self._lines[-200:])

    def running(self):
        return self.popen.poll() is None

    def send_signal(self, signum):
        if self.running():
            self.popen.send_signal(signum)

    def wait(self, timeout=10.0):
        """The exit status; ProcessError when still running after timeout."""
        try:
            code = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise ProcessError(f"{self.name} still running after {timeout} s") from None
        self._reader.join(2)
        return code

    def stop(self, signum=signal.SIGTERM, timeout=10.0):
        """Ends the process and everything it started; returns the main process's exit status."""
        if self.running():
            self.popen.send_signal(signum)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        self._kill_group()
        code = self.popen.wait()
        self._reader.join(2)
        return code

    def _kill_group(self):
        try:
            os.killpg(self.popen.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
