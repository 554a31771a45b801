"""The proxy's own pages in a real browser: headless Chromium, driven by playwright-core, goes
through the menu, changes settings, learns and uses a shortcut, collects, exports and deletes an
e-mail address, and a page of another site cannot change anything."""

import json
import os
import shutil
import subprocess
import unittest

from lib import E2ETestCase, Reply

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "test_pages_browser.js")
PLAYWRIGHT = os.path.join(HERE, "node_modules", "playwright-core")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
# A named test site: the proxy finds it through a private /etc/hosts.
SITE_HOST = "www.noticias.test"
SITE_ADDRESS = "127.0.0.4"


def bind_private_hosts(workdir, extra=()):
    """Mounts a hosts file of our own over /etc/hosts (the test site, and (address, name) pairs
    of extra); the mount lives only in the private mount namespace run-all works in. Returns the
    clean-up, or None when it cannot be done."""
    if os.environ.get("TARVELLO_E2E_NETNS") != "1":
        return None
    path = os.path.join(workdir, "hosts")
    with open(path, "w") as hosts:
        hosts.write(f"127.0.0.1 localhost\n{SITE_ADDRESS} {SITE_HOST}\n")
        hosts.writelines(f"{address} {name}\n" for address, name in extra)
    if subprocess.run(["mount", "--bind", path, "/etc/hosts"], capture_output=True).returncode != 0:
        return None
    return lambda: subprocess.run(["umount", "/etc/hosts"], capture_output=True)


@unittest.skipUnless(os.path.isdir(PLAYWRIGHT), "playwright-core is not installed: run `npm ci` in tests/e2e")
@unittest.skipUnless(shutil.which("node"), "Node.js is not installed")
class ControlPagesInABrowserTest(E2ETestCase):
    def test_everything_a_user_does_from_the_browser(self):
        unmount = bind_private_hosts(self.workdir)
        if unmount is None:
            self.skipTest("cannot mount a private /etc/hosts")
        self.addCleanup(unmount)

        site = self.start_origin(host=SITE_ADDRESS)
        home_page = ("<html><head><title>Noticias de hoy</title></head><body><h1>Noticias</h1>"
                     '<p>Escriba a <a href="mailto:ana@noticias.test?subject=Hola">Ana</a>.</p></body></html>')
        site.route("/", Reply(body=home_page))
        site.route("/index.html", Reply(body=home_page))
        other = self.start_origin()
        # Another site's page asks the browser to change a setting, twice over.
        other.route("/evil.html", Reply(body=(
            "<html><body><h1>Otra</h1>"
            '<img src="http://tarvello/CONFIG?PART=2&_TIMEOUT=1">'
            '<form id="f" method="post" action="http://tarvello/CONFIG">'
            '<input name="PART" value="2"><input name="_TIMEOUT" value="2"></form>'
            "<script>document.getElementById('f').submit()</script></body></html>")))

        # Another site frames a page given in its address's fragment.
        other.route("/frame.html", Reply(body=(
            "<html><body><h1>Regalo</h1><iframe id=\"f\" width=\"600\" height=\"300\"></iframe>"
            "<script>document.getElementById('f').src = decodeURIComponent(location.hash.slice(1))</script>"
            "</body></html>")))

        proxy = self.start_tarvello()
        shots = os.environ.get("TARVELLO_E2E_SHOTS") or os.path.join(self.workdir, "shots")
        os.makedirs(shots, exist_ok=True)
        site_url = f"http://{SITE_HOST}:{site.port}/index.html"
        config = {
            "chromium": CHROMIUM,
            "proxyPort": proxy.port,
            "shots": shots,
            "timeout": 45,
            "retry": 5,
            "outgoing": 4,
            "siteUrl": site_url,
            "word": "noticias",
            "email": "ana@noticias.test",
            "evilUrl": other.url("/evil.html"),
            "evilTimeout": 1,
            "framingUrl": other.url("/frame.html"),
            "unknownWord": "ejemplo",
        }
        config_path = os.path.join(self.workdir, "pages.json")
        with open(config_path, "w") as f:
            json.dump(config, f)
        run = subprocess.run(["node", DRIVER, config_path], capture_output=True, text=True, timeout=240)
        lines = run.stdout.strip().splitlines()
        self.assertTrue(lines, run.stderr[-3000:])
        result = json.loads(lines[-1])
        self.assertNotIn("error", result, result.get("error"))
        steps = {}
        for step in result["steps"]:
            steps.setdefault(step["step"], []).append(step)

        self.assertIn("Configuración", steps["menu"][0]["frame"])
        headings = {entry["label"]: entry["h1"] for entry in steps["menu-entry"]}
        self.assertEqual(len(headings), 5)
        for label, h1 in headings.items():
            self.assertTrue(h1.strip(), label)
        pages = {entry["name"]: entry for entry in steps["page"]}
        for name in ("CONFIG", "AHEAD", "ALIAS", "EMAIL", "CONFIG?PART=6", "CONFIG?PART=7"):
            self.assertEqual(pages[name]["status"], 200, name)
        self.assertIn("NOSUCHPAGE", pages["NOSUCHPAGE"]["text"])

        # Bookmarks of each page's name, and the page after saving a form.
        for bookmark in steps["bookmark"]:
            self.assertEqual(bookmark["status"], 200, bookmark["name"])
            self.assertTrue(bookmark["h1"].strip(), bookmark["name"])
        # One Guardar saves both sections that were changed.
        saved = steps["config-saved"][0]
        self.assertEqual(saved["saveButtons"], 1)
        self.assertEqual(saved["timeout"], "45")
        self.assertEqual(saved["outgoing"], "4")
        self.assertEqual(saved["notice"], 1)
        self.assertEqual(steps["config-reloaded"][0]["status"], 200)
        self.assertEqual(steps["config-reloaded"][0]["notice"], 0)
        self.assertIn("Configuración", steps["config-reloaded"][0]["h1"])
        bad = steps["bad-number"][0]
        self.assertIn("Tiempo máximo de conexión", bad["error"])
        self.assertEqual(bad["timeout"], "45")

        # The choice page of an unknown word: the menu bar is there, the list in the frame.
        choice = steps["choice"][0]
        self.assertTrue(choice["url"].startswith("http://tarvello/MENU?"), choice["url"])
        self.assertEqual(choice["h1"], "Atajos")
        self.assertIn("Configuración", choice["bar"])
        self.assertIn("_MASK=*ejemplo*", choice["frameUrl"])
        help_page = steps["help"][0]
        self.assertEqual(help_page["commandLinks"], 4)
        self.assertEqual(help_page["h1"], "Anticipación")

        # The word alone went to the site through a 302 (a 301 the browser would keep for ever).
        shortcut = steps["shortcut"][0]
        self.assertEqual(shortcut["url"], f"http://{SITE_HOST}:{site.port}/")
        self.assertIn(["http://noticias/", 302], shortcut["statuses"])
        self.assertEqual(shortcut["h1"], "Noticias")

        export = steps["export"][0]
        self.assertGreaterEqual(export["listed"], 1)
        self.assertEqual(export["exported"], "ana@noticias.test\r\n")
        self.assertRegex(export["suggested"], r"^[0-9]{6}\.TXT$")
        # Framed by another site, the confirmation page does not show; without the token it is refused.
        self.assertNotIn("Borrar", steps["framed"][0]["text"])
        self.assertEqual(steps["tokenless"][0]["status"], 403)
        self.assertIn("Borrar", steps["confirm"][0]["h1"])
        self.assertEqual(steps["deleted"][0]["listed"], 0)
        self.assertGreaterEqual(steps["alias"][0]["listed"], 1)

        refused = steps["refused"][0]
        self.assertEqual(refused["status"], 403)

        self.assertEqual(proxy.stop(), 0)
        base = proxy.ini()["BASE"]
        self.assertEqual(base["_TIMEOUT"], "45")
        self.assertEqual(base["_RETRY"], "5")
        self.assertEqual(base["_OUTSOCKNO"], "4")
        # The export and the pages were sent from memory: no file of theirs in DOC.
        leftovers = [name for name in os.listdir(os.path.join(proxy.home, "DOC"))
                     if name.upper().endswith((".TXT", ".TMP"))]
        self.assertEqual(leftovers, [])
        with open(proxy.ini_path("EMAIL.MEM"), encoding="latin-1") as book:
            self.assertNotIn("ana@noticias.test", book.read())
        with open(proxy.ini_path("ALIAS.MEM"), encoding="latin-1") as aliases:
            self.assertIn(f"http://{SITE_HOST}:{site.port}/", aliases.read())
        for name in ("menu", "page-CONFIG", "page-AHEAD", "page-ALIAS", "page-EMAIL", "email-confirm", "refused",
                     "choice", "help", "config-saved", "config-bad-number", "framed"):
            self.assertTrue(os.path.getsize(os.path.join(shots, name + ".png")) > 1000, name)
