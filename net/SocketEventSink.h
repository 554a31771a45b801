#pragma once

#include <cstdint>

namespace tarvello
{

class AsyncSocket;

// A socket handle as the platform knows it; -1 when absent.
using SocketHandle = int;
inline constexpr SocketHandle InvalidSocket = -1;

enum class SocketEvent : int
{
    Connecting = 0,   // client: the address is known and the connect is being issued now
    LookupFailed = 1, // client: the host-name lookup ended with an error
    Failed = 2,       // client: connect failed or timed out; listener: bind or listen failed
    Connected = 3,    // client: connection established
    Accepted = 3,     // listener, accepted-event form: a new connection was accepted
    Closed = 4,       // the peer closed, or a receive returned end of stream
    Writable = 5,     // sending may proceed (after a connect, and after a partial send)
};

// The owner of an AsyncSocket. Every callback may destroy the socket object that calls it; the
// socket touches nothing of itself afterwards. Bytes delivered are valid only during the call.
class SocketEventSink
{
public:
    virtual ~SocketEventSink() = default;
    virtual void onTick(AsyncSocket& socket) = 0;
    virtual void onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle) = 0;
    virtual void onSocketEvent(AsyncSocket& socket, SocketEvent event) = 0;
    virtual void onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle) = 0;
    virtual void onSocketData(AsyncSocket& socket, const char* bytes, int length) = 0;
    // Client with a receive pipe (AsyncSocket::setReceivePipe): length bytes went into it.
    virtual void onSocketSpliced(AsyncSocket& /*socket*/, int64_t /*length*/) {}
};

} // namespace tarvello
