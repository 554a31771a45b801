"""The desktop window as a user meets it on a real X display (Xvfb, no tray, so the window is the
way in): its size and what it remembers, a browser that cannot start, and Chromium started as
root. TARVELLO_E2E_SHOTS=DIR keeps a picture of the screen of each test in DIR."""

import os
import shutil
import socket
import subprocess
import time
import unittest

from lib import E2ETestCase, Reply, read_ini
from lib.desktop import TOOLS, desktop_env, screenshot, start_display, visible_windows

TITLE = r"^Tarvello 1\.80"

# What Chromium does as root without its sandbox switch: one line and a failure status, at once.
REFUSING_CHROMIUM = """#!/bin/sh
echo "Running as root without --no-sandbox is not supported." >&2
exit 1
"""


@unittest.skipUnless(TOOLS, "needs Xvfb and xdotool")
class DesktopWindowTest(E2ETestCase):
    def start_desktop(self, base, path=None, home=None):
        display = start_display(self)
        user = os.path.join(self.workdir, "user")
        os.makedirs(user, exist_ok=True)
        proxy = self.start_tarvello(start=False, home=home)
        with open(proxy.ini_path(), "w") as f:
            f.write("[BASE]\n_DONTPROMPT=TRUE\n_USEPROXY=FALSE\n" + base)
        env = desktop_env(display, user, path)
        proxy.env = dict(env, **{k: v for k, v in proxy.env.items() if k.startswith("TARVELLO_")})
        proxy.env.pop("TARVELLO_HEADLESS")
        proxy.start()
        return display, env, proxy

    def shot(self, display, name):
        folder = os.environ.get("TARVELLO_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            screenshot(display, os.path.join(folder, name))

    def wait_for_windows(self, env, count, timeout=15):
        deadline = time.monotonic() + timeout
        windows = []
        while time.monotonic() < deadline:
            windows = visible_windows(env, TITLE)
            if len(windows) >= count:
                return windows
            time.sleep(0.2)
        self.fail(f"{len(windows)} windows named Tarvello, expected {count}")

    def fake_browser(self, text):
        bin_dir = os.path.join(self.workdir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        path = os.path.join(bin_dir, "chromium")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return bin_dir, path

    def fake_desktop(self, user, default_chromium=False):
        """A desktop's xdg-open, and its xdg-settings naming the default browser: a Chromium (also
        a fake) or none. Returns the bin folder and the file where either writes what it got."""
        bin_dir = os.path.join(self.workdir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        opened = os.path.join(self.workdir, "opened")
        scripts = {
            "xdg-open": f'#!/bin/sh\necho "$@" >> "{opened}"\n',
            "chromium": f'#!/bin/sh\necho "$@" >> "{opened}"\n',
            "xdg-settings": "#!/bin/sh\necho desk-chromium.desktop\n" if default_chromium else "#!/bin/sh\nexit 1\n",
        }
        for name, text in scripts.items():
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        applications = os.path.join(user, ".local", "share", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "desk-chromium.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Chromium\nExec=chromium %U\n")
        return bin_dir, opened

    def wait_for_file(self, path, timeout=10):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(path) as f:
            return f.read()

    def test_window_opens_at_a_size_that_shows_the_log_and_remembers_it(self):
        origin = self.start_origin()
        origin.route("/page.html", Reply(200, "<html>a page</html>"))
        # No browser configured: pages open through the desktop's xdg-open.
        bin_dir, opened = self.fake_desktop(os.path.join(self.workdir, "user"))
        display, env, proxy = self.start_desktop("_RUNBROWSER=2\n_BROWSERPATH=\n", path=bin_dir + ":/usr/bin:/bin")
        window = self.wait_for_windows(env, 1)[0]
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                                  capture_output=True, text=True, timeout=10, check=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        self.assertEqual((size["WIDTH"], size["HEIGHT"]), ("760", "420"), geometry)
        self.assertEqual(proxy.get(origin.url("/page.html")).status, 200)
        self.assertEqual(proxy.get("http://tarvello/CONFIG?").status, 200)
        time.sleep(0.5)
        self.shot(display, "desktop-window.png")

        def menu(x, rows):
            """Opens the menu whose title is at x on the menu bar and takes its item at rows."""
            subprocess.run(["xdotool", "mousemove", "--window", window, str(x), "8", "click", "1"], env=env,
                           timeout=10, check=True)
            time.sleep(0.4)
            subprocess.run(["xdotool", "key"] + ["Down"] * rows + ["Return"], env=env, timeout=10, check=True)

        menu(150, 1)  # "Acciones", "Configurar..."
        self.assertEqual(self.wait_for_file(opened), f"http://127.0.0.1:{proxy.port}/config?\n")
        menu(210, 1)  # "Ayuda", "Acerca de..."
        self.wait_for_windows(env, 2)
        time.sleep(0.3)
        self.shot(display, "desktop-about.png")

        subprocess.run(["xdotool", "windowsize", "--sync", window, "700", "380"], env=env, timeout=10, check=True)
        time.sleep(0.3)
        # The about box left open does not hold the program back.
        self.assertEqual(proxy.stop(), 0)
        placement = read_ini(os.path.join(proxy.home, "APP.INI"))["DEFAULT"]
        self.assertEqual((placement["CX"], placement["CY"]), ("700", "380"))

    def test_browser_that_cannot_start_is_reported_and_the_proxy_stays(self):
        bin_dir, refusing = self.fake_browser(REFUSING_CHROMIUM)
        cases = (
            ("refused", f"_RUNBROWSER=0\n_BROWSERPATH={refusing}\n"),
            ("missing", f"_RUNBROWSER=1\n_BROWSERPATH={os.path.join(self.workdir, 'gone', 'browser')}\n"),
        )
        for name, base in cases:
            with self.subTest(name):
                display, env, proxy = self.start_desktop(base, path=bin_dir + ":/usr/bin:/bin",
                                                         home=os.path.join(self.workdir, name))
                # The window and the message box above it.
                self.wait_for_windows(env, 2)
                self.shot(display, f"desktop-browser-{name}.png")
                self.assertEqual(proxy.get("http://tarvello/CONFIG?").status, 200)
                self.assertTrue(proxy.proc.running())
                self.assertEqual(proxy.stop(), 0)

    def test_desktop_start_beside_the_user_service_opens_its_pages_and_says_so(self):
        service = self.start_tarvello()  # headless, as the packaged user service runs
        display = start_display(self)
        user = os.path.join(self.workdir, "user")
        os.makedirs(user, exist_ok=True)
        # The desktop's browser is a Chromium: root's start gives it the flag its sandbox needs
        # (xdg-open could not), anybody else's goes through xdg-open.
        bin_dir, opened = self.fake_desktop(user, default_chromium=True)
        env = desktop_env(display, user, bin_dir + ":/usr/bin:/bin")
        env.update({k: v for k, v in service.env.items() if k.startswith("TARVELLO_") and k != "TARVELLO_HEADLESS"})
        env["TARVELLO_REGISTRY"] = os.path.join(self.workdir, "desktop-registry.ini")
        start = subprocess.Popen([service.binary, str(service.port)], env=env, cwd=self.workdir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: start.poll() is None and (start.kill(), start.wait()))
        box = self.wait_for_windows(env, 1)[0]
        flag = "--no-sandbox " if os.geteuid() == 0 else ""
        self.assertEqual(self.wait_for_file(opened), f"{flag}http://127.0.0.1:{service.port}/jstv.htm\n")
        self.shot(display, "desktop-service-running.png")
        self.assertIsNone(start.poll())  # the box waits for the user
        subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "Return"], env=env, timeout=10,
                       check=False)
        _, stderr = start.communicate(timeout=10)
        self.assertEqual(start.returncode, 0, stderr)
        self.assertIn(f"ya hay un Tarvello en marcha con la carpeta {service.home} (puerto {service.port})", stderr)
        # The service goes on.
        self.assertEqual(service.get("http://tarvello/CONFIG?").status, 200)
        self.assertEqual(service.stop(), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("chromium"), "needs root and Chromium")
    def test_chromium_started_as_root_runs_and_ends_with_the_proxy(self):
        chromium = shutil.which("chromium")
        display, env, proxy = self.start_desktop(f"_RUNBROWSER=0\n_BROWSERPATH={chromium}\n", path="/usr/bin:/bin")
        flag = f"--proxy-server=http=127.0.0.1:{proxy.port}"

        def ours():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        words = f.read().split(b"\0")
                except OSError:
                    continue
                if flag.encode() in words and b"--no-sandbox" in words:
                    found.append(pid)
            return found

        deadline = time.monotonic() + 20
        while not ours() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(ours(), proxy.proc.output())
        # Past the time in which a refused start ends: still running, and no message box.
        time.sleep(6)
        self.assertTrue(ours())
        self.assertTrue(proxy.proc.running())
        self.assertEqual(len(visible_windows(env, TITLE)), 1)
        self.shot(display, "desktop-chromium-root.png")
        self.assertEqual(proxy.stop(), 0)
        deadline = time.monotonic() + 10
        while ours() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(ours())

    def test_a_busy_port_is_said_in_spanish_in_a_box_answered_with_aceptar(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        display = start_display(self)
        user = os.path.join(self.workdir, "user")
        os.makedirs(user, exist_ok=True)
        proxy = self.start_tarvello(start=False, port=port)
        env = dict(desktop_env(display, user), **{k: v for k, v in proxy.env.items() if k.startswith("TARVELLO_")})
        env.pop("TARVELLO_HEADLESS")
        program = subprocess.Popen([proxy.binary, str(port)], env=env, cwd=self.workdir, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: program.poll() is None and (program.kill(), program.wait()))
        box = visible_windows(env, TITLE)
        self.assertEqual(len(box), 1, program.poll())
        time.sleep(0.5)  # drawn
        self.shot(display, "desktop-busy-port.png")
        # Its one button is the default one: Enter answers it, and the start ends as failed.
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env=env, capture_output=True,
                       timeout=10)
        _, errors = program.communicate(timeout=10)
        self.assertEqual(program.returncode, 1)
        # The toolkit may say something of its own first.
        self.assertEqual(errors.splitlines()[-1], f"tarvello: no se puede escuchar en 127.0.0.1:{port}: el puerto ya "
                                                  "lo usa otro programa; pruebe con otro")


if __name__ == "__main__":
    unittest.main()
