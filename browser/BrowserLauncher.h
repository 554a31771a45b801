#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvello
{

namespace platform
{
class Process;
class ProcessWatch;
} // namespace platform
class LaunchObserver;

// Starts a browser and watches it: when the browser ends, the observer's browserExited() is
// called on the watcher thread. Destroying the launcher while the browser still runs terminates
// the browser (its whole process group) and joins the watcher, so the observer is never called
// after the launcher is gone.
class BrowserLauncher
{
public:
    // The process ID of an instance of the browser that was already running and to which the
    // started one may have handed its work before ending (0 when there is none). Called on the
    // watcher thread: it must only read files.
    using HandOff = std::function<int()>;

    // Starts the executable at path with arguments. When it cannot be started the observer's
    // browserFailed() is called at once (no watcher). A start that ends with a failure status
    // within a few seconds is reported through browserFailed() too, never as the browser's end:
    // the user never saw a browser, so the application stays. When the started process ends while handOff names a
    // running instance, that instance is watched instead (it is never terminated: the launcher
    // did not start it). With a handOff that names none, a start that ends successfully within a
    // few seconds without ever having been named by handOff itself is taken as handed over to an
    // instance that cannot be watched: nothing is reported then.
    BrowserLauncher(LaunchObserver& observer, std::string path, const std::vector<std::string>& arguments = {},
                    HandOff handOff = {});
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;
    ~BrowserLauncher();

    // true while a started browser has not yet ended.
    [[nodiscard]] bool isWatching() const { return watching_.load(); }
    // The browser's process ID, 0 when it did not start.
    [[nodiscard]] int pid() const;

private:
    void watch();

    LaunchObserver& observer_;
    std::string path_;
    HandOff handOff_;
    std::unique_ptr<platform::Process> process_;
    std::mutex watchMutex_;
    std::unique_ptr<platform::ProcessWatch> watch_; // the handed-over instance, while watched
    std::atomic<bool> watching_{false};
    std::atomic<bool> cancelled_{false};
    std::thread watcher_;
};

} // namespace tarvello
