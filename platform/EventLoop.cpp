#include "platform/EventLoop.h"

#include "platform/EpollSet.h"

#include <uv.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvello::platform
{

namespace
{

EventLoop* oldestLoop = nullptr;

} // namespace

struct EventLoop::Impl
{
    uv_loop_t loop{};
    uv_async_t wakeup{};
    std::mutex postMutex;
    std::deque<std::function<void()>> posted;
    // Posts from the loop's own thread skip the cross-thread wake-up (two system calls each):
    // an idle handle runs them on the next pass and keeps the loop from blocking meanwhile.
    std::thread::id loopThread = std::this_thread::get_id();
    uv_idle_t localRunner{};
    std::deque<std::function<void()>> localPosted;
    std::function<void()> changeHook;
    int dispatchDepth = 0;
    bool stopRequested = false;
    // Destroyed after the loop has closed every handle (the set's own among them).
    std::unique_ptr<EpollSet> pollSet;

    static void onWakeup(uv_async_t* handle)
    {
        auto* self = static_cast<Impl*>(handle->data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->postMutex);
            batch.swap(self->posted);
        }
        // Tasks posted while this batch runs go to the next wake-up, which uv_async_send has
        // already requested, so posting order is kept and a task cannot starve the loop.
        for (auto& task : batch)
        {
            task();
        }
    }

    static void onLocalPosts(uv_idle_t* handle)
    {
        auto* self = static_cast<Impl*>(handle->data);
        std::deque<std::function<void()>> batch;
        batch.swap(self->localPosted);
        uv_idle_stop(handle);
        for (auto& task : batch)
        {
            task();
        }
    }

    struct Dispatching
    {
        Impl& impl;
        explicit Dispatching(Impl& i) : impl(i) { ++impl.dispatchDepth; }
        ~Dispatching() { --impl.dispatchDepth; }
        Dispatching(const Dispatching&) = delete;
        Dispatching& operator=(const Dispatching&) = delete;
    };
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>())
{
    if (uv_loop_init(&impl_->loop) != 0 || uv_async_init(&impl_->loop, &impl_->wakeup, &Impl::onWakeup) != 0)
    {
        // Without a loop nothing in the process can work; this only fails when the process is
        // out of descriptors or memory at start.
        std::abort();
    }
    impl_->wakeup.data = impl_.get();
    uv_idle_init(&impl_->loop, &impl_->localRunner);
    impl_->localRunner.data = impl_.get();
    if (oldestLoop == nullptr)
    {
        oldestLoop = this;
    }
}

EventLoop::~EventLoop()
{
    if (oldestLoop == this)
    {
        oldestLoop = nullptr;
    }
    {
        std::lock_guard lock(impl_->postMutex);
        impl_->posted.clear();
    }
    impl_->localPosted.clear();
    uv_walk(
        &impl_->loop,
        [](uv_handle_t* handle, void*)
        {
            if (uv_is_closing(handle) == 0)
            {
                uv_close(handle, nullptr);
            }
        },
        nullptr);
    // Handles closed here may belong to objects that leaked; their blocks are not freed, which
    // is better than freeing memory another object still points at.
    while (uv_loop_close(&impl_->loop) == UV_EBUSY)
    {
        uv_run(&impl_->loop, UV_RUN_NOWAIT);
    }
}

EventLoop& EventLoop::current()
{
    if (oldestLoop == nullptr)
    {
        static EventLoop fallback;
        if (oldestLoop == nullptr)
        {
            oldestLoop = &fallback;
        }
    }
    return *oldestLoop;
}

void EventLoop::run()
{
    // A stop() issued before run() (a close request during start-up) still counts.
    Impl::Dispatching guard(*impl_);
    while (!impl_->stopRequested)
    {
        uv_run(&impl_->loop, UV_RUN_DEFAULT);
    }
    impl_->stopRequested = false;
}

bool EventLoop::runUntil(const std::function<bool()>& pred, int timeoutMs)
{
    if (pred())
    {
        return true;
    }
    Impl::Dispatching guard(*impl_);
    // The blocks must outlive their close callbacks, which run on a later pass.
    struct Deadline
    {
        uv_timer_t timer{};
        bool expired = false;
    };
    struct Check
    {
        uv_prepare_t prepare{};
        const std::function<bool()>* pred = nullptr;
        bool held = false; // pred() is called until it first holds, never after
    };
    auto* deadline = new Deadline;
    auto* check = new Check;
    const auto onPrepareCheck = [](uv_prepare_t* p)
    {
        auto* c = static_cast<Check*>(p->data);
        if (!c->held)
        {
            c->held = (*c->pred)();
            if (c->held)
            {
                uv_stop(p->loop);
            }
        }
    };
    check->pred = &pred;
    uv_timer_init(&impl_->loop, &deadline->timer);
    deadline->timer.data = deadline;
    uv_update_time(&impl_->loop);
    uv_timer_start(
        &deadline->timer, [](uv_timer_t* t) { static_cast<Deadline*>(t->data)->expired = true; },
        static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs), 0);
    // Right before the loop would block: when a callback of this pass (a timer, say) already
    // made pred() hold, do not wait for the next event.
    uv_prepare_init(&impl_->loop, &check->prepare);
    check->prepare.data = check;
    uv_prepare_start(&check->prepare, onPrepareCheck);
    while (!check->held && !deadline->expired)
    {
        uv_run(&impl_->loop, UV_RUN_ONCE);
        if (!check->held)
        {
            check->held = pred();
        }
    }
    const bool held = check->held;
    uv_close(reinterpret_cast<uv_handle_t*>(&deadline->timer),
             [](uv_handle_t* h) { delete static_cast<Deadline*>(h->data); });
    uv_close(reinterpret_cast<uv_handle_t*>(&check->prepare),
             [](uv_handle_t* h) { delete static_cast<Check*>(h->data); });
    return held;
}

void EventLoop::stop()
{
    impl_->stopRequested = true;
    uv_stop(&impl_->loop);
}

void EventLoop::pump()
{
    if (impl_->dispatchDepth > 0)
    {
        return;
    }
    Impl::Dispatching guard(*impl_);
    uv_run(&impl_->loop, UV_RUN_NOWAIT);
}

int EventLoop::backendFd() const
{
    return uv_backend_fd(&impl_->loop);
}

int EventLoop::backendTimeout() const
{
    return uv_backend_timeout(&impl_->loop);
}

void EventLoop::setChangeHook(std::function<void()> hook)
{
    impl_->changeHook = std::move(hook);
}

void EventLoop::post(std::function<void()> task)
{
    if (std::this_thread::get_id() == impl_->loopThread)
    {
        impl_->localPosted.push_back(std::move(task));
        if (uv_is_active(reinterpret_cast<uv_handle_t*>(&impl_->localRunner)) == 0)
        {
            uv_idle_start(&impl_->localRunner, &Impl::onLocalPosts);
            notifyChange();
        }
        return;
    }
    {
        std::lock_guard lock(impl_->postMutex);
        impl_->posted.push_back(std::move(task));
    }
    uv_async_send(&impl_->wakeup);
}

void* EventLoop::native() const
{
    return &impl_->loop;
}

EpollSet& EventLoop::pollSet()
{
    if (!impl_->pollSet)
    {
        impl_->pollSet = std::make_unique<EpollSet>(&impl_->loop);
        notifyChange();
    }
    return *impl_->pollSet;
}

void EventLoop::notifyChange()
{
    if (impl_->dispatchDepth == 0 && impl_->changeHook)
    {
        impl_->changeHook();
    }
}

uint64_t tickMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint32_t tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace tarvello::platform
