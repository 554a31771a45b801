/*
 * Drives the platform loop from toolkit events: a readable descriptor, an expired timer or a
 * queued kick all end in pump(), which then sets the timer for the next deadline.
 */
#include "shell/LoopBridge.h"

#include "platform/EventLoop.h"

namespace tarvello
{

LoopBridge::LoopBridge(platform::EventLoop& loop) : loop_(loop)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
    const int fd = loop_.backendFd();
    // Without a descriptor the timer and the kicks are what drives the loop.
    if (fd >= 0)
    {
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    }
    loop_.setChangeHook([this] { kick(); });
    kick();
}

LoopBridge::~LoopBridge()
{
    // The hook captures this object, so it is taken out before the members go.
    loop_.setChangeHook({});
    timer_.stop();
    notifier_.reset();
}

void LoopBridge::pump()
{
    if (pumping_)
    {
        return;
    }
    pumping_ = true;
    loop_.pump();
    pumping_ = false;
    rearm();
}

void LoopBridge::kick()
{
    if (kickQueued_)
    {
        return;
    }
    kickQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            // Cleared before the pump, so that a change made during it can queue another.
            kickQueued_ = false;
            pump();
        },
        Qt::QueuedConnection);
}

void LoopBridge::rearm()
{
    const int timeout = loop_.backendTimeout();
    if (timeout < 0)
    {
        timer_.stop();
    }
    else
    {
        timer_.start(timeout);
    }
}

} // namespace tarvello
