#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvello::platform
{

class EpollSet;

// The process's one event loop, on the user-interface thread. Sockets, timers, host-name lookups
// and posted tasks are all dispatched from it. It can run on its own (headless) or be pumped by a
// host toolkit loop (the desktop shell): watch backendFd() for readability, call pump() when it
// is readable or when backendTimeout() milliseconds have passed, and re-arm after every pump.
//
// Everything except post() must be called on the loop's thread. Idle never spins: run() and
// runUntil() block in the kernel until a descriptor is ready or a timer is due.
class EventLoop
{
public:
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    // Drops posted tasks still queued, closes every handle still open and lets the close
    // callbacks finish. Platform objects should be gone by then.
    ~EventLoop();

    // The loop every platform object uses: the oldest one alive (made on first use when none
    // exists; that one lives until the process ends).
    static EventLoop& current();

    // Runs until stop() is called (headless shell, tests).
    void run();
    // Runs until pred() holds or timeoutMs passes; true when pred() held. For tests.
    bool runUntil(const std::function<bool()>& pred, int timeoutMs);
    // Makes run() return after the current callback; on the loop's thread (from another thread,
    // post a task that calls it).
    void stop();

    // Host-loop integration: one non-blocking pass; a call from inside a pass does nothing.
    void pump();
    [[nodiscard]] int backendFd() const;
    [[nodiscard]] int backendTimeout() const; // milliseconds, -1 for none
    // Called whenever a watcher or timer is started or changed outside a pass of the loop, so
    // that a host loop can schedule a pump (changes made inside a pass are picked up by the
    // re-arm that follows every pump).
    void setChangeHook(std::function<void()> hook);

    // Thread-safe: runs task on the loop's thread on a later pass (never inside this call), in
    // posting order among the tasks posted from one thread.
    void post(std::function<void()> task);

    // For platform code only: the underlying uv_loop_t.
    [[nodiscard]] void* native() const;
    // For platform code only: the loop's private epoll set (made on first use).
    [[nodiscard]] EpollSet& pollSet();
    // Platform code calls this after starting or changing a watcher or timer.
    void notifyChange();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Milliseconds from a monotonic clock, as a wrapping 32-bit count.
[[nodiscard]] uint32_t tickCount();
// Microseconds of the same monotonic clock, in 64 bits (no wrap).
[[nodiscard]] uint64_t tickMicros();

} // namespace tarvello::platform
