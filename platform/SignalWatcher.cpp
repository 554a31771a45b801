#include "platform/SignalWatcher.h"

#include <uv.h>

#include <csignal>
#include <utility>

namespace tarvello::platform
{

namespace
{

constexpr int WatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SignalCount = sizeof WatchedSignals / sizeof WatchedSignals[0];

} // namespace

struct SignalWatcher::Block
{
    uv_signal_t handles[SignalCount]{};
    Callback callback;
    bool attached = true;
    int open = 0; // handles not yet closed; the block goes with the last one
};

SignalWatcher::SignalWatcher(Callback callback, EventLoop& loop) : block_(new Block)
{
    block_->callback = std::move(callback);
    auto* uvLoop = static_cast<uv_loop_t*>(loop.native());
    for (int i = 0; i < SignalCount; ++i)
    {
        uv_signal_t& handle = block_->handles[i];
        uv_signal_init(uvLoop, &handle);
        handle.data = block_;
        ++block_->open;
        uv_signal_start(
            &handle,
            [](uv_signal_t* h, int signalNumber)
            {
                auto* block = static_cast<Block*>(h->data);
                if (block->attached)
                {
                    block->callback(signalNumber);
                }
            },
            WatchedSignals[i]);
        uv_unref(reinterpret_cast<uv_handle_t*>(&handle));
    }
    loop.notifyChange();
}

SignalWatcher::~SignalWatcher()
{
    block_->attached = false;
    for (uv_signal_t& handle : block_->handles)
    {
        uv_signal_stop(&handle);
        uv_close(reinterpret_cast<uv_handle_t*>(&handle),
                 [](uv_handle_t* h)
                 {
                     auto* block = static_cast<Block*>(h->data);
                     if (--block->open == 0)
                     {
                         delete block;
                     }
                 });
    }
}

} // namespace tarvello::platform
