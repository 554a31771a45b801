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
    EXPECT_NE(settings.find("_USEPROXY = TRUE"), std::string::npos) << settings; // adopted from the browser
    EXPECT_NE(settings.find("_PROXYNAME = old.example"), std::string::npos) << settings;
    fs::remove_all(dir);
}

} // namespace
