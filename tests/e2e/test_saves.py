"""What the proxy learns reaches the disk while it runs: a process killed without warning (kill -9,
a power cut, a desktop session ended at logout) a few seconds after a page was read still has that
page's e-mail address and shortcut at the next start."""

import os
import signal
import socket
import ssl
import time
import unittest

from lib import E2ETestCase, Reply, free_port
from test_pages import SITE_ADDRESS, SITE_HOST, bind_private_hosts


class SavedWhileRunningTest(E2ETestCase):
    def test_a_killed_proxy_keeps_the_address_and_shortcut_it_just_learnt(self):
        unmount = bind_private_hosts(self.workdir)  # a named site, so that a shortcut is learnt
        if unmount is None:
            self.skipTest("cannot mount a private /etc/hosts")
        self.addCleanup(unmount)
        site = self.start_origin(host=SITE_ADDRESS)
        site.route("/contacto.html", Reply(body=("<html><head><title>Contacto</title></head><body>"
                                                 '<a href="mailto:ana@noticias.test">Ana</a></body></html>')))
        proxy = self.start_tarvello()
        self.assertEqual(proxy.get(f"http://{SITE_HOST}:{site.port}/contacto.html").status, 200)
        proxy.wait_for_log(r"^Completed http://www\.noticias\.test")

        time.sleep(4)
        proxy.proc.send_signal(signal.SIGKILL)
        self.assertEqual(proxy.proc.wait(), -signal.SIGKILL)
        self.assertEqual(proxy.ini("TTAR.INI")["BASE"]["_CLOSEOK"], "FALSE", "the run did not end cleanly")

        again = self.start_tarvello(home=proxy.home)
        book = again.get("http://tarvello/EMAIL?")
        self.assertEqual(book.status, 200, book.raw[:600])
        self.assertIn(b"ana@noticias.test", book.body)
        shortcut = again.get("http://noticias/")
        self.assertIn(f"http://{SITE_HOST}:{site.port}/".encode(), shortcut.raw)

    def test_shortcuts_are_learnt_only_from_sites_that_answered(self):
        # A site that answers, one whose fetch fails (nothing listens), one that answers with its
        # own error, and one that cannot be reached over verified TLS.
        failing, erring, untrusted = "www.caido.test", "www.roto.test", "www.falso.test"
        unmount = bind_private_hosts(self.workdir, [("127.0.0.5", failing), ("127.0.0.6", erring),
                                                    ("127.0.0.7", untrusted)])
        if unmount is None:
            self.skipTest("cannot mount a private /etc/hosts")
        self.addCleanup(unmount)
        site = self.start_origin(host=SITE_ADDRESS)
        site.route("/", Reply(body="<html><title>Noticias</title></html>"))
        broken = self.start_origin(host="127.0.0.6")
        broken.route("/", Reply(503, "<html><title>Fuera de servicio</title></html>"))
        # Plain bytes where TLS is expected: no verified connection comes about.
        fake_tls = self.start_origin(host="127.0.0.7")
        fake_tls.route("/", Reply(body="not tls"))
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as f:
            f.write(f"[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = {fake_tls.port}\r\n_TIMEOUT = 3\r\n_RETRY = 1\r\n")
        proxy.start()
        self.assertEqual(proxy.get(f"http://{SITE_HOST}:{site.port}/").status, 200)
        proxy.get(f"http://{failing}:{free_port('127.0.0.5')}/")
        self.assertEqual(proxy.get(f"http://{erring}:{broken.port}/").status, 503)
        # The fake origin waits for a request the TLS hello never ends: the time-out answers.
        self.assertIn(proxy_https_status(proxy, untrusted, fake_tls.port), (502, 504))

        words = proxy.get("http://tarvello/ALIAS?_MASK=*&_PAGESIZE=100").body.decode("utf-8")
        self.assertIn(f"http://{SITE_HOST}:{site.port}/", words)
        for name in (failing, erring, untrusted):
            self.assertNotIn(name, words)
        for word in ("caido", "roto", "falso"):
            reply = proxy.get(f"http://{word}/")
            self.assertNotIn(b"Location: http://www.", reply.raw, word)
        # The word of the site that answered leads there, by a redirect browsers do not keep.
        reply = proxy.get("http://noticias/")
        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.header("Location"), f"http://{SITE_HOST}:{site.port}/")


def proxy_https_status(proxy, host, port):
    """The status of a GET https://host:port/ through the proxy's interception, the client
    trusting the user's authority (only the origin's side is judged here)."""
    s = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
    s.sendall(f"CONNECT {host}:{port} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    trusting = ssl.create_default_context(cafile=os.path.join(proxy.home, "TVCA.CRT"))
    with trusting.wrap_socket(s, server_hostname=host) as tls:
        tls.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
        reply = b""
        while b"\r\n" not in reply:
            piece = tls.recv(4096)
            if not piece:
                break
            reply += piece
    return int(reply.split(b" ")[1]) if reply.startswith(b"HTTP/") else 0


if __name__ == "__main__":
    unittest.main()
