#include "shell/AppWindow.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

namespace tarvello
{

AppWindow::AppWindow(std::string className, std::string iconName, std::string menuName, std::string commandLine,
                     ShowMode initialShow)
    : Window(nullptr, std::move(className), std::move(iconName), std::move(menuName)),
      commandLine_(std::move(commandLine)), initialShow_(initialShow)
{
}

AppWindow::~AppWindow()
{
    QObject::disconnect(idleConnection_);
}

int AppWindow::run()
{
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
    const int code = QCoreApplication::exec();
    QObject::disconnect(idleConnection_);
    return code;
}

void AppWindow::idle() {}

bool AppWindow::preTranslate(int, intptr_t, intptr_t)
{
    return false;
}

bool AppWindow::onDestroyed(intptr_t, intptr_t, intptr_t& result)
{
    // Queued, so that a loop that has not started yet still sees it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    result = 0;
    return true;
}

} // namespace tarvello
