#pragma once

#include <string>

namespace tarvello::platform
{

// Whether a desktop display can be reached, checked without any toolkit (a toolkit that cannot
// open its display ends the process). An X display of this machine (":N", ":N.S", "unix:N") is
// reachable when its server's socket accepts a connection; a display on another host is taken as
// reachable (it is the user's explicit choice). A Wayland display is reachable when its socket
// exists in XDG_RUNTIME_DIR (or is an absolute path).
[[nodiscard]] bool xDisplayReachable(const std::string& display);
[[nodiscard]] bool waylandDisplayReachable(const std::string& display, const std::string& runtimeDirectory);

} // namespace tarvello::platform
