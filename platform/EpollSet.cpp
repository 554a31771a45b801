#include "platform/EpollSet.h"

#include <uv.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace tarvello::platform
{

struct EpollSet::Handle
{
    uv_poll_t poll{};
    EpollSet* owner = nullptr;
};

namespace
{

// Events taken per pass; more ready descriptors stay ready for the next pass (level-triggered).
constexpr int BatchSize = 256;

} // namespace

EpollSet::EpollSet(void* loop) : handle_(new Handle)
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    auto* uvLoop = static_cast<uv_loop_t*>(loop);
    if (epollFd_ < 0 || uv_poll_init(uvLoop, &handle_->poll, epollFd_) != 0)
    {
        // Like the loop itself: only possible when the process is out of descriptors at start.
        std::abort();
    }
    handle_->owner = this;
    handle_->poll.data = handle_;
    uv_poll_start(&handle_->poll, UV_READABLE,
                  [](uv_poll_t* h, int, int)
                  {
                      auto* handle = static_cast<Handle*>(h->data);
                      if (handle->owner != nullptr)
                      {
                          handle->owner->dispatch();
                      }
                  });
    // The set keeps the loop alive only while it has members.
    uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->poll));
}

EpollSet::~EpollSet()
{
    handle_->owner = nullptr;
    if (uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle_->poll)) != 0)
    {
        delete handle_; // the loop closed it already, and has run its close callbacks
    }
    else
    {
        uv_close(reinterpret_cast<uv_handle_t*>(&handle_->poll),
                 [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
    }
    if (epollFd_ >= 0)
    {
        ::close(epollFd_);
    }
}

bool EpollSet::add(int fd, Member& member, uint32_t epollEvents)
{
    epoll_event event{};
    event.events = epollEvents;
    event.data.ptr = &member;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
    {
        return false;
    }
    if (members_++ == 0)
    {
        uv_ref(reinterpret_cast<uv_handle_t*>(&handle_->poll));
    }
    return true;
}

void EpollSet::modify(int fd, Member& member, uint32_t epollEvents)
{
    epoll_event event{};
    event.events = epollEvents;
    event.data.ptr = &member;
    (void)::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

void EpollSet::remove(int fd, std::unique_ptr<Member> member)
{
    // The descriptor may share its open file with a child process (a launched browser
    // inherits nothing, but a descriptor can be duplicated), so it is taken out explicitly
    // rather than left to close().
    (void)::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    if (--members_ == 0)
    {
        uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->poll));
    }
    member->removed_ = true;
    if (dispatching_ > 0)
    {
        graveyard_.push_back(std::move(member));
    }
}

void EpollSet::dispatch()
{
    std::array<epoll_event, BatchSize> events{};
    const int count = ::epoll_wait(epollFd_, events.data(), BatchSize, 0);
    ++dispatching_;
    for (int i = 0; i < count; ++i)
    {
        auto* member = static_cast<Member*>(events[static_cast<size_t>(i)].data.ptr);
        if (!member->removed_)
        {
            member->onEpollEvents(events[static_cast<size_t>(i)].events);
        }
    }
    if (--dispatching_ == 0)
    {
        graveyard_.clear();
    }
}

} // namespace tarvello::platform
