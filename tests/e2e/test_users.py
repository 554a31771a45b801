"""Only its own user gets in: every local account shares 127.0.0.1, and the proxy serves only
connections whose other end belongs to the user it runs as, unless "_ANYUSER" lets everyone in.
The other user is a real process run as uid 65534 (setpriv), talking through curl."""

import os
import re
import shutil
import subprocess
import time
import unittest

from lib import E2ETestCase, Reply

REFUSAL = "Tarvello sólo atiende a su propio usuario"
OTHER_UID = 65534


def as_other_user(*args):
    return ["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups", *args]


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("curl"),
                     "needs root, setpriv and curl to connect as another user")
class OtherLocalUserTest(E2ETestCase):
    def curl(self, proxy, url, other_user):
        """curl through the proxy, as this user or as uid 65534: (exit status, reply with headers)."""
        args = ["curl", "-s", "-i", "--max-time", "10", "-x", f"http://127.0.0.1:{proxy.port}", url]
        done = subprocess.run(as_other_user(*args) if other_user else args, capture_output=True, timeout=30)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def site(self):
        origin = self.start_origin()
        origin.route("/page.html", Reply(200, b"<html><title>t</title><body>owner's page</body></html>"))
        return origin

    def test_another_user_gets_the_refusal_for_proxied_and_control_pages(self):
        origin = self.site()
        proxy = self.start_tarvello()

        status, reply = self.curl(proxy, origin.url("/page.html"), other_user=False)
        self.assertEqual(status, 0)
        self.assertIn("owner's page", reply)
        self.assertEqual(len(origin.requests), 1)
        # curl may have its whole reply before the proxy logs the request's end.
        proxy.wait_for_log("^" + re.escape("Completed " + origin.url("/page.html")))
        served = len(proxy.log_lines())

        for url in (origin.url("/page.html?other"), "http://tarvello/EMAIL"):
            status, reply = self.curl(proxy, url, other_user=True)
            # The whole page arrives and the connection ends cleanly (no reset).
            self.assertEqual(status, 0, reply)
            self.assertTrue(reply.startswith("HTTP/1.0 403 "), reply)
            self.assertIn(REFUSAL, reply)
            self.assertNotIn("owner's page", reply)
        self.assertEqual(len(origin.requests), 1, "nothing of the refused requests reached the origin")

        time.sleep(0.5)  # anything the proxy would still log about them
        lines = proxy.log_lines()[served:]
        refusals = [line for line in lines if "another local user" in line]
        self.assertEqual(len(refusals), 2, lines)
        self.assertIn(f"uid {OTHER_UID}", refusals[0])
        self.assertEqual(len(lines), 2, "one line per refused connection and nothing else: " + repr(lines))
        self.assertFalse(any("page.html?other" in line or "EMAIL" in line for line in lines), lines)

        # The owner is still served afterwards.
        status, reply = self.curl(proxy, "http://tarvello/", other_user=False)
        self.assertEqual(status, 0)
        self.assertTrue(reply.startswith("HTTP/1.0 200 "), reply[:200])

    def test_another_users_connections_are_closed_after_the_refusal_and_hold_no_slot(self):
        origin = self.site()
        proxy = self.start_tarvello()
        # More connections than the proxy has slots, some with a request, most silent; each
        # reports when the proxy ended it and whether the refusal came whole.
        crowd = ("import socket, sys, time\n"
                 "port, count = int(sys.argv[1]), int(sys.argv[2])\n"
                 "start = time.monotonic()\n"
                 "socks = []\n"
                 "for i in range(count):\n"
                 "    s = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
                 "    if i % 4 == 0:\n"
                 "        s.sendall(b'GET http://127.0.0.2/ HTTP/1.0\\r\\n\\r\\n')\n"
                 "    socks.append(s)\n"
                 "print('open', flush=True)\n"
                 "for s in socks:\n"
                 "    data = b''\n"
                 "    while True:\n"
                 "        piece = s.recv(65536)\n"
                 "        if not piece:\n"
                 "            break\n"
                 "        data += piece\n"
                 "    print(round(time.monotonic() - start, 2), data.startswith(b'HTTP/1.0 403 '), flush=True)\n")
        other = subprocess.Popen(as_other_user("python3", "-c", crowd, str(proxy.port), "100"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(other.stdout.readline().strip(), "open")
        # The owner comes after them all and is served without waiting for their idle limit.
        status, reply = self.curl(proxy, origin.url("/page.html"), other_user=False)
        self.assertEqual(status, 0)
        self.assertIn("owner's page", reply)
        out = other.stdout.read()  # through the same buffer as the line read above
        self.assertEqual(other.wait(timeout=60), 0, other.stderr.read())
        ends = [line.split() for line in out.splitlines()]
        self.assertEqual(len(ends), 100)
        self.assertTrue(all(whole == "True" for _, whole in ends), ends)
        # Ended within seconds, not at the 60 s idle limit.
        self.assertLess(max(float(at) for at, _ in ends), 15, ends)

    def test_the_configuration_box_lets_every_local_user_in_at_once(self):
        origin = self.site()
        proxy = self.start_tarvello()
        self.assertIn(REFUSAL, self.curl(proxy, origin.url("/page.html"), other_user=True)[1])

        page = proxy.get("http://tarvello/CONFIG?").body.decode("utf-8")
        self.assertRegex(page, r'<input type="checkbox" name="_ANYUSER" value="1"\s*>')  # not checked
        token = re.search(r'name="_TOKEN" value="([^"]+)"', page).group(1)
        reply = proxy.request("POST", "http://tarvello/CONFIG",
                              headers=[("Content-Type", "application/x-www-form-urlencoded")],
                              body=f"PART=2&_TOKEN={token}&_TIMEOUT=30&_RETRY=3&_ANYUSER=0&_ANYUSER=1".encode())
        self.assertEqual(reply.status, 200)
        self.assertIn("checked", re.search(r'name="_ANYUSER" value="1"[^>]*>', reply.body.decode("utf-8")).group(0))
        self.assertEqual(proxy.ini()["BASE"]["_ANYUSER"], "TRUE")

        status, reply = self.curl(proxy, origin.url("/page.html"), other_user=True)
        self.assertEqual(status, 0)
        self.assertIn("owner's page", reply)

    def test_the_owners_data_files_are_closed_to_other_users(self):
        origin = self.site()
        origin.route("/mail.html", Reply(200, b'<html><title>m</title><a href="mailto:ana@example.test">a</a></html>'))
        proxy = self.start_tarvello()
        for path in ("/page.html", "/mail.html"):
            self.assertEqual(self.curl(proxy, origin.url(path), other_user=False)[0], 0)
        time.sleep(2.5)  # the e-mail book is on disk
        self.assertTrue(os.path.exists(proxy.ini_path("EMAIL.MEM")))
        self.assertTrue(os.listdir(os.path.join(proxy.home, "CACHE")))
        # Everything in the application folder, the shipped documents too, tried as the other user.
        probe = ("import os, sys\n"
                 "for root, dirs, files in os.walk(sys.argv[1]):\n"
                 "    for name in files:\n"
                 "        try:\n"
                 "            open(os.path.join(root, name), 'rb').close(); print(os.path.join(root, name))\n"
                 "        except OSError:\n"
                 "            pass\n"
                 "    for name in dirs:\n"
                 "        try:\n"
                 "            os.listdir(os.path.join(root, name)); print(os.path.join(root, name) + '/')\n"
                 "        except OSError:\n"
                 "            pass\n")
        done = subprocess.run(as_other_user("python3", "-c", probe, proxy.home), capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode(), "", "readable by another local user")

        self.assertEqual(os.stat(proxy.home).st_mode & 0o777, 0o700, "the folder made 0755 is narrowed")

    def test_control_pages_and_exports_never_pass_through_a_file_another_user_can_read(self):
        origin = self.site()
        origin.route("/mail.html", Reply(200, b'<html><title>m</title><a href="mailto:ana@example.test">a</a></html>'))
        proxy = self.start_tarvello()
        self.assertEqual(self.curl(proxy, origin.url("/mail.html"), other_user=False)[0], 0)
        page = proxy.get("http://tarvello/EMAIL?").body.decode("utf-8")
        token = re.search(r'_TOKEN=([0-9a-f]{32})', page).group(1)
        day = re.search(r'_EXPORT=([0-9]{6})', page).group(1)
        # The other user polls the documents folder and reads whatever appears there.
        poller = ("import os, sys, time\n"
                  "doc, end = sys.argv[1], time.monotonic() + float(sys.argv[2])\n"
                  "seen = b''\n"
                  "while time.monotonic() < end:\n"
                  "    try:\n"
                  "        names = os.listdir(doc)\n"
                  "    except OSError:\n"
                  "        names = []\n"
                  "    for name in names:\n"
                  "        try:\n"
                  "            with open(os.path.join(doc, name), 'rb') as f:\n"
                  "                seen += f.read()\n"
                  "        except OSError:\n"
                  "            pass\n"
                  "sys.stdout.buffer.write(seen)\n")
        spy = subprocess.Popen(as_other_user("python3", "-c", poller, os.path.join(proxy.home, "DOC"), "3"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        exports = 0
        while spy.poll() is None:
            for path in ("/CONFIG?", "/AHEAD?", "/ALIAS?", "/MENU?", "/EMAIL?"):
                self.assertEqual(proxy.get("http://tarvello" + path).status, 200)
            reply = proxy.get(f"http://tarvello/EMAIL?_EXPORT={day}&_TOKEN={token}")
            self.assertEqual(reply.body, b"ana@example.test\r\n")
            exports += 1
        seen, errors = spy.communicate(timeout=30)
        self.assertEqual(spy.returncode, 0, errors)
        self.assertGreater(exports, 5)
        self.assertNotIn(token.encode(), seen, "the other user read this run's token")
        self.assertNotIn(b"ana@example.test", seen, "the other user read the export")
        self.assertEqual([name for name in os.listdir(os.path.join(proxy.home, "DOC"))
                          if name.upper().endswith((".TMP", ".TXT"))], [])


if __name__ == "__main__":
    unittest.main()
