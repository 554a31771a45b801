#pragma once

#include "net/AsyncSocket.h"
#include "net/BrowserTransport.h"

#include <memory>
#include <string>

namespace tarvello
{

namespace tls
{
class TlsSession;
} // namespace tls

// A browser connection carried inside a TLS session that the proxy opened on the accepted socket
// (after "200 Connection established") with a certificate of the user's own authority: the
// browser's HTTPS requests are read and answered here, in the clear, like plain ones.
class TlsTransport : public BrowserTransport
{
public:
    TlsTransport(AsyncSocket& listener, SocketHandle handle, std::unique_ptr<tls::TlsSession> session);
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;
    ~TlsTransport() override;

    [[nodiscard]] bool receive(std::string_view bytes, std::string_view& plain) override;
    [[nodiscard]] int64_t send(std::string_view first, std::string_view second = {}) override;
    [[nodiscard]] bool holding() const override;
    [[nodiscard]] bool flush() override;
    [[nodiscard]] bool splices() const override { return false; }
    [[nodiscard]] int64_t sendFromPipe(platform::SplicePipe& pipe) override;
    void setReadingPaused(bool paused) override;
    [[nodiscard]] bool isReadingPaused() const override;
    [[nodiscard]] bool handshaking() const override;
    void close(bool cut) override;

private:
    // Hands plain to the session as far as it takes it without holding more than a chunk of
    // records the socket has not taken: the count taken.
    size_t seal(std::string_view plain);

    AsyncSocket& listener_;
    SocketHandle handle_;
    std::unique_ptr<tls::TlsSession> session_;
    std::string plain_; // what the last bytes received carried
};

} // namespace tarvello
