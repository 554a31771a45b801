#include "browser/BrowserLauncher.h"
#include "browser/LaunchObserver.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tarvello::BrowserLauncher;

namespace
{

class RecordingObserver : public tarvello::LaunchObserver
{
public:
    void browserExited() override
    {
        const std::lock_guard lock(mutex_);
        ++calls_;
        changed_.notify_all();
    }
    void browserFailed(const std::string& path, int status) override
    {
        const std::lock_guard lock(mutex_);
        failures_.push_back(path + " " + std::to_string(status));
        changed_.notify_all();
    }
    bool waitForFailure(int ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !failures_.empty(); });
    }
    std::vector<std::string> failures()
    {
        const std::lock_guard lock(mutex_);
        return failures_;
    }
    bool waitForCall(int ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return calls_ > 0; });
    }
    int calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    std::vector<std::string> failures_;
};

class BrowserLauncherTest : public ::testing::Test
{
protected:
    std::string script(const std::string& body) { return sandbox_.script("browser.sh", body); }

    tarvello::test::TempDir sandbox_;
    const fs::path& dir_ = sandbox_.path();
    RecordingObserver observer_;
};

TEST_F(BrowserLauncherTest, BrowserEndingTellsTheObserverOnce)
{
    BrowserLauncher launcher(observer_, script("sleep 0.2"));
    EXPECT_TRUE(launcher.isWatching());
    EXPECT_GT(launcher.pid(), 0);
    ASSERT_TRUE(observer_.waitForCall(5000));
    EXPECT_FALSE(launcher.isWatching());
    EXPECT_EQ(observer_.calls(), 1);
}

TEST_F(BrowserLauncherTest, DestroyingTerminatesARunningBrowserWithoutReporting)
{
    const fs::path alive = dir_ / "alive";
    auto launcher = std::make_unique<BrowserLauncher>(observer_, script("touch " + alive.string() + "\nexec sleep 60"));
    ASSERT_TRUE(launcher->isWatching());
    const int pid = launcher->pid();
    const auto started = std::chrono::steady_clock::now();
    launcher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_EQ(observer_.calls(), 0);
}

TEST_F(BrowserLauncherTest, HandedOverToARunningInstanceWatchesThatInstance)
{
    // The instance that was running already: a child of the test, so that it can be ended here.
    const fs::path pidFile = dir_ / "running.pid";
    ASSERT_EQ(std::system(("sleep 30 & echo $! > '" + pidFile.string() + "'").c_str()), 0);
    int running = 0;
    std::ifstream(pidFile) >> running;
    ASSERT_GT(running, 0);

    {
        // The started process hands over and ends at once; closing the launcher leaves the
        // running instance alone and reports nothing.
        BrowserLauncher launcher(observer_, script("exit 0"), {}, [running] { return running; });
        EXPECT_FALSE(observer_.waitForCall(300));
        EXPECT_TRUE(launcher.isWatching());
    }
    EXPECT_EQ(::kill(running, 0), 0);
    EXPECT_EQ(observer_.calls(), 0);

    BrowserLauncher launcher(observer_, script("exit 0"), {}, [running] { return running; });
    EXPECT_FALSE(observer_.waitForCall(300));
    ::kill(running, SIGTERM); // the user closes the browser
    EXPECT_TRUE(observer_.waitForCall(5000));
    EXPECT_FALSE(launcher.isWatching());
}

TEST_F(BrowserLauncherTest, QuickEndsAreHandOversOrFailedStartsNeverTheBrowsersEnd)
{
    struct Case
    {
        const char* body;
        int lockHolder;      // what the hand-off rule names: 0 nobody, -1 the started process, -2 no rule
        const char* failure; // the exit status reported as a failed start; nullptr: none
        bool exited;         // reported as the browser's end (the application closes)
    };
    // A quick successful end is a hand-over; a quick failure (Chromium refusing to run as root
    // without its sandbox switch prints a line and ends with a failure status) is a start that
    // failed, with or without a hand-off rule; neither closes the application. A browser that
    // took its profile, or that someone ended, did start: its end closes the application.
    const Case cases[] = {
        {"exit 0", 0, nullptr, false},
        {"exit 3", 0, "3", false},
        {"exit 1", -2, "1", false},
        {"kill -ABRT $$", -2, "134", false},
        {"sleep 0.3; exit 1", -1, nullptr, true},
        {"kill -TERM $$", -2, nullptr, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        RecordingObserver observer;
        const std::string path = script(c.body);
        std::atomic<int> started{0};
        BrowserLauncher::HandOff handOff;
        if (c.lockHolder == 0)
        {
            handOff = [] { return 0; };
        }
        else if (c.lockHolder == -1)
        {
            handOff = [&started] { return started.load(); };
        }
        BrowserLauncher launcher(observer, path, {}, handOff);
        started = launcher.pid();
        if (c.failure != nullptr)
        {
            ASSERT_TRUE(observer.waitForFailure(5000));
            EXPECT_EQ(observer.failures(), std::vector<std::string>{path + " " + c.failure});
        }
        EXPECT_EQ(observer.waitForCall(c.exited ? 5000 : 200), c.exited);
        for (int i = 0; i < 100 && launcher.isWatching(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(launcher.isWatching());
        if (c.failure == nullptr)
        {
            EXPECT_TRUE(observer.failures().empty());
        }
    }
}

TEST_F(BrowserLauncherTest, PathThatCannotStartIsReportedAsNotRun)
{
    const std::string missing = (dir_ / "no-such-browser").string();
    {
        BrowserLauncher launcher(observer_, missing);
        EXPECT_FALSE(launcher.isWatching());
        EXPECT_EQ(launcher.pid(), 0);
    }
    EXPECT_EQ(observer_.calls(), 0);
    EXPECT_EQ(observer_.failures(), std::vector<std::string>{missing + " -1"});
}

} // namespace
