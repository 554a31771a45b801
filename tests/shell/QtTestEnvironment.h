#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace tarvello::test
{

// Runs the toolkit's queue until pred() holds or timeoutMs passes; true when it held.
inline bool processUntil(const std::function<bool()>& pred, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred())
    {
        if (timer.elapsed() > timeoutMs)
        {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace tarvello::test
