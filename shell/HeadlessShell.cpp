#include "shell/HeadlessShell.h"

#include "browser/SetBrowserDialogAutoAnswer.h"
#include "engine/Engine.h"
#include "engine/EngineHost.h"
#include "platform/AppPaths.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvello
{

namespace
{

// The Engine's host without a display: every log line on standard output as it is added.
class HeadlessHost : public EngineHost
{
public:
    explicit HeadlessHost(platform::EventLoop& loop) : loop_(loop) {}
    // One log line is one output line: line breaks inside it (the configuration page is logged
    // whole) are written as \r and \n, other control bytes as '?', so that readers of the output
    // (and terminals) see exactly one line per entry.
    void addLogLine(const std::string& text) override
    {
        std::string line;
        line.reserve(text.size() + 1);
        for (const char c : text)
        {
            if (c == '\r')
            {
                line += "\\r";
            }
            else if (c == '\n')
            {
                line += "\\n";
            }
            else if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            {
                line += '?';
            }
            else
            {
                line += c;
            }
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        // A request logs several lines: they leave together at the loop's next pass, one write
        // instead of one per line.
        if (!flushPending_)
        {
            flushPending_ = true;
            loop_.post(
                [this]
                {
                    flushPending_ = false;
                    std::fflush(stdout);
                });
        }
    }
    ~HeadlessHost() override { std::fflush(stdout); }
    void showActivity(int, int, int, int) override {}
    void setShown(bool) override {}
    // Nothing is launched without a display.
    void launchBrowser(const std::string&, bool, const std::vector<std::string>&, const std::function<int()>&) override
    {
    }

private:
    platform::EventLoop& loop_;
    bool flushPending_ = false;
};

} // namespace

int runHeadless(int port)
{
    const std::string directory = platform::applicationDirectory();
    if (directory.empty())
    {
        std::fprintf(stderr, "tarvello: no usable application directory\n");
        return 1;
    }
    platform::EventLoop& loop = platform::EventLoop::current();
    HeadlessHost host(loop);
    // Without a display the browser choice is answered "<Ningún>": nothing is configured or
    // launched.
    SetBrowserDialogAutoAnswer dialogs;
    auto engine =
        std::make_unique<Engine>(&host, (std::filesystem::path(directory) / "TTAR.INI").string(), port, &dialogs);
    if (engine->quitRequested())
    {
        return 0;
    }
    // A close request: the loop ends and the Engine is destroyed outside any callback, which saves
    // the counters and "_CLOSEOK" TRUE.
    platform::SignalWatcher signals([&loop](int) { loop.stop(); }, loop);
    loop.run();
    engine.reset();
    return 0;
}

} // namespace tarvello
