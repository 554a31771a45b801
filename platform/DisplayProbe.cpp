#include "platform/DisplayProbe.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvello::platform
{

namespace
{

// Connects to a Unix-domain socket; abstract names start with '\0'.
bool canConnect(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path)
    {
        return false;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] ? 1 : 0));
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

} // namespace

bool xDisplayReachable(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (display.empty() || colon == std::string::npos)
    {
        return false;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
    {
        return true; // another host: not ours to judge
    }
    std::string number;
    for (size_t i = colon + 1; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i)
    {
        number += display[i];
    }
    if (number.empty() || number.size() > 6)
    {
        return false;
    }
    const std::string path = "/tmp/.X11-unix/X" + number;
    return canConnect(path) || canConnect(std::string(1, '\0') + path);
}

bool waylandDisplayReachable(const std::string& display, const std::string& runtimeDirectory)
{
    if (display.empty())
    {
        return false;
    }
    const std::string path = display[0] == '/' ? display : runtimeDirectory + "/" + display;
    struct stat info
    {
    };
    return (display[0] == '/' || !runtimeDirectory.empty()) && stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace tarvello::platform
