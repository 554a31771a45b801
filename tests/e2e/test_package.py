"""The Debian package (scripts/package): installed into a scratch root with dpkg, it holds what
an installation needs and nothing outside /usr, its desktop files pass the freedesktop
validators, and the installed program finds its documents, keeps its files in the user's data
folder and proxies a request. Runs when TARVELLO_PACKAGE names the package (scripts/test does)."""

import os
import re
import shutil
import subprocess
import unittest

from lib import E2ETestCase, Reply, free_port

PACKAGE = os.environ.get("TARVELLO_PACKAGE", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


@unittest.skipUnless(PACKAGE, "TARVELLO_PACKAGE names no package (scripts/package makes one)")
class PackageTest(E2ETestCase):
    def install(self):
        root = os.path.join(self.workdir, "root")
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The scratch root has no packages: what the package depends on is the host's.
        subprocess.run(["dpkg", f"--root={root}", "--force-depends", "-i", PACKAGE], check=True,
                       capture_output=True, timeout=120)
        listed = subprocess.run(["dpkg", f"--root={root}", "-L", "tarvello"], check=True, capture_output=True,
                                text=True).stdout.split("\n")
        return root, {path for path in listed if path and os.path.isfile(root + path)}

    def test_installed_package_holds_its_files_and_runs(self):
        root, files = self.install()
        expected = {
            "/usr/bin/tarvello",
            "/usr/share/applications/org.tarvello.Tarvello.desktop",
            "/usr/share/metainfo/org.tarvello.Tarvello.metainfo.xml",
            "/usr/share/doc/tarvello/copyright",
            "/usr/share/icons/hicolor/scalable/apps/tarvello.svg",
            "/usr/share/man/man1/tarvello.1.gz",
            "/usr/lib/systemd/user/tarvello.service",
        } | {f"/usr/share/icons/hicolor/{n}x{n}/apps/tarvello.png" for n in ICON_SIZES}
        documents = set()
        for folder, _, names in os.walk(os.path.join(SOURCE, "resources", "DOC")):
            for name in names:
                documents.add("/usr/share/tarvello/DOC/" + os.path.relpath(os.path.join(folder, name),
                                                                             os.path.join(SOURCE, "resources", "DOC")))
        self.assertEqual(files - documents - expected, set(), "files nobody asked for")
        self.assertEqual(expected - files, set())
        self.assertEqual(documents - files, set())
        for n in ICON_SIZES:
            with open(f"{root}/usr/share/icons/hicolor/{n}x{n}/apps/tarvello.png", "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (n, n))

        depends = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends"], check=True, capture_output=True,
                                 text=True).stdout
        for name in ("libuv1", "libqt6widgets6", "libqt6svg6", "qt6-qpa-plugins", "libstdc++6"):
            self.assertRegex(depends, rf"(^|, ){re.escape(name)}( |,|$)", depends)
        with open(f"{root}/usr/lib/systemd/user/tarvello.service") as f:
            self.assertIn("\nExecStart=/usr/bin/tarvello --headless\n", f.read())

        # The installed program: documents from /usr/share/tarvello, files in the user's folder.
        origin = self.start_origin()
        origin.route("/hello.html", Reply(200, "<html>hello</html>"))
        user = os.path.join(self.workdir, "user")
        port = free_port()
        proxy = self.start_tarvello(start=False, port=port, args=["--headless", "--port", str(port)])
        proxy.binary = root + "/usr/bin/tarvello"
        del proxy.env["TARVELLO_HOME"]
        proxy.env.update({"HOME": user, "XDG_DATA_HOME": ""})
        proxy.start()
        data = os.path.join(user, ".local", "share", "tarvello")
        self.assertIn(f"; carpeta de la aplicación: {data}",
                      proxy.wait_for_log(r"^Tarvello 1\.80 escucha").encode("latin-1").decode("utf-8"))
        self.assertEqual(proxy.get(origin.url("/hello.html")).body, b"<html>hello</html>")
        self.assertEqual(proxy.get("http://tarvello/").status, 200)
        self.assertEqual(proxy.stop(), 0)
        self.assertTrue(os.path.isfile(os.path.join(data, "TTAR.INI")))
        self.assertEqual(os.listdir(root + "/usr/bin"), ["tarvello"])

    def test_desktop_entry_and_metainfo_pass_the_validators(self):
        root, _ = self.install()
        # The terms in Debian's machine-readable form, the metainfo naming them and this release.
        with open(f"{root}/usr/share/doc/tarvello/copyright", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/"))
        with open(f"{root}/usr/share/metainfo/org.tarvello.Tarvello.metainfo.xml", encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn("<project_license>LicenseRef-proprietary</project_license>", metainfo)
        self.assertRegex(metainfo, r'<release version="\d+\.\d+" date="20\d\d-\d\d-\d\d"/>')
        self.assertNotIn("@", metainfo)
        checks = [
            ("desktop-file-validate", [f"{root}/usr/share/applications/org.tarvello.Tarvello.desktop"]),
            ("appstreamcli", ["validate", "--no-net", f"{root}/usr/share/metainfo/org.tarvello.Tarvello.metainfo.xml"]),
        ]
        ran = 0
        for tool, args in checks:
            if shutil.which(tool) is None:
                continue
            ran += 1
            with self.subTest(tool=tool):
                result = subprocess.run([tool] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        if ran == 0:
            self.skipTest("neither desktop-file-validate nor appstreamcli is installed")


if __name__ == "__main__":
    unittest.main()
