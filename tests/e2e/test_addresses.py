"""The addresses of the control pages as today's browsers send them: the forms the help page
advertises (http://tarvello/...) reach the proxy from Chromium, which turns http://!/, http://*/
and http://**/ into web searches; those keep working for a client that sends them."""

import json
import os
import shutil
import subprocess
import unittest

from lib import E2ETestCase

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "test_addresses_browser.js")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
PLAYWRIGHT = os.path.join(HERE, "node_modules", "playwright-core")


class AddressesTest(E2ETestCase):
    def test_the_short_signs_still_answer_a_client_that_sends_them(self):
        proxy = self.start_tarvello()
        for sign, page in (("!", "CONFIG"), ("*", "ALIAS"), ("**", "EMAIL")):
            with self.subTest(sign=sign):
                # The menu's frame set, shown on the proxy's own host.
                reply = proxy.get(f"http://{sign}/")
                self.assertEqual(reply.status, 302)
                self.assertIn(f"http://tarvello/MENU?_FRAME={page}".encode(), reply.body)

    @unittest.skipUnless(os.path.isdir(PLAYWRIGHT), "playwright-core is not installed: run `npm ci` in tests/e2e")
    @unittest.skipUnless(shutil.which("node") and os.path.exists(CHROMIUM), "needs Node.js and Chromium")
    def test_every_advertised_address_opens_its_page_in_chromium(self):
        proxy = self.start_tarvello()
        shots = os.environ.get("TARVELLO_E2E_SHOTS") or ""
        if shots:
            os.makedirs(shots, exist_ok=True)
        config = {"chromium": CHROMIUM, "proxyPort": proxy.port, "timeout": 30, "shots": shots}
        config_path = os.path.join(self.workdir, "addresses.json")
        with open(config_path, "w") as f:
            json.dump(config, f)
        run = subprocess.run(["node", DRIVER, config_path], capture_output=True, text=True, timeout=180)
        lines = run.stdout.strip().splitlines()
        self.assertTrue(lines, run.stderr[-3000:])
        result = json.loads(lines[-1])
        self.assertNotIn("error", result, result.get("error"))
        advertised = [a for a in result["advertised"] if a.startswith("http://tarvello/")]
        for page in ("CONFIG", "ALIAS", "EMAIL", "AHEAD"):
            self.assertIn(f"http://tarvello/{page}", advertised)
        self.assertEqual(len(result["visits"]), len(advertised))
        for visit in result["visits"]:
            with self.subTest(address=visit["address"]):
                self.assertEqual(visit["status"], 200, visit)
                self.assertEqual(visit["url"], visit["address"], visit)  # not turned into a search
                self.assertTrue(visit["heading"].strip(), visit)


if __name__ == "__main__":
    unittest.main()
