#include "shell/CommandLine.h"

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
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM");
}

} // namespace tarvello
