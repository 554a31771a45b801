"""A first start on a real X display (Xvfb) with Firefox and Chromium installed: the choice
dialog opens with the first entry selected (Chromium, found last: the first-run default), the
user accepts it with the keyboard, and Chromium is started with its proxy flags and watched."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from lib import E2ETestCase, Proc
from lib.desktop import screenshot

TOOLS = all(shutil.which(tool) for tool in ("Xvfb", "xdotool"))

# The browser fakes behave like the real ones as far as Tarvello can see: Chromium links
# "SingletonLock" to "<host>-<pid>" in its user-data folder while it runs.
FAKE_CHROMIUM = """#!/bin/sh
echo "$@" >> "{record}"
mkdir -p "$HOME/.config/chromium"
ln -sfn "desktop-$$" "$HOME/.config/chromium/SingletonLock"
sleep 1
rm -f "$HOME/.config/chromium/SingletonLock"
"""


@unittest.skipUnless(TOOLS, "needs Xvfb and xdotool")
class DesktopChoiceTest(E2ETestCase):
    def start_display(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(write)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        return ":" + number

    def test_first_start_lists_the_linux_browsers_and_launches_the_default(self):
        bin_dir = os.path.join(self.workdir, "bin")
        user = os.path.join(self.workdir, "user")
        os.makedirs(bin_dir)
        os.makedirs(user)
        record = os.path.join(self.workdir, "chromium.args")
        for name, text in (("chromium", FAKE_CHROMIUM.format(record=record)), ("firefox-esr", "#!/bin/sh\n")):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)

        display = self.start_display()
        env = {k: v for k, v in os.environ.items()
               if k not in ("TARVELLO_HEADLESS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        env.update({"DISPLAY": display, "HOME": user, "PATH": bin_dir + ":/usr/bin:/bin"})
        # The desktop's message bus library keeps a buffer that a sanitized build's leak checker
        # reports; it is not ours.
        suppressions = os.path.join(self.workdir, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libdbus-1.so\n")
        env["LSAN_OPTIONS"] = f"suppressions={suppressions}:" + env.get("LSAN_OPTIONS", "")
        proxy = self.start_tarvello(start=False)
        proxy.env = dict(env, **{k: v for k, v in proxy.env.items() if k.startswith("TARVELLO_")})
        proxy.env.pop("TARVELLO_HEADLESS")
        # The dialog is modal during start-up: the proxy listens only after it is answered.
        proxy.proc = Proc([proxy.binary] + proxy.args, name="tarvello", env=proxy.env, cwd=proxy.workdir)
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tarvello$"],
                                env=env, capture_output=True, text=True, timeout=20).stdout.split()
        self.assertTrue(window, proxy.proc.output())
        subprocess.run(["xdotool", "windowfocus", "--sync", window[-1]], env=env, timeout=10, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], env=env, timeout=10, check=True)
        # Then the first start's question about HTTPS, with its privacy text: answered as it stands.
        box = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", r"^Tarvello 1\.80$"],
                             env=env, capture_output=True, text=True, timeout=20).stdout.split()
        self.assertTrue(box, proxy.proc.output())
        time.sleep(0.3)
        if os.environ.get("TARVELLO_E2E_SHOTS"):
            os.makedirs(os.environ["TARVELLO_E2E_SHOTS"], exist_ok=True)
            screenshot(display, os.path.join(os.environ["TARVELLO_E2E_SHOTS"], "desktop-https-question.png"))
        subprocess.run(["xdotool", "windowfocus", "--sync", box[-1]], env=env, timeout=10, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], env=env, timeout=10, check=True)

        # Chromium ends after a second; the application follows it.
        self.assertEqual(proxy.proc.wait(timeout=20), 0, proxy.proc.output())
        with open(record) as f:
            # Chromium's sandbox cannot run as root: switched off then, and only then.
            no_sandbox = " --no-sandbox" if os.geteuid() == 0 else ""
            self.assertEqual(f.read(),
                             f"--proxy-server=http=127.0.0.1:{proxy.port} --proxy-bypass-list=<-loopback>{no_sandbox}\n")
        base = proxy.ini()["BASE"]
        self.assertEqual(base["_BROWSERPATH"], os.path.join(bin_dir, "chromium"))
        self.assertEqual(base["_RUNBROWSER"], "0")
        self.assertEqual(base["_DONTPROMPT"], "FALSE")  # two browsers found: ask again next time
        self.assertEqual(base["_CLOSEOK"], "TRUE")
        self.assertEqual(base["_HTTPSCACHE"], "FALSE")


if __name__ == "__main__":
    unittest.main()
