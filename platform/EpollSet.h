#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvello::platform
{

// One private epoll set per event loop, watched by the loop as a single descriptor. A member is
// added once, its interest changed in place (EPOLL_CTL_MOD) and removed once: libuv's own poll
// handles cost an add and a delete at every start and every change of interest, which made
// event bookkeeping the largest share of system calls per proxied request.
//
// Level-triggered. A member removed while a batch of events is being dispatched is freed only
// after the batch, and the events still queued for it are dropped.
class EpollSet
{
public:
    class Member
    {
    public:
        Member() = default;
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        virtual ~Member() = default;
        // epollEvents as epoll_wait reported them.
        virtual void onEpollEvents(uint32_t epollEvents) = 0;

    private:
        friend class EpollSet;
        bool removed_ = false;
    };

    // loop: the uv_loop_t the set's descriptor is watched on.
    explicit EpollSet(void* loop);
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;
    // After the loop has closed its handles (the set's among them).
    ~EpollSet();

    // False when the kernel refuses the descriptor (then member is not in the set).
    [[nodiscard]] bool add(int fd, Member& member, uint32_t epollEvents);
    void modify(int fd, Member& member, uint32_t epollEvents);
    // Takes ownership of member: deletes it now, or after the batch being dispatched.
    void remove(int fd, std::unique_ptr<Member> member);

private:
    struct Handle;
    void dispatch();

    Handle* handle_;
    int epollFd_ = -1;
    int members_ = 0;
    int dispatching_ = 0; // depth: a callback may run a nested pass of the loop
    std::vector<std::unique_ptr<Member>> graveyard_;
};

} // namespace tarvello::platform
