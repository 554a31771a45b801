#pragma once

#include <cstdint>
#include <string_view>

namespace tarvello
{

namespace platform
{
class SplicePipe;
} // namespace platform

// What carries one browser connection's bytes: the accepted socket itself (SocketTransport), or
// a TLS session the proxy opened on it with the user's authority (TlsTransport). A connection is
// served the same way on either: one framing, one rule for keeping it open, one relay.
class BrowserTransport
{
public:
    virtual ~BrowserTransport() = default;

    // Bytes the socket received; plain: the plain bytes they carry (valid until the next call).
    // False once the browser's side has ended (a TLS session that failed or said it has
    // finished).
    [[nodiscard]] virtual bool receive(std::string_view bytes, std::string_view& plain) = 0;
    // first then second, in one send where the socket allows: the plain bytes taken. Fewer than
    // offered, or a transport left holding bytes (holding()), and Writable follows.
    [[nodiscard]] virtual int64_t send(std::string_view first, std::string_view second = {}) = 0;
    // Bytes taken but not yet on the socket (TLS records the socket did not take).
    [[nodiscard]] virtual bool holding() const = 0;
    // The socket is writable again: what it holds goes first. True when it holds nothing more.
    [[nodiscard]] virtual bool flush() = 0;
    // Sends what pipe holds (splices() only), as send does.
    [[nodiscard]] virtual bool splices() const = 0;
    [[nodiscard]] virtual int64_t sendFromPipe(platform::SplicePipe& pipe) = 0;
    virtual void setReadingPaused(bool paused) = 0;
    [[nodiscard]] virtual bool isReadingPaused() const = 0;
    // The handshake is under way: the browser is at work, though no request has come yet.
    [[nodiscard]] virtual bool handshaking() const = 0;
    // Ends the connection: orderly (a TLS session says close_notify first), or, when cut, with
    // a reset and nothing said, so that the browser never takes a part for the whole.
    virtual void close(bool cut) = 0;
};

} // namespace tarvello
