#pragma once

namespace tarvello
{

// Told by a BrowserLauncher that the browser it started has ended.
class LaunchObserver
{
public:
    virtual ~LaunchObserver() = default;
    // Called on the launcher's watcher thread: the implementation may only hand the news to the
    // user-interface thread (post a close request), never touch its own state here.
    virtual void browserExited() = 0;
};

} // namespace tarvello
