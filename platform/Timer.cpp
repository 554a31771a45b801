#include "platform/Timer.h"

#include <uv.h>

#include <utility>

namespace tarvello::platform
{

struct Timer::Block
{
    uv_timer_t handle{};
    std::function<void()> callback;
    bool attached = true;
};

Timer::Timer(std::function<void()> callback, EventLoop& loop) : block_(new Block), loop_(loop)
{
    block_->callback = std::move(callback);
    uv_timer_init(static_cast<uv_loop_t*>(loop_.native()), &block_->handle);
    block_->handle.data = block_;
}

Timer::~Timer()
{
    block_->attached = false;
    uv_timer_stop(&block_->handle);
    // The block (and the callback with its captures) stays until the loop has closed the
    // handle, so a callback that destroyed its own Timer returns through valid memory.
    uv_close(reinterpret_cast<uv_handle_t*>(&block_->handle),
             [](uv_handle_t* h) { delete static_cast<Block*>(h->data); });
}

void Timer::start(uint64_t timeoutMs, uint64_t repeatMs)
{
    auto* loop = static_cast<uv_loop_t*>(loop_.native());
    // The loop's cached time dates from its last pass; outside a pass that can be long ago.
    uv_update_time(loop);
    uv_timer_start(
        &block_->handle,
        [](uv_timer_t* h)
        {
            auto* block = static_cast<Block*>(h->data);
            if (block->attached)
            {
                block->callback();
            }
        },
        timeoutMs, repeatMs);
    loop_.notifyChange();
}

void Timer::stop()
{
    uv_timer_stop(&block_->handle);
}

bool Timer::isActive() const
{
    return uv_is_active(reinterpret_cast<const uv_handle_t*>(&block_->handle)) != 0;
}

} // namespace tarvello::platform
