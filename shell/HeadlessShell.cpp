#include "shell/HeadlessShell.h"

#include "browser/SetBrowserDialogAutoAnswer.h"
#include "engine/Engine.h"
#include "engine/EngineHost.h"
#include "platform/AppPaths.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"
#include "platform/TcpSocket.h"
#include "shell/AppStart.h"
#include "shell/CommandLine.h"

#include <algorithm>
#include <cerrno>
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
        const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; };
        if (std::none_of(text.begin(), text.end(), control))
        {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        }
        else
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
                else if (control(c))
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
        }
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
    [[nodiscard]] bool hasWindow() const override { return false; }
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
    AppStart start(port, false);
    if (start.run() != AppStart::Outcome::Ready)
    {
        std::fprintf(stderr, "tarvello: %s\n", start.message().c_str());
        return 1;
    }
    platform::EventLoop& loop = platform::EventLoop::current();
    HeadlessHost host(loop);
    // Without a display the browser choice is answered "<Ninguno>": nothing is configured or
    // launched.
    SetBrowserDialogAutoAnswer dialogs;
    auto engine = std::make_unique<Engine>(&host, (std::filesystem::path(start.directory()) / "TTAR.INI").string(),
                                           port, &dialogs);
    if (engine->quitRequested())
    {
        return 0;
    }
    // The listener starts at the loop's first pass; this runs after it. A port taken between the
    // check at start and now ends the run like a port taken before.
    bool listenFailed = false;
    loop.post(
        [&]
        {
            if (!engine->isListening())
            {
                listenFailed = true;
                const int error = platform::TcpSocket::probeLoopbackListen(static_cast<uint16_t>(port));
                std::fprintf(stderr, "tarvello: %s\n",
                             AppStart::listenFailure(port, error != 0 ? error : EADDRINUSE).c_str());
                loop.stop();
                return;
            }
            start.instance()->publish(engine->listeningPort(), false);
            // Most sites are HTTPS today and pass by the cache unless the user turns it on: the
            // start says how.
            host.addLogLine(programName() + " escucha en 127.0.0.1:" + std::to_string(engine->listeningPort()) +
                            "; carpeta de la aplicación: " + start.directory() +
                            (engine->readFlag("_HTTPSCACHE")
                                 ? std::string()
                                 : "; las páginas HTTPS no pasan por la caché: para acelerarlas, _HTTPSCACHE=TRUE "
                                   "en TTAR.INI o http://tarvello/CONFIG"));
        });
    // A close request: the loop ends and the Engine is destroyed outside any callback, which saves
    // the counters and "_CLOSEOK" TRUE.
    platform::SignalWatcher signals([&loop](int) { loop.stop(); }, loop);
    loop.run();
    engine.reset();
    if (listenFailed)
    {
        return 1;
    }
    std::printf("Tarvello se ha detenido.\n");
    std::fflush(stdout);
    return 0;
}

} // namespace tarvello
