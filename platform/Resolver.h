#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarvello::platform
{

// One asynchronous host-name lookup for an IPv4 address, run on the loop's worker threads and
// answered on the loop's thread. Destroying the Resolver (or cancel()) detaches it: a lookup
// already running finishes on its own and its answer is dropped.
class Resolver
{
public:
    // found: the lookup succeeded; address: its first IPv4 address, network byte order.
    // The callback may destroy the Resolver.
    using Callback = std::function<void(bool found, uint32_t address)>;

    explicit Resolver(EventLoop& loop = EventLoop::current());
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver();

    // Starts a lookup of host (cancelling one still pending). False when the lookup could not
    // be started; then the callback is never called.
    [[nodiscard]] bool start(const std::string& host, Callback callback);
    void cancel();
    [[nodiscard]] bool isPending() const { return request_ != nullptr; }

private:
    struct Request;
    friend struct Request;
    Request* request_ = nullptr;
    EventLoop& loop_;
};

} // namespace tarvello::platform
