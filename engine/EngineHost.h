#pragma once

#include "browser/BrowserLaunchHost.h"

#include <string>

namespace tarvello
{

// The shell's side of the Engine: the desktop main window, or the headless shell. The browser
// launch is the part the browser choice uses.
class EngineHost : public BrowserLaunchHost
{
public:
    virtual ~EngineHost() = default;
    // Appends a log line.
    virtual void addLogLine(const std::string& text) = 0;
    // Each count read as a flag, plus the time-gained percentage.
    virtual void showActivity(int browserSide, int bothSides, int originSide, int percent) = 0;
    virtual void setShown(bool shown) = 0;
    // Whether there is a window (and a tray icon) to open; the headless shell has none.
    [[nodiscard]] virtual bool hasWindow() const { return true; }
};

} // namespace tarvello
