#include "browser/BrowserLauncher.h"

#include "browser/LaunchObserver.h"
#include "platform/Process.h"

namespace tarvello
{

BrowserLauncher::BrowserLauncher(LaunchObserver& observer, std::string path, const std::vector<std::string>& arguments)
    : observer_(observer), path_(std::move(path)), process_(platform::Process::start(path_, arguments))
{
    if (!process_)
    {
        return;
    }
    // Linux has no "ready for input" state to wait for; the browser counts as started at once.
    watching_ = true;
    watcher_ = std::thread(
        [this]
        {
            process_->waitForExit();
            // Marked before telling, so that a destruction triggered by the news (a close request
            // handled on the user-interface thread) does not try to terminate the ended browser.
            watching_ = false;
            if (!cancelled_)
            {
                observer_.browserExited();
            }
        });
}

BrowserLauncher::~BrowserLauncher()
{
    // The watcher is stopped, not allowed to report: ending the browser on purpose (a new
    // launch, or the application's own exit) is no reason to close the application.
    cancelled_ = true;
    if (watching_)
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
