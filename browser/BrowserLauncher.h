#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvello
{

namespace platform
{
class Process;
}
class LaunchObserver;

// Starts a browser and watches it: when the browser ends, the observer's browserExited() is
// called on the watcher thread. Destroying the launcher while the browser still runs terminates
// the browser (its whole process group) and joins the watcher, so the observer is never called
// after the launcher is gone.
class BrowserLauncher
{
public:
    // Starts the executable at path with arguments. When it cannot be started nothing else
    // happens: no watcher, nothing reported.
    BrowserLauncher(LaunchObserver& observer, std::string path, const std::vector<std::string>& arguments = {});
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;
    ~BrowserLauncher();

    // true while a started browser has not yet ended.
    [[nodiscard]] bool isWatching() const { return watching_.load(); }
    [[nodiscard]] const std::string& path() const { return path_; }
    // The browser's process ID, 0 when it did not start.
    [[nodiscard]] int pid() const;

private:
    LaunchObserver& observer_;
    std::string path_;
    std::unique_ptr<platform::Process> process_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> cancelled_{false};
    std::thread watcher_;
};

} // namespace tarvello
