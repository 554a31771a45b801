#pragma once

#include "net/AsyncSocket.h"
#include "net/BrowserTransport.h"

namespace tarvello
{

// A browser connection carried by the accepted socket itself.
class SocketTransport : public BrowserTransport
{
public:
    SocketTransport(AsyncSocket& listener, SocketHandle handle) : listener_(listener), handle_(handle) {}

    [[nodiscard]] bool receive(std::string_view bytes, std::string_view& plain) override;
    [[nodiscard]] int64_t send(std::string_view first, std::string_view second = {}) override;
    [[nodiscard]] bool holding() const override { return false; }
    [[nodiscard]] bool flush() override { return true; }
    [[nodiscard]] bool splices() const override { return true; }
    [[nodiscard]] int64_t sendFromPipe(platform::SplicePipe& pipe) override;
    void setReadingPaused(bool paused) override;
    [[nodiscard]] bool isReadingPaused() const override;
    [[nodiscard]] bool handshaking() const override { return false; }
    void close(bool cut) override;

    [[nodiscard]] AsyncSocket& listener() { return listener_; }
    [[nodiscard]] SocketHandle handle() const { return handle_; }

private:
    AsyncSocket& listener_;
    SocketHandle handle_;
};

} // namespace tarvello
