#include "shell/CommandLine.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{

TEST(CommandLine, PortIsTheLeadingNumber)
{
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

TEST(CommandLine, HeadlessWithoutAReachableDisplayOrWhenAsked)
{
    // A listening socket that stands for a Wayland compositor.
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("tarvello-display-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    tarvello::platform::SingleInstance compositor(runtime.string(), "wayland-test");
    ASSERT_EQ(compositor.acquire(), 1);

    struct Case
    {
        const char* headless;
        const char* display;
        const char* wayland;
        const char* platform;
        bool expected;
    };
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
        if (value != nullptr)
        {
            setenv(name, value, 1);
        }
        else
        {
            unsetenv(name);
        }
    };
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
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TARVELLO_HEADLESS");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::remove_all(runtime);
}

} // namespace
