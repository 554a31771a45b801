#include "shell/DesktopShell.h"

#include "platform/AppPaths.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "shell/CommandLine.h"
#include "shell/LoopBridge.h"
#include "shell/MainWindow.h"
#include "shell/ShellResources.h"

#include <QApplication>
#include <QSocketNotifier>

namespace tarvello
{

int runDesktop(int argc, char** argv)
{
    // A second start asks the running instance to show itself and ends.
    const std::string runtime = platform::runtimeDirectory();
    std::unique_ptr<platform::SingleInstance> instance;
    if (!runtime.empty())
    {
        instance = std::make_unique<platform::SingleInstance>(runtime, "TTAR");
        if (instance->acquire() == 0)
        {
            return 0;
        }
    }

    const std::string commandLine = joinArguments(argc, argv);
    const int port = portFromCommandLine(commandLine);

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initShellResources();

    platform::EventLoop& loop = platform::EventLoop::current();
    auto bridge = std::make_unique<LoopBridge>(loop);

    MainWindow::Services services;
    services.makeEngine = makeProxyEngine;
    services.remote = makeDdeBrowserRemote(port);
    auto window = std::make_unique<MainWindow>(commandLine, std::move(services));

    std::unique_ptr<QSocketNotifier> raiseNotifier;
    if (instance && instance->raiseFd() >= 0)
    {
        raiseNotifier = std::make_unique<QSocketNotifier>(instance->raiseFd(), QSocketNotifier::Read);
        QObject::connect(raiseNotifier.get(), &QSocketNotifier::activated, raiseNotifier.get(),
                         [&instance, &window]
                         {
                             if (instance->takeRaiseRequests() > 0 && window)
                             {
                                 window->raiseWindow();
                             }
                         });
    }

    int code = 0;
    {
        // SIGINT, SIGTERM and SIGHUP take the road of "&Salir".
        platform::SignalWatcher closeOnSignal([&window](int) { window->post(Msg::CloseRequested); }, loop);
        if (window->start())
        {
            code = window->run();
        }
    }
    raiseNotifier.reset();
    window.reset();
    // Close callbacks of the handles the Engine let go.
    bridge->pump();
    bridge.reset();
    loop.pump();
    return code;
}

} // namespace tarvello
