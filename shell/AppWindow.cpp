#include "shell/AppWindow.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace tarvello
{

AppWindow::AppWindow(std::string className, std::string iconName, std::string commandLine, ShowMode initialShow)
    : Window(nullptr, std::move(className), std::move(iconName)), commandLine_(std::move(commandLine)),
      initialShow_(initialShow)
{
}

AppWindow::~AppWindow()
{
    QObject::disconnect(idleConnection_);
}

int AppWindow::run()
{
    if (!exists())
    {
        return 0; // closed before the loop started (for instance during a start-up dialog)
    }
    if (QWidget* widget = handle(); widget != nullptr && exists())
    {
        switch (initialShow_)
        {
        case ShowMode::Normal:
            widget->show();
            break;
        case ShowMode::Minimized:
            widget->showMinimized();
            break;
        case ShowMode::Hidden:
            break;
        }
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
    {
        idleConnection_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { idle(); });
    }
    QEventLoop loop;
    loop_ = &loop;
    const int code = exists() ? loop.exec() : quitCode_;
    loop_ = nullptr;
    QObject::disconnect(idleConnection_);
    return code;
}

void AppWindow::idle() {}

bool AppWindow::onDestroyed(intptr_t, intptr_t, intptr_t& result)
{
    // The quit message: the loop ends with code 0 once the current message is done. A window
    // destroyed before the loop runs makes run() return at once.
    quitCode_ = 0;
    if (loop_ != nullptr)
    {
        QPointer<QEventLoop> loop(loop_);
        QMetaObject::invokeMethod(
            loop_,
            [loop]
            {
                if (loop)
                {
                    loop->exit(0);
                }
            },
            Qt::QueuedConnection);
    }
    result = 0;
    return true;
}

} // namespace tarvello
