#pragma once

#include "net/SocketEventSink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

namespace platform
{
class SplicePipe;
}

// Every network connection: a listener on 127.0.0.1 that accepts up to maxAccepted connections
// and reports events per accepted handle, or a client that resolves, connects and reports events
// for its one connection. Never blocks; driven by the process's event loop on the one thread.
//
// Start-up (bind/listen or lookup/connect) happens on the loop, never inside the constructor.
// Each object gets a periodic tick (onTick) of at most a few tens of milliseconds; a client's
// connect time-out (lookup and connect only) is reported once as Failed from the tick.
// Readiness follows the classic notification rules: Writable after a connect and after a send
// that was taken only in part; read events repeat while data remains; Closed on end of stream.
class AsyncSocket
{
public:
    // Receives start at InitialReadSize and double with every successful one up to the ceiling
    // (MaxReadSize, or lower through setReadSizes); a listener's read size is shared by all its
    // connections. When a receive at the full MaxReadSize ceiling fills the whole request, a
    // bulk transfer is under way and the rest of a GatherLimit area is asked for at once, so one
    // delivery then carries up to GatherLimit bytes. A lower ceiling (look-ahead fetches) never
    // delivers more than the ceiling.
    static constexpr int ReceiveBufferSize = 32768;
    static constexpr int InitialReadSize = 1024;
    static constexpr int MaxReadSize = 16384;
    static constexpr int GatherLimit = 256 * 1024;

    // Client.
    AsyncSocket(SocketEventSink* owner, const std::string& host, const std::string& service, uint32_t port,
                uint32_t timeoutSeconds);
    // Listener, bound to 127.0.0.1 only. At most maxAccepted connections are open at once (0 or
    // less: no limit); newcomers wait in the kernel's queue until one is released.
    AsyncSocket(SocketEventSink* owner, const std::string& service, uint32_t port, int maxAccepted);
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;
    virtual ~AsyncSocket();

    // Listener only: release one accepted connection; accepting resumes when the count drops
    // below maxAccepted.
    virtual void closeAccepted(SocketHandle handle);
    // Listener only: releases one accepted connection as closeAccepted does, but with a reset
    // (TcpSocket::abort): for a reply that stopped part-way, so that the peer never takes it
    // for whole.
    void abortAccepted(SocketHandle handle);
    // Called for each newly accepted connection before the owner is told; does nothing here.
    virtual void onAccepted(SocketHandle handle);

    [[nodiscard]] bool isValid() const;
    // Client: after Closed, true when the connection ended by a reset or a receive error, false
    // for an end of stream (the peer's orderly close).
    [[nodiscard]] bool endedByError() const;
    // Client: after a Failed before Connected, the error number of the connect (ECONNREFUSED,
    // EHOSTUNREACH, ...; ETIMEDOUT when the lookup and connect time-out passed); 0 when unknown.
    [[nodiscard]] int connectError() const;
    void setReadSizes(int initial, int maximum); // each capped at 16384
    // One send: the bytes the platform took, or 0 on any error (would-block included). Fewer than
    // length means: wait for Writable.
    [[nodiscard]] int64_t send(SocketHandle handle, const char* bytes, int64_t length);
    // first then second in one send (the same rules; the count covers both).
    [[nodiscard]] int64_t send(SocketHandle handle, std::string_view first, std::string_view second);
    // Client: while a pipe is set, what the connection receives goes into it instead, at most
    // limit bytes in all (the pipe is dropped then), each move reported by onSocketSpliced; a
    // pipe found full pauses reading (setReadingPaused resumes it). Null: received bytes are
    // delivered again. The pipe must outlive its use here.
    void setReceivePipe(platform::SplicePipe* pipe, int64_t limit);
    // Sends what pipe holds on handle (the same rules as send): the bytes taken, fewer than it
    // held meaning wait for Writable; -1 when the connection has failed.
    [[nodiscard]] int64_t sendFromPipe(SocketHandle handle, platform::SplicePipe& pipe);
    // Dotted IPv4 address of the peer: 1, or 0 with text emptied.
    [[nodiscard]] int peerAddress(SocketHandle handle, std::string& text) const;
    // Back-pressure: while reading is paused on handle (the own socket, or an accepted one of a
    // listener), nothing is received from it, so the peer's sends stall in the kernel's buffers
    // once they are full. Writable events go on. A hang-up is noticed when reading resumes (or
    // from a failed send). A handle that is neither does nothing.
    void setReadingPaused(SocketHandle handle, bool paused);
    [[nodiscard]] bool isReadingPaused(SocketHandle handle) const;

    [[nodiscard]] SocketHandle handle() const;
    [[nodiscard]] int readSize() const;
    [[nodiscard]] int acceptedCount() const;
    // The local port the socket is bound to (0 before start-up). A listener made with port 0 and
    // an empty service takes any free port; this tells which.
    [[nodiscard]] uint16_t localPort() const;

    // Number of AsyncSocket objects alive in the process.
    [[nodiscard]] static int liveCount();

    // Internal state, defined in the source file.
    struct Impl;

private:
    // Releases one accepted connection: with a reset (the peer sees it cut), or closed in order.
    void endAccepted(SocketHandle handle, bool reset);

    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello
