#pragma once

#include <string>

namespace tarvello
{

// Told by a BrowserLauncher that the browser it started has ended, or that it never really
// started.
class LaunchObserver
{
public:
    // status of browserFailed() when the executable could not be run at all (missing, not
    // executable).
    static constexpr int NotRun = -1;

    virtual ~LaunchObserver() = default;
    // Called on the launcher's watcher thread: the implementation may only hand the news to the
    // user-interface thread (post a close request), never touch its own state here.
    virtual void browserExited() = 0;
    // The browser at path could not be run (status NotRun, called on the thread that made the
    // launcher) or ended in failure right after its start (its exit status, called on the
    // watcher thread; Chromium run as root without its sandbox switch is one). The same rule as
    // browserExited() holds; the application is not to close for it.
    virtual void browserFailed(const std::string& path, int status) = 0;
};

} // namespace tarvello
