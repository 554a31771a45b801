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
};

} // namespace tarvello
