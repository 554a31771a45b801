#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>

namespace tarvello::platform
{

// A one-shot or repeating timer on the event loop. The callback may destroy the Timer; the
// timer touches nothing of itself afterwards. The handle lives apart from the object and is
// freed by the loop once closed, so destroying a Timer at any moment is safe.
class Timer
{
public:
    explicit Timer(std::function<void()> callback, EventLoop& loop = EventLoop::current());
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // First call after timeoutMs, then every repeatMs (0: once). Restarts a running timer.
    void start(uint64_t timeoutMs, uint64_t repeatMs = 0);
    void stop();
    [[nodiscard]] bool isActive() const;

private:
    struct Block;
    Block* block_;
    EventLoop& loop_;
};

} // namespace tarvello::platform
