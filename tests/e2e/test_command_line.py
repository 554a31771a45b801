"""The program as a command: its options and exit codes, the lines it prints at start and stop, one
instance per application directory, and starts that cannot work (a busy port, a folder it cannot
write, no documents) ending before any of the user's files is touched."""

import os
import re
import shutil
import socket
import subprocess
import time
import unittest

from lib import E2ETestCase, Proc, Reply, build_dir, free_port

START_LINE = (r"^Tarvello 1\.80 escucha en 127\.0\.0\.1:{port}; carpeta de la aplicación: {home}"
              r"; las páginas HTTPS no pasan por la caché: para acelerarlas, _HTTPSCACHE=TRUE en TTAR\.INI o "
              r"http://tarvello/CONFIG$")
START_LINE_HTTPS = r"^Tarvello 1\.80 escucha en 127\.0\.0\.1:{port}; carpeta de la aplicación: {home}$"
STOP_LINE = "Tarvello se ha detenido."
TOOLS = all(shutil.which(tool) for tool in ("Xvfb", "xdotool"))


def snapshot(home):
    """{relative path: bytes} of every file under home (the caches included)."""
    found = {}
    for root, _, files in os.walk(home):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, home)] = f.read()
    return found


def text(line):
    """A captured output line as the program wrote it (UTF-8; the capture reads bytes as Latin-1)."""
    return line.encode("latin-1").decode("utf-8")


class CommandLineTest(E2ETestCase):
    def run_program(self, args, env=None, binary=None, timeout=20):
        proxy = self.start_tarvello(start=False)
        environment = dict(proxy.env, **(env or {}))
        return subprocess.run([binary or proxy.binary] + args, env=environment, cwd=self.workdir, timeout=timeout,
                              capture_output=True, text=True), proxy.home

    def test_help_version_and_bad_arguments(self):
        usage = "Uso: tarvello [PUERTO]"
        cases = [
            (["--help"], 0, r"^Uso: tarvello ", ""),
            (["8080", "-h"], 0, r"^Uso: tarvello ", ""),
            (["--version"], 0, r"^Tarvello 1\.80 \(compilación [^)]+\)\n$", ""),
            (["--bogus"], 2, "", r"^tarvello: opción desconocida: «--bogus»\n\nUso: tarvello "),
            (["--port", "70000"], 2, "", r"^tarvello: puerto no válido: «70000»"),
            (["--port"], 2, "", r"^tarvello: falta el valor de --port\n"),
            (["8080", "8081"], 2, "", r"^tarvello: argumento de más: «8081»"),
            (["--headless", "8080", "8081"], 2, "", r"^tarvello: argumento de más: «8081»"),
            (["--help", "--home="], 2, "", r"^tarvello: --home necesita una carpeta\n"),
        ]
        for args, code, stdout, stderr in cases:
            with self.subTest(args=args):
                result, home = self.run_program(args)
                self.assertEqual(result.returncode, code, result)
                self.assertRegex(result.stdout, stdout or r"^$")
                self.assertRegex(result.stderr, stderr or r"^$")
                if code == 2:
                    self.assertIn(usage, result.stderr)
                # Nothing was started: the folder stays empty.
                self.assertEqual(os.listdir(home), [])

    def test_start_and_stop_lines_with_the_options_in_any_order(self):
        forms = [
            lambda port, home: ["--port", str(port), "--home", home, "--headless"],
            lambda port, home: ["--headless", "--home", home, str(port)],
        ]
        for number, form in enumerate(forms):
            with self.subTest(form=number):
                home = os.path.join(self.workdir, f"by-option-{number}")
                https = number == 1  # then the line has no hint how to turn HTTPS on
                if https:
                    os.makedirs(home)
                    with open(os.path.join(home, "TTAR.INI"), "w") as f:
                        f.write("[BASE]\n_HTTPSCACHE=TRUE\n")
                port = free_port()
                proxy = self.start_tarvello(start=False, port=port, args=form(port, home))
                del proxy.env["TARVELLO_HOME"]
                del proxy.env["TARVELLO_HEADLESS"]
                proxy.env["DISPLAY"] = ""
                proxy.start()
                self.assertRegex(text(proxy.wait_for_log(r"^Tarvello ")),
                                 (START_LINE_HTTPS if https else START_LINE).format(port=port, home=re.escape(home)))
                self.assertEqual(proxy.log_lines()[0], proxy.wait_for_log(r"^Tarvello "))
                self.assertTrue(os.path.isfile(os.path.join(home, "TTAR.INI")))
                self.assertEqual(proxy.stop(), 0)
                self.assertEqual(proxy.log_lines()[-1], STOP_LINE)

    def test_second_start_on_the_folder_leaves_the_running_instance_alone(self):
        origin = self.start_origin()
        origin.route("/page.html", Reply(200, "<html>cached</html>", headers=[("Cache-Control", "max-age=600")]))
        first = self.start_tarvello()
        url = origin.url("/page.html")
        self.assertEqual(first.get(url).status, 200)
        first.wait_for_log(r"^Completed ")
        before = snapshot(first.home)
        self.assertTrue(any(name.startswith("CACHE/") for name in before), before.keys())
        for port in (free_port(), first.port):
            with self.subTest(port=port):
                result, _ = self.run_program([str(port)], env={"TARVELLO_HOME": first.home}, timeout=10)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"tarvello: ya hay un Tarvello en marcha con la carpeta "
                                                f"{first.home} (puerto {first.port})\n")
        self.assertEqual(snapshot(first.home), before)
        # The running instance still answers from its cache.
        self.assertEqual(first.get(url).body, b"<html>cached</html>")
        self.assertEqual(len(origin.wait_for_requests(1)), 1)
        first.wait_for_log(r"^Serving .* from cache")
        self.assertEqual(first.stop(), 0)

    def test_busy_port_ends_the_start_and_leaves_every_file_as_it_was(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        # A previous run's files, down to the cache that a start would empty.
        first = self.start_tarvello()
        self.assertEqual(first.stop(), 0)
        os.makedirs(os.path.join(first.home, "CACHE", "h"), exist_ok=True)
        with open(os.path.join(first.home, "CACHE", "h", "kept"), "w") as f:
            f.write("page")
        before = snapshot(first.home)
        result, _ = self.run_program([str(port)], env={"TARVELLO_HOME": first.home})
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stderr, f"tarvello: no se puede escuchar en 127.0.0.1:{port}: el puerto ya lo usa otro programa; pruebe con otro\n")
        self.assertEqual(result.stdout, "")
        self.assertEqual(snapshot(first.home), before)

        # A folder that does not exist yet is not made.
        fresh = os.path.join(self.workdir, "busy-fresh")
        result, _ = self.run_program([str(port), "--home", fresh])
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("el puerto ya lo usa otro programa", result.stderr)
        self.assertFalse(os.path.exists(fresh))

    def test_a_folder_it_cannot_write_is_one_line_and_a_failure(self):
        home = os.path.join(self.workdir, "read-only")
        os.makedirs(home)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,ro", "tarvello-ro", home], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", home], check=False)
        result, _ = self.run_program([str(free_port())], env={"TARVELLO_HOME": home})
        self.assertEqual(result.returncode, 1, result)
        self.assertRegex(result.stderr, r"^tarvello: no se puede escribir en la carpeta de la aplicación "
                                        + re.escape(home) + r": el disco es de sólo lectura\n$")

    def test_where_a_copy_of_the_program_keeps_its_files_and_finds_its_documents(self):
        # Installed layout: the program in bin/, the documents in share/tarvello/DOC; its own
        # folder is writable, yet the files go to the user's data folder.
        prefix = os.path.join(self.workdir, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        binary = os.path.join(prefix, "bin", "tarvello")
        shutil.copy2(os.path.join(build_dir(), "tarvello"), binary)
        shutil.copytree(os.path.join(build_dir(), "DOC"), os.path.join(prefix, "share", "tarvello", "DOC"))
        user = os.path.join(self.workdir, "user")
        env = {"HOME": user, "XDG_DATA_HOME": ""}
        # A start on a busy port makes no data folder.
        os.makedirs(user)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            result, _ = self.run_program(["--headless", str(holder.getsockname()[1])],
                                         env=dict(env, TARVELLO_HOME=""), binary=binary)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("el puerto ya lo usa otro programa", result.stderr)
        self.assertEqual(os.listdir(user), [])
        port = free_port()
        proxy = self.start_tarvello(start=False, port=port)
        proxy.binary = binary
        del proxy.env["TARVELLO_HOME"]
        proxy.env.update(env)
        proxy.start()
        data = os.path.join(user, ".local", "share", "tarvello")
        self.assertRegex(text(proxy.wait_for_log(r"^Tarvello ")), START_LINE.format(port=port, home=re.escape(data)))
        self.assertEqual(proxy.get("http://tarvello/").status, 200)
        self.assertEqual(proxy.stop(), 0)
        self.assertTrue(os.path.isfile(os.path.join(data, "DOC", "index.htm")) or
                        os.path.isdir(os.path.join(data, "DOC")))
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), ["tarvello"])

        # Without any documents the start fails in one line, before the folder is used.
        shutil.rmtree(os.path.join(prefix, "share"))
        if os.path.isdir("/usr/local/share/tarvello/DOC"):
            self.skipTest("an installed copy's documents would be found")
        fresh = os.path.join(self.workdir, "fresh")
        result, _ = self.run_program([str(free_port())], env={"TARVELLO_HOME": fresh}, binary=binary)
        self.assertEqual(result.returncode, 1, result)
        self.assertRegex(result.stderr, r"^tarvello: no se encuentran los documentos .*\n$")
        self.assertFalse(os.path.exists(fresh))


@unittest.skipUnless(TOOLS, "needs Xvfb and xdotool")
class DesktopInstanceTest(E2ETestCase):
    def test_second_desktop_start_ends_at_once_and_the_first_keeps_serving(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(write)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        origin = self.start_origin()
        origin.route("/page.html", Reply(200, "<html>desktop</html>", headers=[("Cache-Control", "max-age=600")]))
        suppressions = os.path.join(self.workdir, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libdbus-1.so\n")
        first = self.start_tarvello(start=False)
        # No browser to choose or launch.
        with open(first.ini_path(), "w") as f:
            f.write("[BASE]\n_DONTPROMPT=TRUE\n_RUNBROWSER=2\n_BROWSERPATH=\n")
        first.env.pop("TARVELLO_HEADLESS")
        first.env.pop("QT_QPA_PLATFORM", None)
        first.env.update({"DISPLAY": display, "HOME": os.path.join(self.workdir, "user"),
                          "LSAN_OPTIONS": f"suppressions={suppressions}:" + os.environ.get("LSAN_OPTIONS", "")})
        first.start()
        url = origin.url("/page.html")
        self.assertEqual(first.get(url).status, 200)
        before = snapshot(os.path.join(first.home, "CACHE"))
        self.assertTrue(before)

        second = Proc([first.binary, str(free_port())], name="second", env=first.env, cwd=self.workdir)
        self.assertEqual(second.wait(timeout=20), 0, second.output())
        self.assertIn(f"ya hay un Tarvello en marcha con la carpeta {first.home} (puerto {first.port})",
                      text(second.output()))
        self.assertEqual(snapshot(os.path.join(first.home, "CACHE")), before)
        self.assertEqual(first.get(url).body, b"<html>desktop</html>")
        self.assertEqual(len(origin.wait_for_requests(1)), 1)
        self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    unittest.main()
