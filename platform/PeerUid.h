#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello::platform
{

// Which local user owns the other end of a TCP connection made on this machine (IPv4).
//
// The kernel keeps, for every socket, the user that created it. For an accepted connection the
// other end is a socket of this machine whose own address and port are the accepted socket's peer
// address and port, and whose peer is the accepted socket's local address and port. Its owner is
// asked for with one netlink request of the socket diagnostics family (NETLINK_SOCK_DIAG,
// SOCK_DIAG_BY_FAMILY with an inet_diag_req_v2 naming that exact four-tuple), answered by one
// inet_diag_msg that carries the uid. When netlink cannot answer (no socket of that family, or a
// kernel without the TCP handler, which also says "not found"), the table /proc/net/tcp (and
// /proc/net/tcp6, for a dual-stack socket talking IPv4) is read instead; once netlink has
// answered for any socket, its "not found" is final, so that vanishing connections cannot make
// every look-up read the table (a few milliseconds with a few hundred sockets).
//
// Only a socket still held open by a process has an owner here: a socket whose process closed it
// (the kernel reports inode 0 for it, and uid 0 for its time-wait remains) has none, so that a
// vanished client can never pass for root.
//
// One netlink socket is opened on first use and kept; each look-up then costs one send and one
// receive on it (about 6 us). Nothing blocks: the kernel answers within the send.
class PeerUid
{
public:
    // The other end's socket as it sees itself: its own address and port, and those it is
    // connected to. Addresses in network byte order, ports in host order.
    struct Tuple
    {
        uint32_t localAddress = 0;
        uint16_t localPort = 0;
        uint32_t remoteAddress = 0;
        uint16_t remotePort = 0;
    };

    // What a netlink answer says about the socket asked for.
    enum class Answer
    {
        Owner,     // uid holds its owner
        NotFound,  // the kernel has no such socket (or no handler for the request)
        NoOwner,   // found, but held by no process (closed, time-wait)
        Unrelated, // a message for another request (an earlier sequence number): read on
        Malformed, // not a well-formed answer to this request
    };

    PeerUid();
    PeerUid(const PeerUid&) = delete;
    PeerUid& operator=(const PeerUid&) = delete;
    ~PeerUid();

    // The uid owning the other end of the connected IPv4 TCP socket fd, or none when it cannot be
    // found (the other end is gone, or neither netlink nor /proc knows it).
    [[nodiscard]] std::optional<uint32_t> ofPeer(int fd);

    // The effective uid of this process.
    [[nodiscard]] static uint32_t effectiveUid();
    // The tuple of fd's other end, or none when fd is not a connected IPv4 socket.
    [[nodiscard]] static std::optional<Tuple> peerTuple(int fd);

    // The bytes of the netlink request for tuple (a struct nlmsghdr and an inet_diag_req_v2).
    [[nodiscard]] static std::string diagRequest(const Tuple& tuple, uint32_t sequence);
    // Reads the messages of one received datagram; the first that concerns this request decides.
    // A datagram that is not a sequence of whole netlink messages is Malformed.
    [[nodiscard]] static Answer parseDiagAnswer(std::string_view bytes, const Tuple& tuple, uint32_t sequence,
                                                uint32_t& uid);
    // One line of /proc/net/tcp or /proc/net/tcp6: the owner when the line is tuple's socket and
    // it is held by a process; none otherwise (header lines, other sockets, damaged lines).
    [[nodiscard]] static std::optional<uint32_t> ownerInProcLine(std::string_view line, const Tuple& tuple);
    // The owner from the /proc tables alone.
    [[nodiscard]] static std::optional<uint32_t> ownerFromProc(const Tuple& tuple);

private:
    // Owner from netlink: Owner, NotFound or NoOwner; Malformed also when netlink cannot be used.
    [[nodiscard]] Answer askNetlink(const Tuple& tuple, uint32_t& uid);

    int netlink_ = -1;
    bool netlinkFailed_ = false;
    // Netlink has answered for some socket: its handler exists, so "not found" is believed.
    bool netlinkAnswers_ = false;
    uint32_t sequence_ = 0;
};

} // namespace tarvello::platform
