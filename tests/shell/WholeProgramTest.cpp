#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real program on the desktop road (offscreen), with a detected browser whose executable is
// a small script: the script is launched and watched, sees its proxy settings pointed at the
// local proxy, and when it ends the application closes by itself and puts the settings back.
TEST(WholeProgram, WatchedBrowserEndingClosesTheApplicationAndRestoresItsSettings)
{
    const fs::path dir = fs::temp_directory_path() / ("tarvello-program-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"home", "run", "windows", "user"})
    {
        fs::create_directories(dir / sub);
    }
    fs::permissions(dir / "run", fs::perms::owner_all);
    const int port = 20000 + ::getpid() % 20000;

    const fs::path browser = dir / "OPERA.EXE";
    std::ofstream(browser) << "#!/bin/sh\ncp '" << (dir / "windows" / "OPERA.INI").string() << "' '"
                           << (dir / "seen.ini").string() << "'\nsleep 0.5\n";
    fs::permissions(browser, fs::perms::owner_all);
    std::ofstream(dir / "REGISTRY.INI") << "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                           "Paths\\OPERA.EXE]\n = sz:"
                                        << browser.string() << "\n";
    std::ofstream(dir / "windows" / "OPERA.INI") << "[PROXY]\nHTTP Server=old.example:3128\nUSE HTTP=1\n";
    // Not a first run: no dialog, the configured browser starts at once.
    std::ofstream(dir / "home" / "TTAR.INI")
        << "[BASE]\n_DONTPROMPT = TRUE\n_RUNBROWSER = 0\n_BROWSERPATH = " << browser.string() << "\n_SHOW = FALSE\n";

    const std::string command =
        "cd '" + dir.string() +
        "' && env -u TARVELLO_HEADLESS -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen" + " HOME='" +
        (dir / "user").string() + "' XDG_CONFIG_HOME='" + (dir / "user").string() + "' PATH=/usr/bin:/bin" +
        " TARVELLO_HOME='" + (dir / "home").string() + "' TARVELLO_RUNTIME_DIR='" + (dir / "run").string() +
        "' TARVELLO_REGISTRY='" + (dir / "REGISTRY.INI").string() + "' TARVELLO_WINDIR='" + (dir / "windows").string() +
        "' timeout 30 '" + TARVELLO_BINARY_DIR + "/tarvello' " + std::to_string(port) + " > '" +
        (dir / "out.log").string() + "' 2>&1";
    const auto started = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(status, 0) << readFile(dir / "out.log");
    EXPECT_LT(elapsed, std::chrono::seconds(25)); // closed by the browser's end, not by the time-out
    const std::string seen = readFile(dir / "seen.ini");
    EXPECT_NE(seen.find("localhost:" + std::to_string(port)), std::string::npos) << seen;
    const std::string after = readFile(dir / "windows" / "OPERA.INI");
    EXPECT_NE(after.find("old.example:3128"), std::string::npos) << after;
    const std::string settings = readFile(dir / "home" / "TTAR.INI");
    EXPECT_NE(settings.find("_CLOSEOK = TRUE"), std::string::npos) << settings;
    EXPECT_NE(settings.find("_HTTPSCACHE = FALSE"), std::string::npos) << settings;
    EXPECT_NE(settings.find("_USEPROXY = TRUE"), std::string::npos) << settings; // adopted from the browser
    EXPECT_NE(settings.find("_PROXYNAME = old.example"), std::string::npos) << settings;
    fs::remove_all(dir);
}

// A first start on a real X display (Xvfb): the browser choice dialog is shown, the test picks the
// detected browser with the keyboard and accepts; the browser is configured, launched and watched,
// and its end closes the application, which restores the settings.
TEST(WholeProgram, FirstStartAnsweredInTheDialogOnARealDisplay)
{
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    {
        GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    const fs::path dir = fs::temp_directory_path() / ("tarvello-display-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"home", "run", "windows", "user"})
    {
        fs::create_directories(dir / sub);
    }
    fs::permissions(dir / "run", fs::perms::owner_all);
    const int port = 20000 + (::getpid() + 7) % 20000;

    const fs::path browser = dir / "OPERA.EXE";
    std::ofstream(browser) << "#!/bin/sh\ncp '" << (dir / "windows" / "OPERA.INI").string() << "' '"
                           << (dir / "seen.ini").string() << "'\nsleep 1\n";
    fs::permissions(browser, fs::perms::owner_all);
    std::ofstream(dir / "REGISTRY.INI") << "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                           "Paths\\OPERA.EXE]\n = sz:"
                                        << browser.string() << "\n";
    std::ofstream(dir / "windows" / "OPERA.INI") << "[PROXY]\nHTTP Server=old.example:3128\nUSE HTTP=1\n";

    // The desktop's message bus library keeps a buffer that the leak checker of a sanitized build
    // reports; it is not ours.
    std::ofstream(dir / "lsan.supp") << "leak:libdbus-1.so\n";
    // Every process the script starts is ended by it, whatever happens.
    std::ofstream(dir / "run.sh")
        << "set -u\n"
           "cd '"
        << dir.string()
        << "'\n"
           // Xvfb picks a free display number itself and writes it once it accepts clients.
           "Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display.txt >xvfb.log 2>&1 &\n"
           "xvfb=$!\n"
           "trap 'kill $app $xvfb 2>/dev/null' EXIT\n"
           "app=0\n"
           "for i in $(seq 200); do [ -s display.txt ] && break; sleep 0.05; done\n"
           "export DISPLAY=:$(head -n1 display.txt)"
        << " HOME='" << (dir / "user").string() << "' XDG_CONFIG_HOME='" << (dir / "user").string()
        << "' TARVELLO_HOME='" << (dir / "home").string() << "' TARVELLO_RUNTIME_DIR='" << (dir / "run").string()
        << "' TARVELLO_REGISTRY='" << (dir / "REGISTRY.INI").string() << "' TARVELLO_WINDIR='"
        << (dir / "windows").string()
        << "'\n"
           "export LSAN_OPTIONS=\"suppressions=$PWD/lsan.supp:${LSAN_OPTIONS:-}\"\n"
           "unset TARVELLO_HEADLESS QT_QPA_PLATFORM WAYLAND_DISPLAY\n"
           "'"
        << TARVELLO_BINARY_DIR << "/tarvello' " << port
        << " >out.log 2>&1 &\n"
           "app=$!\n"
           "win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarvello$' | tail -1)\n"
           "[ -n \"$win\" ] || exit 3\n"
           "xdotool windowfocus --sync $win; sleep 0.3\n"
           "xdotool key O; sleep 0.3; xdotool key Return\n"
           // The first start's HTTPS question, answered as it stands (off).
           "box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarvello 1\\.80$' | tail -1)\n"
           "[ -n \"$box\" ] || exit 5\n"
           // Answered until the browser starts: under a slow (sanitized) build a key can reach
           // the window before it takes keys, and the main window may carry the same title.
           "for try in $(seq 20); do\n"
           "  [ -s seen.ini ] && break\n"
           "  for w in $(xdotool search --onlyvisible --name '^Tarvello 1\\.80$'); do\n"
           "    xdotool windowfocus --sync $w; sleep 0.3; xdotool key Return\n"
           "  done\n"
           "  sleep 0.5\n"
           "done\n"
           "for i in $(seq 200); do kill -0 $app 2>/dev/null || break; sleep 0.1; done\n"
           "kill -0 $app 2>/dev/null && exit 4\n"
           "wait $app\n";
    const int status = std::system(("bash '" + (dir / "run.sh").string() + "'").c_str());
    EXPECT_EQ(status, 0) << readFile(dir / "out.log");

    const std::string seen = readFile(dir / "seen.ini");
    EXPECT_NE(seen.find("localhost:" + std::to_string(port)), std::string::npos) << seen;
    EXPECT_NE(readFile(dir / "windows" / "OPERA.INI").find("old.example:3128"), std::string::npos);
    const std::string settings = readFile(dir / "home" / "TTAR.INI");
    EXPECT_NE(settings.find("_RUNBROWSER = 0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("_BROWSERPATH = " + browser.string()), std::string::npos) << settings;
    EXPECT_NE(settings.find("_CLOSEOK = TRUE"), std::string::npos) << settings;
    fs::remove_all(dir);
}

} // namespace
