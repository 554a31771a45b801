#pragma once

#include "platform/EventLoop.h"

#include <functional>

namespace tarvello::platform
{

// Readiness of one of our own non-blocking descriptors, level-triggered: while the descriptor
// stays ready for a watched condition, the callback is called on every pass of the loop.
// Readiness can be spurious, so readers must cope with EAGAIN.
//
// The callback may destroy the watcher (and close the descriptor); the handle lives apart from
// the object and drops every event once its owner is gone. At most one watcher per descriptor;
// destroy the watcher before closing the descriptor.
class PollWatcher
{
public:
    enum Events : int
    {
        Readable = 1,
        Writable = 2,
        HangUp = 4,
    };
    // events: the Events that were reported; failed: the loop reported an error on the
    // descriptor (a failed connect, a reset) and stopped watching it; the socket's pending
    // error or the next receive tells what happened, and setEvents() watches again.
    using Callback = std::function<void(int events, bool failed)>;

    PollWatcher(int fd, Callback callback, EventLoop& loop = EventLoop::current());
    PollWatcher(const PollWatcher&) = delete;
    PollWatcher& operator=(const PollWatcher&) = delete;
    ~PollWatcher();

    // Watches exactly these Events; 0 stops watching. Cheap when nothing changes.
    void setEvents(int events);
    // False once the loop has refused the descriptor (at the first setEvents() that asks for
    // something); then no event is ever reported.

private:
    struct Block;
    Block* block_;
    EventLoop& loop_;
    int fd_;
    int events_ = 0;
};

} // namespace tarvello::platform
