"""What a new settings file gets, and what a user's own file keeps: file types of today's web for
the look-ahead and today's search sites; the configuration pages list them."""

import re

from lib import E2ETestCase

TODAYS_TYPES = ("css", "js", "png", "jpg", "gif", "webp", "svg", "woff2")
TODAYS_SITES = ("duckduckgo", "google", "bing", "wikipedia", "startpage")
OLD_SITES = ("infoseek", "altavista", "excite", "lycos", "hotbot", "magellan", "cyberhound", "ecila")


def checked(page, name):
    """Whether the configuration page shows the box of that name checked."""
    match = re.search(r'name="' + re.escape(name) + r'" value="1"\s*(checked)?\s*>', page)
    return match is not None and match.group(1) is not None


class DefaultsTest(E2ETestCase):
    def test_a_new_settings_file_gets_todays_file_types_and_search_sites(self):
        proxy = self.start_tarvello()
        types = proxy.get("http://tarvello/CONFIG?PART=6").body.decode("utf-8")
        sites = proxy.get("http://tarvello/CONFIG?PART=7").body.decode("utf-8")
        for name in TODAYS_TYPES:
            self.assertTrue(checked(types, name), name)
        for name in TODAYS_SITES:
            self.assertTrue(checked(sites, name), name)
        for name in OLD_SITES:
            self.assertNotIn(f'name="{name}"', sites)
        self.assertEqual(proxy.stop(), 0)
        ini = proxy.ini()
        for name in TODAYS_TYPES:
            self.assertEqual(ini["FEXT"][name], "TRUE", name)
        self.assertEqual(set(ini["GOHREFCGI"]) & set(OLD_SITES), set())
        self.assertEqual(ini["GOHREFCGI"]["duckduckgo"], "TRUE")

    def test_a_users_own_values_are_kept(self):
        proxy = self.start_tarvello(start=False)
        with open(proxy.ini_path(), "w") as ini:
            ini.write("[GOHREFCGI]\r\naltavista = TRUE\r\ngoogle = FALSE\r\n"
                      "[FEXT]\r\nhtm = TRUE\r\ncss = FALSE\r\n_OTHER = FALSE\r\n")
        proxy.start()
        self.assertEqual(proxy.stop(), 0)
        ini = proxy.ini()
        self.assertEqual(ini["GOHREFCGI"], {"altavista": "TRUE", "google": "FALSE"})
        self.assertEqual(ini["FEXT"]["css"], "FALSE")
        # The parts of today's pages are added where the file lacks them; nothing else is.
        self.assertEqual(ini["FEXT"]["woff2"], "TRUE")
        self.assertNotIn("php", ini["FEXT"])
