"""Slow and silent browser connections must not hold the proxy's connection slots: a connection
that has sent nothing, or has not completed its header, when the idle limit passes is closed
("_IDLETIMEOUT" seconds in "BASE", 60 by default); when every slot is taken, connections that
have not completed a header for a few seconds give way to new ones; and a well-behaved client is
served within a few seconds while hundreds of slow ones are open."""

import os
import select
import socket
import threading
import time
import unittest

from lib import E2ETestCase
from test_hostile_lib import ScriptOrigin, alive, exchange, fd_count, send_ok, wait_fds_at_most, well_behaved_get

# A newcomer behind 500 slow connections waits for the slots ahead of it to be given up: 64 slots
# every 2 s (a slower give-way would fail real slow browsers, whose header may take 1.5 s), while
# the kernel's queue holds it in no strict order. Measured 2-6 s; a few seconds, with a margin.
SERVED_WITHIN = 8.0


class IdleLimit(E2ETestCase):
    def _proxy(self, idle=None):
        home = os.path.join(self.workdir, f"home-{idle}")
        os.makedirs(home, exist_ok=True)
        if idle is not None:
            with open(os.path.join(home, "TTAR.INI"), "w") as f:
                f.write(f"[BASE]\n_IDLETIMEOUT={idle}\n")
        return self.start_tarvello(home=home)

    def test_default_limit_is_sixty_seconds_and_written_to_the_settings(self):
        proxy = self._proxy()
        self.assertEqual(proxy.ini()["BASE"].get("_IDLETIMEOUT"), "60")
        # Not closed early: after 5 s a silent connection is still open by default.
        out = exchange(proxy.port, [], bound=5)
        self.assertFalse(out.ended_by_peer, out)

    def test_silent_and_unfinished_connections_close_at_the_limit_but_a_slow_reply_does_not(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/ok", send_ok)

        def slow_reply(conn, head):
            # Eight seconds of a reply trickling in: longer than the limit, yet the header was
            # complete, so the connection is the browser's to keep.
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")
            for _ in range(8):
                time.sleep(1)
                conn.sendall(b"s")

        origin.route("/slow", slow_reply)
        proxy = self._proxy(idle=3)
        well_behaved_get(proxy.port, origin.url("/ok"))
        fds = fd_count(proxy.proc.pid)
        results = {}

        def run(name, *args, **kwargs):
            results[name] = exchange(proxy.port, *args, **kwargs)

        head = f"GET {origin.url('/ok')} HTTP/1.0\r\nUser-Agent: trickle\r\n".encode()
        jobs = {
            "silent": ([],),
            "half header": ([head[:20]],),
            # A byte a second keeps arriving, but the header never completes in time.
            "trickle": ([bytes([b]) for b in head],),
            "slow reply": ([f"GET {origin.url('/slow')} HTTP/1.0\r\n\r\n".encode()],),
        }
        threads = [threading.Thread(target=run, args=(name,) + args, kwargs={"delay": 1.0, "bound": 12})
                   for name, args in jobs.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join(20)
        for name in ("silent", "half header", "trickle"):
            with self.subTest(connection=name):
                out = results[name]
                self.assertTrue(out.ended_by_peer, out)
                self.assertTrue(2.5 <= out.elapsed <= 7, out)
                self.assertTrue(out.raw == b"" or out.raw.startswith(b"HTTP/1.0 408"), out)
        with self.subTest(connection="slow reply"):
            out = results["slow reply"]
            self.assertTrue(out.closed and out.raw.endswith(b"s" * 8), out)
        self.assertLessEqual(wait_fds_at_most(proxy.proc.pid, fds), fds)


class Slots(E2ETestCase):
    def _open_slow(self, port, count, first=b"GET http://127.0.0.2/ HTTP/1.0\r\n"):
        """Up to count connections that send the start of a header and then nothing more. The
        connects do not wait for each other: a proxy that stops accepting leaves some of them
        pending in the kernel, which is what a slow-client attack does too. Returns how many got
        through within a few seconds."""
        socks = []
        self.addCleanup(lambda: [s.close() for s in socks])
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            socks.append(s)
        pending = set(socks)
        deadline = time.monotonic() + 4
        while pending and time.monotonic() < deadline:
            _, ready, _ = select.select([], list(pending)[:1000], [], 0.2)
            for s in ready:
                pending.discard(s)
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    try:
                        s.send(first)
                    except OSError:
                        pass
        self._slow = socks
        return count - len(pending)

    def _served(self, port, url):
        began = time.monotonic()
        out = well_behaved_get(port, url, bound=SERVED_WITHIN + 5)
        return out, time.monotonic() - began

    def test_when_every_slot_is_taken_unfinished_headers_give_way(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/ok", send_ok)
        proxy = self.start_tarvello()
        connected = self._open_slow(proxy.port, 64)
        # Long enough for the unfinished headers to count as stale, well below the idle limit.
        time.sleep(4)
        out, took = self._served(proxy.port, origin.url("/ok"))
        self.assertTrue(out.status == 200 and out.closed, out)
        self.assertLess(took, SERVED_WITHIN, out)
        self.assertTrue(alive(proxy.proc.pid))
        self.assertEqual(connected, 64)

    def test_a_well_behaved_client_is_served_while_500_slow_connections_are_open(self):
        origin = ScriptOrigin()
        self.addCleanup(origin.stop)
        origin.route("/ok", send_ok)
        proxy = self.start_tarvello()
        well_behaved_get(proxy.port, origin.url("/ok"))
        fds = fd_count(proxy.proc.pid)
        connected = self._open_slow(proxy.port, 500)
        time.sleep(2)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                out, took = self._served(proxy.port, origin.url("/ok"))
                self.assertTrue(out.status == 200 and out.closed, out)
                self.assertLess(took, SERVED_WITHIN, f"{out}; {connected} of 500 slow connections got through")
        for s in self._slow:
            s.close()
        self.assertLessEqual(wait_fds_at_most(proxy.proc.pid, fds, 10), fds)


if __name__ == "__main__":
    unittest.main()
