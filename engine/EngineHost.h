#pragma once

#include <string>

namespace tarvello
{

// The shell's side of the Engine: the desktop main window, or the headless shell.
class EngineHost
{
public:
    virtual ~EngineHost() = default;
    // Appends a log line.
    virtual void addLogLine(const std::string& text) = 0;
    // Each count read as a flag, plus the time-gained percentage.
    virtual void showActivity(int browserSide, int bothSides, int originSide, int percent) = 0;
    virtual void setShown(bool shown) = 0;
    // Starts the browser at path, under a watcher when watch is true.
    virtual void launchBrowser(const std::string& path, bool watch) = 0;
};

} // namespace tarvello
