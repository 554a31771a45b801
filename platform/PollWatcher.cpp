#include "platform/PollWatcher.h"

#include "platform/EpollSet.h"

#include <sys/epoll.h>

#include <utility>

namespace tarvello::platform
{

struct PollWatcher::Block : EpollSet::Member
{
    Callback callback;
    EpollSet* set = nullptr;
    int fd = -1;
    int events = 0;
    bool added = false; // in the set (from the first interest on)
    // An error stops the watching (as a poll handle does), so that a condition that cannot be
    // cleared is not reported on every pass; setEvents() watches again.
    bool stoppedByError = false;

    void onEpollEvents(uint32_t epollEvents) override;
};

namespace
{

// Interest with nothing to watch: errors and hang-ups are reported whatever the mask, so a quiet
// member is armed for one report only, which is then dropped (its watcher asked for nothing).
constexpr uint32_t Quiet = EPOLLONESHOT;

uint32_t toEpoll(int events)
{
    uint32_t epoll = 0;
    if ((events & PollWatcher::Readable) != 0)
    {
        epoll |= EPOLLIN;
    }
    if ((events & PollWatcher::Writable) != 0)
    {
        epoll |= EPOLLOUT;
    }
    if ((events & PollWatcher::HangUp) != 0)
    {
        epoll |= EPOLLRDHUP;
    }
    return epoll == 0 ? Quiet : epoll;
}

} // namespace

void PollWatcher::Block::onEpollEvents(uint32_t epollEvents)
{
    if (events == 0 || stoppedByError)
    {
        return;
    }
    if ((epollEvents & EPOLLERR) != 0)
    {
        stoppedByError = true;
        set->modify(fd, *this, Quiet);
        callback(0, true);
        return;
    }
    int reported = 0;
    if ((epollEvents & EPOLLIN) != 0)
    {
        reported |= Readable;
    }
    if ((epollEvents & EPOLLOUT) != 0)
    {
        reported |= Writable;
    }
    if ((epollEvents & EPOLLRDHUP) != 0)
    {
        reported |= HangUp;
    }
    if ((epollEvents & EPOLLHUP) != 0)
    {
        // Both directions are over: whatever is watched will not block any more.
        reported |= Readable | Writable | HangUp;
    }
    reported &= events;
    if (reported != 0)
    {
        callback(reported, false);
    }
}

PollWatcher::PollWatcher(int fd, Callback callback, EventLoop& loop) : block_(new Block), loop_(loop), fd_(fd)
{
    block_->callback = std::move(callback);
    block_->set = &loop_.pollSet();
    block_->fd = fd;
}

PollWatcher::~PollWatcher()
{
    if (block_ == nullptr)
    {
        return;
    }
    if (!block_->added)
    {
        delete block_;
        return;
    }
    // Events already gathered for this descriptor in the running pass are dropped.
    block_->set->remove(fd_, std::unique_ptr<EpollSet::Member>(block_));
}

void PollWatcher::setEvents(int events)
{
    if (block_ == nullptr || (events == events_ && !block_->stoppedByError))
    {
        return;
    }
    block_->stoppedByError = false;
    events_ = block_->events = events;
    if (block_->added)
    {
        block_->set->modify(fd_, *block_, toEpoll(events));
        return;
    }
    if (events == 0)
    {
        return;
    }
    // The descriptor joins the set with its first interest (one call instead of two).
    block_->added = block_->set->add(fd_, *block_, toEpoll(events));
    if (!block_->added)
    {
        delete block_;
        block_ = nullptr;
    }
}

} // namespace tarvello::platform
