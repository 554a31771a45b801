#pragma once

#include <cstdint>
#include <string>

namespace tarvello::platform
{

// Thin wrappers over the IPv4 TCP socket calls. Every descriptor they make is non-blocking and
// close-on-exec. Addresses are IPv4 in network byte order, ports in host order. Nothing here
// blocks except peerAddress (which never waits in practice on Linux).
class TcpSocket
{
public:
    static constexpr int Invalid = -1;

    enum class IoStatus
    {
        Done,       // bytes moved (or, for connect, connected at once)
        WouldBlock, // try again on readiness (connect: in progress)
        EndOfStream,
        Failed,
    };

    struct IoResult
    {
        IoStatus status;
        int64_t bytes; // bytes moved when Done; 0 otherwise
    };

    // A new IPv4 stream socket, or Invalid.
    [[nodiscard]] static int create();
    static void close(int fd);
    // Closes with a reset instead of an orderly end (SO_LINGER of 0): the peer sees the
    // connection fail rather than end, and whatever was not yet sent is dropped. For a reply
    // that stopped part-way, which a clean end would pass off as whole.
    static void abort(int fd);
    // The error number of the last call here that failed (errno), for telling why.
    [[nodiscard]] static int lastError();

    // Binds to 127.0.0.1:port (0: any free port) with address reuse, so that a restart is not
    // refused while old connections linger. True on success.
    [[nodiscard]] static bool bindLoopback(int fd, uint16_t port);
    [[nodiscard]] static bool listen(int fd, int backlog);
    // Whether a listener could be made on 127.0.0.1:port now: 0, or the errno that stopped the
    // bind or listen. The socket is closed again at once.
    [[nodiscard]] static int probeLoopbackListen(uint16_t port);
    // The next pending connection (non-blocking, without Nagle's delay: its writes are whole reply
    // parts, and a small part held for the peer's delayed acknowledgement would stall a kept
    // connection for tens of milliseconds), or Invalid when none or on error.
    [[nodiscard]] static int accept(int fd);
    // Starts a connect: Done, WouldBlock (in progress) or Failed.
    [[nodiscard]] static IoStatus connect(int fd, uint32_t address, uint16_t port);
    // The socket's pending error (0 when none); tells how a connect in progress ended.
    [[nodiscard]] static int pendingError(int fd);

    [[nodiscard]] static IoResult receive(int fd, char* buffer, int64_t length);
    // Never raises SIGPIPE.
    [[nodiscard]] static IoResult send(int fd, const char* bytes, int64_t length);
    // first then second with one call (a head and the first bytes of its body in one segment).
    [[nodiscard]] static IoResult send(int fd, const char* first, int64_t firstLength, const char* second,
                                       int64_t secondLength);

    // The dotted form of an address.
    [[nodiscard]] static std::string dotted(uint32_t address);
    // Dotted peer address; false (text emptied) on error.
    [[nodiscard]] static bool peerAddress(int fd, std::string& text);
    // Port the socket is bound to, or 0.
    [[nodiscard]] static uint16_t localPort(int fd);

    // Reads a strict dotted-quad IPv4 address ("a.b.c.d", each 0-255). True on success.
    [[nodiscard]] static bool parseAddress(const std::string& text, uint32_t& address);
    // Port of a named TCP service from the system's service table, or 0 when unknown.
    [[nodiscard]] static uint16_t servicePort(const std::string& service);
};

} // namespace tarvello::platform
