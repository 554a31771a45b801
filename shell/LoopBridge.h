#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace tarvello
{

namespace platform
{
class EventLoop;
}

// Runs the platform event loop inside the toolkit's loop on the same thread, without polling:
// the loop's backend descriptor is watched for readability, a single-shot precise timer waits for
// its next deadline, and both are re-armed after every pump. A change made outside a pump (a
// watcher or timer started from a toolkit handler) kicks a queued pump through the loop's change
// hook, so that it is handed to the backend at once.
class LoopBridge : public QObject
{
public:
    explicit LoopBridge(platform::EventLoop& loop);
    ~LoopBridge() override;

    // One non-blocking pass of the loop, then re-arm. Ignored when called from inside a pass.
    void pump();
    // Schedules one pump (coalesced).
    void kick();

private:
    void rearm();

    platform::EventLoop& loop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
    bool pumping_ = false;
    bool kickQueued_ = false;
};

} // namespace tarvello
