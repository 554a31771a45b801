#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(CommandLine, HeadlessWithoutDisplayOrWhenAsked)
{
    struct Case
    {
        const char* headless;
        const char* display;
        const char* platform;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true}, {nullptr, ":99", nullptr, false},       {"1", ":99", nullptr, true},
        {"0", ":99", nullptr, false},      {nullptr, nullptr, "offscreen", false},
    };
    for (const Case& c : cases)
    {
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
        put("TARVELLO_HEADLESS", c.headless);
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", nullptr);
        put("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(tarvello::shouldRunHeadless(), c.expected)
            << (c.headless ? c.headless : "-") << " " << (c.display ? c.display : "-");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace
