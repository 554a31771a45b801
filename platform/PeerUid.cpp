#include "platform/PeerUid.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tarvello::platform
{

namespace
{

// The TCP states in which a socket is a live connection end (include/net/tcp_states.h). A socket
// held by a process can be half-closed (FIN_WAIT1/2) while it still reads the answer.
bool isConnectionState(unsigned state)
{
    switch (state)
    {
    case 1:  // ESTABLISHED
    case 4:  // FIN_WAIT1
    case 5:  // FIN_WAIT2
    case 8:  // CLOSE_WAIT
    case 9:  // LAST_ACK
    case 11: // CLOSING
        return true;
    default:
        return false;
    }
}

// The IPv4-mapped IPv6 prefix word ::ffff:0:0/96 holds in its third 32-bit word.
const uint32_t MappedWord = htonl(0x0000ffffu);

// An IPv6 address in four 32-bit words (as the kernel stores it) that carries address as an
// IPv4-mapped one.
bool isMapped(const uint32_t words[4], uint32_t address)
{
    return words[0] == 0 && words[1] == 0 && words[2] == MappedWord && words[3] == address;
}

bool readHex(std::string_view text, uint32_t& out)
{
    if (text.empty() || text.size() > 8)
    {
        return false;
    }
    uint32_t value = 0;
    for (const char c : text)
    {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
        {
            digit = static_cast<uint32_t>(c - '0');
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        }
        else
        {
            return false;
        }
        value = value << 4 | digit;
    }
    out = value;
    return true;
}

bool readDecimal(std::string_view text, uint64_t& out)
{
    if (text.empty() || text.size() > 19)
    {
        return false;
    }
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    out = value;
    return true;
}

// "ADDRESS:PORT" of a /proc/net/tcp line: eight hex digits for IPv4 (the address word as the
// kernel holds it, printed as a number) or thirty-two for IPv6; true when it names address:port.
bool endpointIs(std::string_view text, uint32_t address, uint16_t port)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
    {
        return false;
    }
    uint32_t portValue = 0;
    const std::string_view portText = text.substr(colon + 1);
    if (portText.size() != 4 || !readHex(portText, portValue) || portValue != port)
    {
        return false;
    }
    const std::string_view addressText = text.substr(0, colon);
    if (addressText.size() == 8)
    {
        uint32_t word = 0;
        return readHex(addressText, word) && word == address;
    }
    if (addressText.size() == 32)
    {
        uint32_t words[4] = {};
        for (int i = 0; i < 4; ++i)
        {
            if (!readHex(addressText.substr(static_cast<size_t>(i) * 8, 8), words[i]))
            {
                return false;
            }
        }
        return isMapped(words, address);
    }
    return false;
}

// Longest /proc/net/tcp line looked at; real ones are about 150 bytes.
constexpr size_t MaxProcLine = 512;

// Calls onLine for every line of a /proc file, read in chunks; over-long lines are skipped.
// Stops early when onLine returns true; true then.
template <typename OnLine> bool forEachLine(const char* path, OnLine onLine)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    std::array<char, 16384> chunk{};
    std::string line;
    bool skipping = false;
    bool found = false;
    while (!found)
    {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        for (ssize_t i = 0; i < n && !found; ++i)
        {
            const char c = chunk[static_cast<size_t>(i)];
            if (c == '\n')
            {
                found = !skipping && onLine(std::string_view(line));
                line.clear();
                skipping = false;
            }
            else if (!skipping)
            {
                line.push_back(c);
                if (line.size() > MaxProcLine)
                {
                    line.clear();
                    skipping = true;
                }
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

PeerUid::PeerUid() = default;

PeerUid::~PeerUid()
{
    if (netlink_ >= 0)
    {
        ::close(netlink_);
    }
}

uint32_t PeerUid::effectiveUid()
{
    return static_cast<uint32_t>(::geteuid());
}

std::optional<PeerUid::Tuple> PeerUid::peerTuple(int fd)
{
    sockaddr_in peer{};
    sockaddr_in own{};
    socklen_t peerLength = sizeof peer;
    socklen_t ownLength = sizeof own;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 || own.sin_family != AF_INET)
    {
        return std::nullopt;
    }
    Tuple tuple;
    tuple.localAddress = peer.sin_addr.s_addr;
    tuple.localPort = ntohs(peer.sin_port);
    tuple.remoteAddress = own.sin_addr.s_addr;
    tuple.remotePort = ntohs(own.sin_port);
    return tuple;
}

std::string PeerUid::diagRequest(const Tuple& tuple, uint32_t sequence)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(tuple.localPort);
    message.request.id.idiag_dport = htons(tuple.remotePort);
    message.request.id.idiag_src[0] = tuple.localAddress;
    message.request.id.idiag_dst[0] = tuple.remoteAddress;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

PeerUid::Answer PeerUid::parseDiagAnswer(std::string_view bytes, const Tuple& tuple, uint32_t sequence, uint32_t& uid)
{
    // The datagram must be whole messages from end to end before any of them is believed.
    for (size_t offset = 0; offset < bytes.size();)
    {
        const size_t left = bytes.size() - offset;
        nlmsghdr header{};
        if (left < sizeof header)
        {
            return Answer::Malformed;
        }
        std::memcpy(&header, bytes.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > left)
        {
            return Answer::Malformed;
        }
        offset += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), left);
    }
    bool sawUnrelated = false;
    size_t offset = 0;
    while (offset < bytes.size())
    {
        nlmsghdr header{};
        std::memcpy(&header, bytes.data() + offset, sizeof header);
        const std::string_view payload = bytes.substr(offset + sizeof header, header.nlmsg_len - sizeof header);
        offset += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), bytes.size() - offset);
        if (header.nlmsg_seq != sequence)
        {
            sawUnrelated = true;
            continue;
        }
        if (header.nlmsg_type == NLMSG_ERROR)
        {
            nlmsgerr error{};
            if (payload.size() < sizeof error.error)
            {
                return Answer::Malformed;
            }
            std::memcpy(&error.error, payload.data(), sizeof error.error);
            // Not found, or a request this kernel cannot serve: either way it does not know.
            return error.error < 0 ? Answer::NotFound : Answer::Malformed;
        }
        if (header.nlmsg_type == NLMSG_DONE)
        {
            return Answer::NotFound;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY)
        {
            return Answer::Malformed;
        }
        inet_diag_msg diag{};
        if (payload.size() < sizeof diag)
        {
            return Answer::Malformed;
        }
        std::memcpy(&diag, payload.data(), sizeof diag);
        const inet_diag_sockid& id = diag.id;
        bool sameAddresses = false;
        if (diag.idiag_family == AF_INET)
        {
            sameAddresses = id.idiag_src[0] == tuple.localAddress && id.idiag_dst[0] == tuple.remoteAddress;
        }
        else if (diag.idiag_family == AF_INET6)
        {
            // A dual-stack socket that talks IPv4.
            sameAddresses = isMapped(id.idiag_src, tuple.localAddress) && isMapped(id.idiag_dst, tuple.remoteAddress);
        }
        if (!sameAddresses || ntohs(id.idiag_sport) != tuple.localPort || ntohs(id.idiag_dport) != tuple.remotePort)
        {
            return Answer::Malformed;
        }
        if (diag.idiag_inode == 0 || !isConnectionState(diag.idiag_state))
        {
            return Answer::NoOwner;
        }
        uid = diag.idiag_uid;
        return Answer::Owner;
    }
    return sawUnrelated ? Answer::Unrelated : Answer::Malformed;
}

std::optional<uint32_t> PeerUid::ownerInProcLine(std::string_view line, const Tuple& tuple)
{
    // "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::array<std::string_view, 10> fields{};
    size_t count = 0;
    size_t at = 0;
    while (count < fields.size())
    {
        while (at < line.size() && line[at] == ' ')
        {
            ++at;
        }
        if (at >= line.size())
        {
            break;
        }
        const size_t end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count < fields.size() || fields[0].empty() || fields[0].back() != ':')
    {
        return std::nullopt;
    }
    uint32_t state = 0;
    uint64_t uid = 0;
    uint64_t inode = 0;
    if (!endpointIs(fields[1], tuple.localAddress, tuple.localPort) ||
        !endpointIs(fields[2], tuple.remoteAddress, tuple.remotePort) || fields[3].size() != 2 ||
        !readHex(fields[3], state) || !readDecimal(fields[7], uid) || uid > UINT32_MAX ||
        !readDecimal(fields[9], inode))
    {
        return std::nullopt;
    }
    if (inode == 0 || !isConnectionState(state))
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(uid);
}

std::optional<uint32_t> PeerUid::ownerFromProc(const Tuple& tuple)
{
    std::optional<uint32_t> owner;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        if (forEachLine(path,
                        [&](std::string_view line)
                        {
                            owner = ownerInProcLine(line, tuple);
                            return owner.has_value();
                        }))
        {
            return owner;
        }
    }
    return std::nullopt;
}

PeerUid::Answer PeerUid::askNetlink(const Tuple& tuple, uint32_t& uid)
{
    if (netlink_ < 0 && !netlinkFailed_)
    {
        netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
        // Connected to the kernel: no other process can send this socket a forged answer.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (netlink_ >= 0 && ::connect(netlink_, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0)
        {
            ::close(netlink_);
            netlink_ = -1;
        }
        netlinkFailed_ = netlink_ < 0;
    }
    if (netlink_ < 0)
    {
        return Answer::Malformed;
    }
    const uint32_t sequence = ++sequence_;
    const std::string request = diagRequest(tuple, sequence);
    if (::send(netlink_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    {
        return Answer::Malformed;
    }
    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    // The kernel answers inside the send; a few rounds only skip answers left over from an
    // earlier request that was given up.
    for (int round = 0; round < 8; ++round)
    {
        sockaddr_nl sender{};
        iovec area{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &area;
        message.msg_iovlen = 1;
        ssize_t n = ::recvmsg(netlink_, &message, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            pollfd ready{netlink_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
            {
                return Answer::Malformed;
            }
            continue;
        }
        if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0)
        {
            return Answer::Malformed;
        }
        if (sender.nl_pid != 0)
        {
            continue;
        }
        const Answer answer =
            parseDiagAnswer(std::string_view(buffer.data(), static_cast<size_t>(n)), tuple, sequence, uid);
        if (answer != Answer::Unrelated)
        {
            return answer;
        }
    }
    return Answer::Malformed;
}

std::optional<uint32_t> PeerUid::ofPeer(int fd)
{
    const std::optional<Tuple> tuple = peerTuple(fd);
    if (!tuple)
    {
        return std::nullopt;
    }
    uint32_t uid = 0;
    const Answer answer = askNetlink(*tuple, uid);
    if (answer == Answer::Owner || answer == Answer::NoOwner)
    {
        netlinkAnswers_ = true;
    }
    if (answer == Answer::Owner)
    {
        return uid;
    }
    // Once netlink has answered, "not found" means the socket is gone: the table (milliseconds
    // on a busy machine) is read only while netlink has never told anything.
    if (answer == Answer::NoOwner || (answer == Answer::NotFound && netlinkAnswers_))
    {
        return std::nullopt;
    }
    return ownerFromProc(*tuple);
}

} // namespace tarvello::platform
