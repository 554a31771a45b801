#include "shell/CommandLine.h"

#include "platform/DisplayProbe.h"

#include <cstdlib>
#include <cstring>

namespace tarvello
{

int portFromCommandLine(const std::string& commandLine)
{
    constexpr int DefaultPort = 1998;
    size_t i = 0;
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t'))
    {
        ++i;
    }
    bool negative = false;
    if (i < commandLine.size() && (commandLine[i] == '+' || commandLine[i] == '-'))
    {
        negative = commandLine[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < commandLine.size() && commandLine[i] >= '0' && commandLine[i] <= '9'; ++i)
    {
        value = value * 10 + (commandLine[i] - '0');
        if (value > 65535)
        {
            return DefaultPort;
        }
    }
    if (value == 0 || negative)
    {
        return DefaultPort;
    }
    return static_cast<int>(value);
}

std::string joinArguments(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
        {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

bool shouldRunHeadless()
{
    const auto set = [](const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const char* headless = std::getenv("TARVELLO_HEADLESS");
    if (headless != nullptr && std::strcmp(headless, "1") == 0)
    {
        return true;
    }
    if (set("QT_QPA_PLATFORM"))
    {
        return false; // a toolkit platform chosen by hand (offscreen, for instance)
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool wayland = set("WAYLAND_DISPLAY") && platform::waylandDisplayReachable(std::getenv("WAYLAND_DISPLAY"),
                                                                                     runtime != nullptr ? runtime : "");
    const bool x = set("DISPLAY") && platform::xDisplayReachable(std::getenv("DISPLAY"));
    return !wayland && !x;
}

} // namespace tarvello
