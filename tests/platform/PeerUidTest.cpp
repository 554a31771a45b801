/*
 * Checks how PeerUid finds the user who owns the other end of a loopback TCP connection. It has
 * two roads, a netlink socket query and the kernel's table under /proc, and both start from a
 * tuple that describes the connection as the client sees it. The parsers are first fed recorded or
 * altered bytes and table lines, which needs no live socket. Then real connections are looked up
 * by both roads, made by this process and, when run as root, by a child under another uid.
 */
#include "platform/PeerUid.h"
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

using tarvello::platform::PeerUid;
using tarvello::platform::TcpSocket;
using Answer = PeerUid::Answer;

namespace
{

// The kernel's answer (Linux 6.18) to diagRequest(RecordedTuple, 7): the client end of a
// loopback connection 127.0.0.1:40124 -> 127.0.0.1:40123, made by a process running as uid
// 65534. One inet_diag_msg (established, uid 0xfffe, inode 0x6979) and four attributes.
const std::string RecordedAnswer("\x7c\x00\x00\x00\x14\x00\x00\x00\x07\x00\x00\x00\x17\x3c\x00\x00"
                                 "\x02\x01\x00\x00\x9c\xbc\x9c\xbb\x7f\x00\x00\x01\x00\x00\x00\x00"
                                 "\x00\x00\x00\x00\x00\x00\x00\x00\x7f\x00\x00\x01\x00\x00\x00\x00"
                                 "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x10\x00\x00"
                                 "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                 "\xfe\xff\x00\x00\x79\x69\x00\x00\x05\x00\x08\x00\x00\x00\x00\x00"
                                 "\x08\x00\x0f\x00\x00\x00\x00\x00\x0c\x00\x15\x00\x01\x00\x00\x00"
                                 "\x00\x00\x00\x00\x06\x00\x16\x00\x52\x00\x00\x00",
                                 124);

// Addresses are in network byte order while ports are plain host numbers; mixing the two up would
// make each comparison with a kernel answer fail.
PeerUid::Tuple tuple(uint16_t localPort, uint16_t remotePort)
{
    PeerUid::Tuple t;
    t.localAddress = htonl(INADDR_LOOPBACK);
    t.localPort = localPort;
    t.remoteAddress = htonl(INADDR_LOOPBACK);
    t.remotePort = remotePort;
    return t;
}

// The client's end is the local one. In hex the ports are 9CBC and 9CBB, the form in which they
// appear in the recorded bytes and in the table lines below.
const PeerUid::Tuple RecordedTuple = tuple(40124, 40123);

// Offset of a field of the inet_diag_msg inside the recorded answer.
constexpr size_t diagField(size_t offsetInMessage)
{
    // The message follows the 16-byte netlink header, so the state, at offset 1 of the message, is
    // byte 17 of the answer.
    return sizeof(nlmsghdr) + offsetInMessage;
}

// Returns an altered copy and leaves the recorded answer intact for the next case. The type of
// value sets how many bytes are overwritten, so it must match the field's width, and offset plus
// that width must lie within bytes.
template <typename T> std::string patched(std::string bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// Builds a netlink error message. The error is a negative errno, or 0 for a plain acknowledgement,
// and the sequence has to equal the request's for the parser to take it as the answer.
std::string errorAnswer(uint32_t sequence, int error)
{
    struct
    {
        nlmsghdr header;
        nlmsgerr body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = NLMSG_ERROR;
    message.header.nlmsg_seq = sequence;
    message.body.error = error;
    return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

// A connected loopback pair: the accepted end is `server`.
struct Pair
{
    int listener = TcpSocket::create();
    int client = TcpSocket::Invalid;
    int server = TcpSocket::Invalid;

    // connectAs: when set, the client end is made in a child process running as that uid, which
    // keeps it open until the pair is destroyed.
    explicit Pair(std::optional<uint32_t> connectAs = std::nullopt)
    {
        // Port 0 lets the system pick a free one, which is read back below for the client to use.
        EXPECT_TRUE(TcpSocket::bindLoopback(listener, 0));
        EXPECT_TRUE(TcpSocket::listen(listener, 5));
        const uint16_t port = TcpSocket::localPort(listener);
        if (connectAs)
        {
            // The pipe serves as a leash: the child keeps its connection open until the parent
            // closes the write end.
            int pipeEnds[2] = {-1, -1};
            EXPECT_EQ(::pipe(pipeEnds), 0);
            child_ = ::fork();
            if (child_ == 0)
            {
                ::close(pipeEnds[1]);
                // The group goes first, because once the uid is no longer root the process may not
                // change its group. The child's copy of the write end is already closed; left
                // open, it would keep the read below from ever seeing the end of the pipe.
                if (::setresgid(*connectAs, *connectAs, *connectAs) != 0 ||
                    ::setresuid(*connectAs, *connectAs, *connectAs) != 0)
                {
                    ::_exit(2);
                }
                // Created only after the change of uid, since a socket belongs to the user who
                // creates it.
                const int fd = TcpSocket::create();
                (void)TcpSocket::connect(fd, htonl(INADDR_LOOPBACK), port);
                char byte = 0;
                // Nothing is ever written to the pipe, so 0 bytes, its end, is the expected
                // result. _exit then leaves without running the test program's exit handlers or
                // flushing its copied output buffers.
                const ssize_t got = ::read(pipeEnds[0], &byte, 1); // until the parent closes its end
                ::_exit(got == 0 ? 0 : 1);
            }
            ::close(pipeEnds[0]);
            // Kept open until the destructor; closing it earlier would end the child and its
            // connection.
            release_ = pipeEnds[1];
        }
        else
        {
            client = TcpSocket::create();
            // Only an outright failure counts here, as the connection may still be under way.
            EXPECT_NE(TcpSocket::connect(client, htonl(INADDR_LOOPBACK), port), TcpSocket::IoStatus::Failed);
        }
        pollfd ready{listener, POLLIN, 0};
        // A child connects in its own time, so the pair waits up to 5 seconds for something to
        // accept.
        EXPECT_EQ(::poll(&ready, 1, 5000), 1);
        server = TcpSocket::accept(listener);
        EXPECT_GE(server, 0);
    }
    ~Pair()
    {
        // Set only when a child was made. Closing the write end lets the child's read return, and
        // waiting for it leaves no zombie and ensures that its socket is closed.
        if (release_ >= 0)
        {
            ::close(release_);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
        TcpSocket::close(server);
        TcpSocket::close(client);
        TcpSocket::close(listener);
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
};

} // namespace

TEST(PeerUid, ReadsTheOwnerFromARecordedKernelAnswer)
{
    uint32_t uid = 0;
    // 7 is the sequence number of the recorded request; an answer with another number does not
    // belong to it.
    EXPECT_EQ(PeerUid::parseDiagAnswer(RecordedAnswer, RecordedTuple, 7, uid), Answer::Owner);
    EXPECT_EQ(uid, 65534u);

    // A stale answer of an earlier request before it in the same datagram is passed over.
    const std::string stale = patched(RecordedAnswer, offsetof(nlmsghdr, nlmsg_seq), uint32_t{6});
    // Both messages are 124 bytes long, so the parser has to step over the first by its length
    // field to reach the second. uid is cleared first so the earlier result cannot pass for this
    // one.
    uid = 0;
    EXPECT_EQ(PeerUid::parseDiagAnswer(stale + RecordedAnswer, RecordedTuple, 7, uid), Answer::Owner);
    EXPECT_EQ(uid, 65534u);
}

TEST(PeerUid, RefusesAnswersThatDoNotNameAnOwnerOfThisSocket)
{
    // Byte positions in the recorded answer. The nested ones add up: the source port lies 16 + 4 +
    // 0 = 20 bytes in, where the recording holds 9C BC.
    const size_t state = diagField(offsetof(inet_diag_msg, idiag_state));
    const size_t inode = diagField(offsetof(inet_diag_msg, idiag_inode));
    const size_t sport = diagField(offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport));
    const size_t src = diagField(offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_src));
    const size_t length = offsetof(nlmsghdr, nlmsg_len);
    const size_t type = offsetof(nlmsghdr, nlmsg_type);
    struct Case
    {
        const char* what;
        std::string bytes;
        Answer expected;
    };
    // Each case departs from the good answer in one respect. A length of 8 cannot cover the
    // 16-byte header, and 4096 runs past the 124 bytes received. The 40-byte message is consistent
    // in itself but leaves 24 bytes after the header, too few for the 72-byte socket record.
    const Case cases[] = {
        {"empty datagram", std::string(), Answer::Malformed},
        {"cut inside the header", RecordedAnswer.substr(0, 10), Answer::Malformed},
        {"cut inside the message", RecordedAnswer.substr(0, 60), Answer::Malformed},
        {"length below a header", patched(RecordedAnswer, length, uint32_t{8}), Answer::Malformed},
        {"length past the datagram", patched(RecordedAnswer, length, uint32_t{4096}), Answer::Malformed},
        {"message too short for the socket record", patched(RecordedAnswer.substr(0, 40), length, uint32_t{40}),
         Answer::Malformed},
        {"unknown message type", patched(RecordedAnswer, type, uint16_t{99}), Answer::Malformed},
        {"another socket's port", patched(RecordedAnswer, sport, htons(40125)), Answer::Malformed},
        {"another socket's address", patched(RecordedAnswer, src, htonl(0x7f000002)), Answer::Malformed},
        {"garbage after the message", RecordedAnswer + "\x01\x02\x03", Answer::Malformed},
        {"another request's answer", patched(RecordedAnswer, offsetof(nlmsghdr, nlmsg_seq), uint32_t{8}),
         Answer::Unrelated},
        {"socket closed by its process (inode 0)", patched(RecordedAnswer, inode, uint32_t{0}), Answer::NoOwner},
        {"time-wait remains", patched(RecordedAnswer, state, uint8_t{6}), Answer::NoOwner},
        {"listening socket", patched(RecordedAnswer, state, uint8_t{10}), Answer::NoOwner},
        {"no such socket", errorAnswer(7, -ENOENT), Answer::NotFound},
        {"a bare acknowledgement", errorAnswer(7, 0), Answer::Malformed},
    };
    for (const Case& c : cases)
    {
        // The odd starting value shows that uid is written only when an owner is found, so a
        // caller cannot pick up a half-parsed one.
        uint32_t uid = 12345;
        EXPECT_EQ(PeerUid::parseDiagAnswer(c.bytes, RecordedTuple, 7, uid), c.expected) << c.what;
        EXPECT_EQ(uid, 12345u) << c.what;
    }
}

TEST(PeerUid, ReadsOwnersFromProcTableLines)
{
    struct Case
    {
        const char* line;
        std::optional<uint32_t> owner;
    };
    const Case cases[] = {
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
         std::nullopt},
        {"   3: 0100007F:9CBC 0100007F:9CBB 01 00000000:00000000 00:00000000 00000000  1000        0 27001 1 "
         "0000000000000000 20 4 30 10 -1",
         1000u},
        // The other direction of the same connection (the accepted end) is not the client.
        {"   4: 0100007F:9CBB 0100007F:9CBC 01 00000000:00000000 00:00000000 00000000     0        0 27002 1 "
         "0000000000000000 20 4 30 10 -1",
         std::nullopt},
        // Time-wait remains show uid 0 and no inode.
        {"   5: 0100007F:9CBC 0100007F:9CBB 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 "
         "0000000000000000",
         std::nullopt},
        {"   6: 0100007F:9CBC 0100007F:9CBB 05 00000000:00000000 00:00000000 00000000  1000        0 0 1",
         std::nullopt},
        // A dual-stack socket of /proc/net/tcp6 talking IPv4 (::ffff:127.0.0.1).
        {"   0: 0000000000000000FFFF00000100007F:9CBC 0000000000000000FFFF00000100007F:9CBB 01 00000000:00000000 "
         "00:00000000 00000000  1001        0 27003 1 0000000000000000 20 4 30 10 -1",
         1001u},
        {"   0: 00000000000000000000000001000000:9CBC 0000000000000000FFFF00000100007F:9CBB 01 00000000:00000000 "
         "00:00000000 00000000  1001        0 27003 1",
         std::nullopt},
        {"   7: 0100007G:9CBC 0100007F:9CBB 01 00000000:00000000 00:00000000 00000000  1000        0 27001 1",
         std::nullopt},
        {"   8: 0100007F:9CBC 0100007F:9CBB 01 00000000:00000000 00:00000000 00000000  99999999999 0 27001 1",
         std::nullopt},
        {"   9: 0100007F:9CBC 0100007F:9CBB 01", std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PeerUid::ownerInProcLine(c.line, RecordedTuple), c.owner) << c.line;
    }
}

TEST(PeerUid, FindsTheOwnerOfALiveConnectionThroughNetlinkAndProc)
{
    Pair pair;
    PeerUid peers;
    EXPECT_EQ(peers.ofPeer(pair.server), PeerUid::effectiveUid());
    // Asked again on the same netlink socket, and the table road alone.
    EXPECT_EQ(peers.ofPeer(pair.server), PeerUid::effectiveUid());
    // The tuple is already turned round to the client's view, so it can go straight to the table
    // lookup.
    const std::optional<PeerUid::Tuple> tuple = PeerUid::peerTuple(pair.server);
    ASSERT_TRUE(tuple.has_value());
    EXPECT_EQ(PeerUid::ownerFromProc(*tuple), PeerUid::effectiveUid());

    // Once the client has closed its end, nobody owns it any more.
    TcpSocket::close(pair.client);
    // Keeps the destructor from closing the same descriptor number a second time.
    pair.client = TcpSocket::Invalid;
    // The accepted end is still open, so the kernel may keep a remnant of the client's end; having
    // no inode, it names no owner.
    EXPECT_EQ(peers.ofPeer(pair.server), std::nullopt);
    EXPECT_EQ(PeerUid::ownerFromProc(*tuple), std::nullopt);
    // Not a socket at all.
    EXPECT_EQ(peers.ofPeer(-1), std::nullopt);
}

TEST(PeerUid, FindsTheOwnerOfADualStackClientTalkingIPv4)
{
    const int listener = TcpSocket::create();
    ASSERT_TRUE(TcpSocket::bindLoopback(listener, 0));
    ASSERT_TRUE(TcpSocket::listen(listener, 1));
    // An IPv6 socket connected to an IPv4-mapped address speaks IPv4 on the wire. The accepted end
    // is thus plain IPv4, while the client is listed in /proc/net/tcp6.
    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(TcpSocket::localPort(listener));
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
    // This connect blocks until the handshake is done, so the accept below needs no poll.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const int server = TcpSocket::accept(listener);
    ASSERT_GE(server, 0);
    // Once netlink has answered for one socket, its "not found" is final: the dual-stack client
    // must be found by netlink itself, not by the table.
    PeerUid peers;
    // An ordinary connection that gives netlink its first success, the condition for the check
    // that follows.
    Pair plain;
    ASSERT_EQ(peers.ofPeer(plain.server), PeerUid::effectiveUid());
    EXPECT_EQ(peers.ofPeer(server), PeerUid::effectiveUid());
    // The table road has to find the same client among the IPv6 entries.
    EXPECT_EQ(PeerUid::ownerFromProc(*PeerUid::peerTuple(server)), PeerUid::effectiveUid());
    TcpSocket::close(server);
    ::close(client);
    TcpSocket::close(listener);
}

TEST(PeerUid, TellsAnotherUsersConnection)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // The accepted end belongs to root and the client's to 65534, so a lookup of the wrong end
    // would show up as uid 0. The earlier tests cannot tell this, as both of their ends have the
    // same owner.
    Pair pair(65534);
    PeerUid peers;
    EXPECT_EQ(peers.ofPeer(pair.server), 65534u);
    const std::optional<PeerUid::Tuple> tuple = PeerUid::peerTuple(pair.server);
    ASSERT_TRUE(tuple.has_value());
    EXPECT_EQ(PeerUid::ownerFromProc(*tuple), 65534u);
}
