#pragma once

#include "platform/EventLoop.h"

#include <functional>

namespace tarvello::platform
{

// SIGINT, SIGTERM and SIGHUP delivered as a callback on the loop's thread (not in signal
// context). The watcher does not keep the loop alive by itself.
class SignalWatcher
{
public:
    using Callback = std::function<void(int signalNumber)>;

    explicit SignalWatcher(Callback callback, EventLoop& loop = EventLoop::current());
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    // Returns the signals to their default handling.
    ~SignalWatcher();

private:
    struct Block;
    Block* block_;
};

} // namespace tarvello::platform
