/*
 * Checks how arguments become an action, a port, a home directory and a headless flag, and how
 * environment variables decide whether to run without a display. Two readings of the port are
 * tested apart: the one for a whole line is lenient, while the one for an argument list is strict,
 * so "12ab" gives 12 in the first and an error in the second. Both work through tables of cases.
 * The display test changes variables of the whole process, so it has to leave them fit for
 * whatever runs after it.
 */
#include "shell/CommandLine.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

TEST(CommandLine, PortIsTheLeadingNumber)
{
    // Leading blanks and a plus sign are passed over, and reading stops at the first character
    // that is no digit, so "  3128 extra" gives 3128. No number, or one outside 1 to 65535, gives
    // the default 1998. The twenty-digit entry does not fit in 64 bits either, so overflow must
    // end in the default too.
    const std::pair<const char*, int> cases[] = {
        {"8080", 8080},
        {"  3128 extra", 3128},
        {"+81", 81},
        {"", 1998},
        {"0", 1998},
        {"abc", 1998},
        {"12ab", 12},
        {"-5", 1998},
        {"65535", 65535},
        {"65536", 1998},
        {"99999999999999999999", 1998},
    };
    for (const auto& [line, port] : cases)
    {
        EXPECT_EQ(tarvello::portFromCommandLine(line), port) << '"' << line << '"';
    }
}

TEST(CommandLine, OptionsTheirCombinationsAndErrors)
{
    using Action = tarvello::CommandLineOptions::Action;
    struct Case
    {
        std::vector<std::string> arguments;
        Action action;
        int port;
        const char* home;
        bool headless;
    };
    // A port may be given once, bare or with --port; a second one is an error whichever form comes
    // first. All of its characters must belong to the number. Options that need a value refuse a
    // missing or empty one, and plain flags refuse any value, as in --headless=1.
    const Case cases[] = {
        {{}, Action::Run, 1998, "", false},
        {{"8080"}, Action::Run, 8080, "", false},
        {{"8080", "--headless"}, Action::Run, 8080, "", true},
        {{"--port", "3128", "--home", "/srv/t"}, Action::Run, 3128, "/srv/t", false},
        {{"--port=81", "--home=rel/dir", "--headless"}, Action::Run, 81, "rel/dir", true},
        {{"--home", "--headless"}, Action::Run, 1998, "--headless", false}, // a value is taken as given
        {{"65535"}, Action::Run, 65535, "", false},
        {{"--help"}, Action::Help, 1998, "", false},
        {{"-h", "--version"}, Action::Help, 1998, "", false},
        {{"9000", "--version"}, Action::Version, 9000, "", false},
        // Errors win over everything else.
        {{"--help", "--bogus"}, Action::Error, 1998, "", false},
        {{"-x"}, Action::Error, 1998, "", false},
        {{"abc"}, Action::Error, 1998, "", false},
        {{"12ab"}, Action::Error, 1998, "", false},
        {{"0"}, Action::Error, 1998, "", false},
        {{"65536"}, Action::Error, 1998, "", false},
        {{"-5"}, Action::Error, 1998, "", false},
        {{"99999999999999999999"}, Action::Error, 1998, "", false},
        {{"--port"}, Action::Error, 1998, "", false},
        {{"--port", ""}, Action::Error, 1998, "", false},
        {{"8080", "--port", "8081"}, Action::Error, 8080, "", false},
        {{"--headless", "8080"}, Action::Run, 8080, "", true}, // the bare port anywhere
        {{"--home", "/srv/t", "3998", "--headless"}, Action::Run, 3998, "/srv/t", true},
        {{"--home", "3998"}, Action::Run, 1998, "3998", false}, // an option's value is no port
        {{"8080", "9090"}, Action::Error, 8080, "", false},
        {{"--headless", "8080", "extra"}, Action::Error, 8080, "", true},
        {{"--port", "81", "8080"}, Action::Error, 81, "", false},
        {{"--headless", "abc"}, Action::Error, 1998, "", true},
        {{"--home="}, Action::Error, 1998, "", false},
        {{"--headless=1"}, Action::Error, 1998, "", true},
        {{"--version=2"}, Action::Error, 1998, "", false},
    };
    for (const Case& c : cases)
    {
        std::string shown;
        for (const std::string& argument : c.arguments)
        {
            // Brackets make an empty argument visible in a failure message: {"--port", ""} is
            // shown as [--port][].
            shown += "[" + argument + "]";
        }
        const tarvello::CommandLineOptions options = tarvello::parseCommandLine(c.arguments);
        EXPECT_EQ(options.action, c.action) << shown;
        // The error text is tied to the action both ways: an error must carry a text, and any
        // other action must leave it empty.
        EXPECT_EQ(options.error.empty(), c.action != Action::Error) << shown << " " << options.error;
        // The message has to fit on a single line.
        EXPECT_EQ(options.error.find('\n'), std::string::npos) << shown;
        // After an error the other fields are not compared, so the 8080 in the row {"8080",
        // "9090"} only fills its place.
        if (c.action != Action::Error)
        {
            EXPECT_EQ(options.port, c.port) << shown;
            EXPECT_EQ(options.home, c.home) << shown;
            EXPECT_EQ(options.headless, c.headless) << shown;
        }
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndVersionNamesTheRelease)
{
    const std::string usage = tarvello::usageText();
    for (const char* option : {"--port", "--home", "--headless", "--help", "--version", "TARVELLO_HOME"})
    {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; what follows the bracket is left open.
    EXPECT_EQ(tarvello::versionText().rfind("Tarvello 1.80 (", 0), 0u) << tarvello::versionText();
}

TEST(CommandLine, HeadlessWithoutAReachableDisplayOrWhenAsked)
{
    // A listening socket that stands for a Wayland compositor.
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("tarvello-display-" + std::to_string(::getpid()));
    // The directory must exist before the lock and the socket are made in it. The process id in
    // its name keeps test runs at the same time apart.
    std::filesystem::create_directories(runtime);
    tarvello::platform::SingleInstance compositor((runtime / "wayland-test.lock").string(),
                                                  (runtime / "wayland-test.raise").string());
    // The socket has to be listening before the cases run, because the row with
    // "wayland-test.raise" expects to reach it.
    ASSERT_EQ(compositor.acquire(), 1);

    struct Case
    {
        // In these four fields a null pointer means that the variable is not set at all.
        const char* headless;
        const char* display;
        const char* wayland;
        const char* platform;
        bool expected;
    };
    // Asking with "1" wins even over a usable display. A display on another host counts as
    // present, while a local one must answer: ":9999" and "wayland-gone" both lead to headless.
    // Naming a Qt platform is enough to run with windows, with no display set.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true},
        {nullptr, ":9999", nullptr, nullptr, true}, // no server answers there
        {nullptr, "far.example:0", nullptr, nullptr, false},
        {"1", "far.example:0", nullptr, nullptr, true},
        {"0", "far.example:0", nullptr, nullptr, false},
        {nullptr, nullptr, "wayland-test.raise", nullptr, false},
        {nullptr, nullptr, "wayland-gone", nullptr, true},
        {nullptr, nullptr, nullptr, "offscreen", false},
    };
    const auto put = [](const char* name, const char* value)
    {
        // Null removes the variable instead of leaving it alone, so nothing from the row before,
        // or from the shell that started the tests, reaches this one.
        if (value != nullptr)
        {
            setenv(name, value, 1);
        }
        else
        {
            unsetenv(name);
        }
    };
    // A relative WAYLAND_DISPLAY is looked up in this directory, which is how the bare socket
    // names in the table are found.
    put("XDG_RUNTIME_DIR", runtime.c_str());
    for (const Case& c : cases)
    {
        put("TARVELLO_HEADLESS", c.headless);
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        put("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(tarvello::shouldRunHeadless(), c.expected)
            << (c.headless ? c.headless : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-");
    }
    // The last row happens to leave these three values already. Setting them again keeps the end
    // state right when rows are added or moved, and the offscreen platform lets later Qt tests in
    // this process run without a display.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TARVELLO_HEADLESS");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::remove_all(runtime);
}

} // namespace
