#include "shell/DesktopShell.h"

#include "browser/BrowserChoice.h"
#include "browser/BrowserSet.h"
#include "browser/LaunchObserver.h"
#include "browser/RunningBrowser.h"
#include "platform/EventLoop.h"
#include "platform/Process.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "shell/AppStart.h"
#include "shell/CommandLine.h"
#include "shell/LoopBridge.h"
#include "shell/MainWindow.h"
#include "shell/ShellResources.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>

namespace tarvello
{

namespace
{

// A desktop start while the user service (a headless instance) runs on the folder: it has no
// window to raise, so the start shows its control pages in the desktop's browser and says why no
// window comes.
void showRunningService(int port)
{
    const std::string url = pageUrl("jstv.htm", port);
    BrowserSet browsers;
    BrowserSetCatalogue catalogue(browsers);
    std::vector<std::string> arguments;
    const std::string path = BrowserChoice::desktopPageCommand(&catalogue, std::string(), arguments);
    arguments.push_back(url);
    const bool opened = !path.empty() && platform::Process::startDetached(path, arguments);
    std::string text = "Tarvello ya funciona como servicio en el puerto " + std::to_string(port) + ".";
    if (opened)
    {
        text += "\n\nSus páginas de control se abren en el navegador.";
    }
    else
    {
        std::fprintf(
            stderr, "tarvello: %s\n",
            MainWindow::browserFailureLogLine(path.empty() ? "xdg-open" : path, LaunchObserver::NotRun).c_str());
        text +=
            "\n\nNo se ha podido abrir el navegador: abra http://127.0.0.1:" + std::to_string(port) + "/ en el suyo.";
    }
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(programName().c_str()), QString::fromUtf8(text.c_str()),
                    QMessageBox::NoButton);
    box.addButton(QString::fromLatin1("Aceptar"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace

int runDesktop(const char* argv0, int port)
{
    // The toolkit's own options are not offered: the command line was read already.
    int argc = 1;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initShellResources();

    AppStart start(port, true);
    switch (start.run())
    {
    case AppStart::Outcome::Ready:
        break;
    case AppStart::Outcome::AlreadyRunning:
        std::fprintf(stderr, "tarvello: %s\n", start.message().c_str());
        if (start.instance()->runningHeadless())
        {
            showRunningService(start.instance()->runningPort());
            return 0;
        }
        // The running instance shows itself; this start has nothing more to do.
        start.instance()->knock();
        return 0;
    case AppStart::Outcome::Failed:
    {
        std::fprintf(stderr, "tarvello: %s\n", start.message().c_str());
        // The toolkit's own buttons would speak English.
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(programName().c_str()),
                        QString::fromUtf8(start.message().c_str()), QMessageBox::NoButton);
        box.addButton(QString::fromLatin1("Aceptar"), QMessageBox::AcceptRole);
        box.exec();
        return 1;
    }
    }
    platform::SingleInstance* const instance = start.instance();
    const std::string commandLine = std::to_string(port);

    platform::EventLoop& loop = platform::EventLoop::current();
    auto bridge = std::make_unique<LoopBridge>(loop);

    MainWindow::Services services;
    services.makeEngine = makeProxyEngine;
    services.remote = makeDdeBrowserRemote(port);
    auto window = std::make_unique<MainWindow>(commandLine, std::move(services));

    std::unique_ptr<QSocketNotifier> raiseNotifier;
    if (instance->raiseFd() >= 0)
    {
        raiseNotifier = std::make_unique<QSocketNotifier>(instance->raiseFd(), QSocketNotifier::Read);
        QObject::connect(raiseNotifier.get(), &QSocketNotifier::activated, raiseNotifier.get(),
                         [instance, &window]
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
