#include "browser/BrowserLauncher.h"

#include "browser/LaunchObserver.h"
#include "platform/Process.h"
#include "platform/ProcessWatch.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace tarvello
{

BrowserLauncher::BrowserLauncher(LaunchObserver& observer, std::string path, const std::vector<std::string>& arguments,
                                 HandOff handOff)
    : observer_(observer), path_(std::move(path)), handOff_(std::move(handOff)),
      process_(platform::Process::start(path_, arguments))
{
    if (!process_)
    {
        observer_.browserFailed(path_, LaunchObserver::NotRun);
        return;
    }
    // Linux has no "ready for input" state to wait for; the browser counts as started at once.
    watching_ = true;
    watcher_ = std::thread([this] { watch(); });
}

namespace
{

// How long a start that is handed over to a running instance may take before its process ends;
// a failure status within that time is a start that failed.
constexpr std::chrono::seconds HandOverTime{5};
constexpr std::chrono::milliseconds LockLookInterval{50};

} // namespace

void BrowserLauncher::watch()
{
    const auto started = std::chrono::steady_clock::now();
    // A browser that starts for real takes its profile's lock within moments; one that hands
    // over never does. Looked at until then, while the process runs.
    bool heldTheLock = false;
    while (handOff_ && !cancelled_ && !process_->hasExited() &&
           std::chrono::steady_clock::now() - started < HandOverTime)
    {
        if (handOff_() == process_->pid())
        {
            heldTheLock = true;
            break;
        }
        std::this_thread::sleep_for(LockLookInterval);
    }
    const int status = process_->waitForExit();
    const bool quick = std::chrono::steady_clock::now() - started < HandOverTime;
    // Ended by someone on purpose (the user, the desktop's logout), not by a failure.
    const bool ended =
        status == 128 + SIGTERM || status == 128 + SIGINT || status == 128 + SIGHUP || status == 128 + SIGKILL;
    if (status != 0 && quick && !heldTheLock && !ended && !cancelled_)
    {
        // Ended by itself with a failure before a browser could be used: it never took its
        // profile, where that can be seen (a terminated one ends through the destructor, which
        // sets cancelled_ first).
        watching_ = false;
        observer_.browserFailed(path_, status);
        return;
    }
    // A browser that was already running takes the new window over and the started process ends
    // at once: the browser the user sees is that instance.
    const int other = handOff_ && !cancelled_ ? handOff_() : 0;
    if (other <= 0 && handOff_ && !heldTheLock && status == 0 && quick)
    {
        // Handed over to an instance whose process cannot be found (a profile of its own, a
        // sandboxed install): the browser is still on the screen, so its end cannot be seen and
        // the application stays open.
        watching_ = false;
        return;
    }
    if (other > 0 && other != process_->pid())
    {
        {
            const std::lock_guard lock(watchMutex_);
            if (!cancelled_)
            {
                watch_ = std::make_unique<platform::ProcessWatch>(other);
            }
        }
        if (watch_ && !watch_->waitForExit())
        {
            watching_ = false;
            return; // cancelled
        }
    }
    // Marked before telling, so that a destruction triggered by the news (a close request
    // handled on the user-interface thread) does not try to terminate the ended browser.
    watching_ = false;
    if (!cancelled_)
    {
        observer_.browserExited();
    }
}

BrowserLauncher::~BrowserLauncher()
{
    // The watcher is stopped, not allowed to report: ending the browser on purpose (a new
    // launch, or the application's own exit) is no reason to close the application.
    {
        const std::lock_guard lock(watchMutex_);
        cancelled_ = true;
        if (watch_)
        {
            watch_->cancel(); // an instance we did not start is left running
        }
    }
    if (watching_ && process_ && !process_->hasExited())
    {
        process_->terminate();
    }
    if (watcher_.joinable())
    {
        watcher_.join();
    }
}

int BrowserLauncher::pid() const
{
    return process_ ? process_->pid() : 0;
}

} // namespace tarvello
