#include "platform/PollWatcher.h"

#include <uv.h>

#include <utility>

namespace tarvello::platform
{

struct PollWatcher::Block
{
    uv_poll_t handle{};
    Callback callback;
    bool attached = true;
    // libuv stops a poll handle by itself when it reports an error.
    bool stoppedByError = false;
};

namespace
{

int toUv(int events)
{
    int uv = 0;
    if ((events & PollWatcher::Readable) != 0)
    {
        uv |= UV_READABLE;
    }
    if ((events & PollWatcher::Writable) != 0)
    {
        uv |= UV_WRITABLE;
    }
    if ((events & PollWatcher::HangUp) != 0)
    {
        uv |= UV_DISCONNECT;
    }
    return uv;
}

int fromUv(int uv)
{
    int events = 0;
    if ((uv & UV_READABLE) != 0)
    {
        events |= PollWatcher::Readable;
    }
    if ((uv & UV_WRITABLE) != 0)
    {
        events |= PollWatcher::Writable;
    }
    if ((uv & UV_DISCONNECT) != 0)
    {
        events |= PollWatcher::HangUp;
    }
    return events;
}

} // namespace

PollWatcher::PollWatcher(int fd, Callback callback, EventLoop& loop) : block_(new Block), loop_(loop), fd_(fd)
{
    block_->callback = std::move(callback);
    valid_ = uv_poll_init(static_cast<uv_loop_t*>(loop_.native()), &block_->handle, fd) == 0;
    if (!valid_)
    {
        delete block_;
        block_ = nullptr;
        return;
    }
    block_->handle.data = block_;
}

PollWatcher::~PollWatcher()
{
    if (block_ == nullptr)
    {
        return;
    }
    block_->attached = false;
    // Closing stops the handle too (one stop, one system call, instead of two).
    // Freed by the loop after the close; a callback running right now returns through valid
    // memory, and libuv drops events already gathered for this descriptor.
    uv_close(reinterpret_cast<uv_handle_t*>(&block_->handle),
             [](uv_handle_t* h) { delete static_cast<Block*>(h->data); });
}

void PollWatcher::setEvents(int events)
{
    if (block_ == nullptr || (events == events_ && !block_->stoppedByError))
    {
        return;
    }
    events_ = events;
    block_->stoppedByError = false;
    if (events == 0)
    {
        uv_poll_stop(&block_->handle);
        return;
    }
    uv_poll_start(&block_->handle, toUv(events),
                  [](uv_poll_t* h, int status, int uvEvents)
                  {
                      auto* block = static_cast<Block*>(h->data);
                      if (status < 0)
                      {
                          block->stoppedByError = true;
                      }
                      if (block->attached)
                      {
                          block->callback(fromUv(uvEvents), status < 0);
                      }
                  });
    loop_.notifyChange();
}

} // namespace tarvello::platform
