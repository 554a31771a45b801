#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvello::platform
{

// The process's one event loop, on the user-interface thread. Sockets, timers, host-name lookups
// and posted tasks are all dispatched from it. It can run on its own (headless) or be pumped by a
// host toolkit loop (the desktop shell): watch backendFd() for readability, call pump() when it
// is readable or when backendTimeout() milliseconds have passed, and re-arm after every pump.
class EventLoop
{
public:
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    // The loop every platform object uses: the one made first in the process (made on first
    // use when none exists).
    static EventLoop& current();

    // Runs until stop() is called (headless shell, tests).
    void run();
    // Runs until pred() holds or timeoutMs passes; true when pred() held. For tests.
    bool runUntil(const std::function<bool()>& pred, int timeoutMs);
    void stop();

    // Host-loop integration: one non-blocking pass; never re-entered.
    void pump();
    [[nodiscard]] int backendFd() const;
    [[nodiscard]] int backendTimeout() const; // milliseconds, -1 for none
    // Called whenever a watcher or timer is started or changed outside a pump, so that a host
    // loop can schedule a pump.
    void setChangeHook(std::function<void()> hook);

    // Thread-safe: runs task on the loop's thread, in posting order.
    void post(std::function<void()> task);

    // For platform code only: the underlying uv_loop_t.
    [[nodiscard]] void* native() const;
    // Platform code calls this after starting or changing a watcher or timer.
    void notifyChange();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Milliseconds from a monotonic clock, as a wrapping 32-bit count.
[[nodiscard]] uint32_t tickCount();

} // namespace tarvello::platform
