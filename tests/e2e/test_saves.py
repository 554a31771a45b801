"""What the proxy learns reaches the disk while it runs: a process killed without warning (kill -9,
a power cut, a desktop session ended at logout) a few seconds after a page was read still has that
page's e-mail address and shortcut at the next start."""

import signal
import time
import unittest

from lib import E2ETestCase, Reply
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


if __name__ == "__main__":
    unittest.main()
