#pragma once

#include "platform/DdeHandler.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello::platform
{

// A small conversation service between the processes of one user, standing in for DDE.
//
// Announcing a service name creates the Unix-domain socket "dde-<NAME>" (the name upper-cased,
// since service names are matched case-blind) in the runtime directory. A client connects to that
// socket and opens a conversation on one topic; then it sends request and execute transactions,
// each answered by the server. Names are 1 to 63 characters of letters, digits, "_", "-" and ".".
//
// Wire format, both directions: frames of a 4-byte little-endian payload length, a 1-byte type and
// the payload (at most 65536 bytes; a larger frame ends the connection):
//   1 Connect          client -> server   topic
//   2 ConnectReply     server -> client   1 byte: 1 accepted, 0 refused (then the server closes)
//   3 Request          client -> server   4-byte transaction id, 1-byte format (1 = text), item
//   4 RequestReply     server -> client   4-byte transaction id, 1 byte: 1 data follows, 0 none; data
//   5 Execute          client -> server   4-byte transaction id, command
//   6 ExecuteReply     server -> client   4-byte transaction id, 2-byte status
// Closing the socket ends the conversation.
//
// Client connections and executes are synchronous with a bounded wait (the peer is another local
// process); requests are asynchronous: the reply arrives through the handler on the event loop.
// Conversation handles and transaction ids are non-zero; 0 means failure.
class DdeService
{
public:
    static constexpr uint16_t Ack = 0x8000;
    static constexpr uint16_t Busy = 0x4000;
    static constexpr int WaitMs = 2000;

    explicit DdeService(DdeHandler& handler, EventLoop& loop = EventLoop::current());
    DdeService(const DdeService&) = delete;
    DdeService& operator=(const DdeService&) = delete;
    ~DdeService(); // withdraws every name and ends every conversation without telling the handler

    // 1 when the name is announced; 0 for a bad name, a name a live process already announces, or
    // a socket that cannot be made. A socket left behind by a process that ended is replaced.
    [[nodiscard]] int announce(std::string_view service);
    void withdraw(std::string_view service);

    // Client side.
    [[nodiscard]] uint32_t connect(std::string_view service, std::string_view topic);
    void disconnect(uint32_t conversation); // never calls the handler
    [[nodiscard]] uint32_t request(uint32_t conversation, std::string_view item);
    // The status of a synchronous execute; 0 when it failed or timed out.
    [[nodiscard]] uint16_t execute(uint32_t conversation, std::string_view command);
    [[nodiscard]] bool isConnected(uint32_t conversation) const;

    // The socket path of a service name ("" for a bad name or no runtime directory).
    [[nodiscard]] static std::string socketPath(std::string_view service);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello::platform
