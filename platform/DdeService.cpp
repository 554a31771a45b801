#include "platform/DdeService.h"

#include "platform/AppPaths.h"
#include "platform/AsciiText.h"
#include "platform/PollWatcher.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvello::platform
{

namespace
{

enum FrameType : uint8_t
{
    Connect = 1,
    ConnectReply = 2,
    Request = 3,
    RequestReply = 4,
    Execute = 5,
    ExecuteReply = 6,
};

constexpr size_t MaxPayload = 65536;
constexpr size_t HeaderSize = 5;
constexpr size_t MaxServerConnections = 64;

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        out += static_cast<char>(v >> (8 * i));
    }
}

uint32_t get32(std::string_view in, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
    {
        v = v << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    }
    return v;
}

std::string frame(uint8_t type, std::string_view payload)
{
    std::string out;
    out.reserve(HeaderSize + payload.size());
    put32(out, static_cast<uint32_t>(payload.size()));
    out += static_cast<char>(type);
    out += payload;
    return out;
}

struct Frame
{
    uint8_t type = 0;
    std::string payload;
};

enum class Parse
{
    Complete,
    Incomplete,
    Bad,
};

// Takes one frame off the front of buffer.
Parse takeFrame(std::string& buffer, Frame& out)
{
    if (buffer.size() < HeaderSize)
    {
        return Parse::Incomplete;
    }
    const uint32_t length = get32(buffer, 0);
    if (length > MaxPayload)
    {
        return Parse::Bad;
    }
    if (buffer.size() < HeaderSize + length)
    {
        return Parse::Incomplete;
    }
    out.type = static_cast<uint8_t>(buffer[4]);
    out.payload = buffer.substr(HeaderSize, length);
    buffer.erase(0, HeaderSize + length);
    return Parse::Complete;
}

bool validServiceName(std::string_view name)
{
    if (name.empty() || name.size() > 63)
    {
        return false;
    }
    for (const char c : name)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok)
        {
            return false;
        }
    }
    return name != "." && name != "..";
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
    {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Sends all of bytes on a non-blocking socket, waiting for room until the deadline.
bool sendBlocking(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty())
    {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Reads whatever is available into buffer; false at the end of the stream or on an error.
bool receiveAvailable(int fd, std::string& buffer)
{
    char chunk[4096];
    for (;;)
    {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
        {
            buffer.append(chunk, static_cast<size_t>(n));
            if (buffer.size() > 4 * MaxPayload)
            {
                return true; // the caller parses before reading more
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Waits for the next frame on fd until the deadline.
Parse receiveFrameBlocking(int fd, std::string& buffer, Frame& out, Clock::time_point deadline)
{
    for (;;)
    {
        const Parse parsed = takeFrame(buffer, out);
        if (parsed != Parse::Incomplete)
        {
            return parsed;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0 || !receiveAvailable(fd, buffer))
        {
            // Data that arrived together with the end of the stream still counts.
            const Parse last = takeFrame(buffer, out);
            return last == Parse::Complete ? last : Parse::Bad;
        }
    }
}

} // namespace

struct DdeService::Impl
{
    struct Listener
    {
        std::string service;
        std::string path;
        int fd = -1;
        std::unique_ptr<PollWatcher> watcher;
    };

    struct Connection
    {
        uint32_t id = 0;
        int fd = -1;
        bool serverSide = false;
        bool accepted = false;
        std::string service;
        std::string topic;
        std::string in;
        std::string out;
        std::set<uint32_t> pending; // client side: requests without a reply yet
        std::unique_ptr<PollWatcher> watcher;
    };

    Impl(DdeHandler& h, EventLoop& l) : handler(h), loop(l) {}

    DdeHandler& handler;
    EventLoop& loop;
    uint32_t nextId = 1;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::map<uint32_t, std::unique_ptr<Connection>> connections;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    uint32_t newId()
    {
        uint32_t id = nextId++;
        if (id == 0)
        {
            id = nextId++;
        }
        return id;
    }

    Connection* find(uint32_t id)
    {
        const auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second.get();
    }

    void close(uint32_t id)
    {
        const auto it = connections.find(id);
        if (it == connections.end())
        {
            return;
        }
        std::unique_ptr<Connection> connection = std::move(it->second);
        connections.erase(it);
        connection->watcher.reset();
        ::close(connection->fd);
    }

    void watch(Connection& connection)
    {
        connection.watcher = std::make_unique<PollWatcher>(
            connection.fd, [this, id = connection.id](int events, bool failed) { onEvent(id, events, failed); }, loop);
        updateEvents(connection);
    }

    void updateEvents(Connection& connection)
    {
        connection.watcher->setEvents(PollWatcher::Readable | PollWatcher::HangUp |
                                      (connection.out.empty() ? 0 : PollWatcher::Writable));
    }

    // Queues bytes and sends what the socket takes now.
    void send(Connection& connection, const std::string& bytes)
    {
        connection.out += bytes;
        flush(connection);
    }

    bool flush(Connection& connection)
    {
        while (!connection.out.empty())
        {
            const ssize_t n =
                ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                connection.out.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                break;
            }
            return false;
        }
        if (connection.watcher)
        {
            updateEvents(connection);
        }
        return true;
    }

    // The peer is gone: pending requests end without data, then the handler hears of it.
    void lost(uint32_t id)
    {
        Connection* connection = find(id);
        if (connection == nullptr)
        {
            return;
        }
        const bool tell = connection->accepted;
        const std::set<uint32_t> pending = std::move(connection->pending);
        close(id);
        const std::weak_ptr<bool> guard = alive;
        for (const uint32_t transaction : pending)
        {
            handler.ddeTransactionComplete(id, transaction, nullptr);
            if (guard.expired())
            {
                return;
            }
        }
        if (tell)
        {
            handler.ddeDisconnect(id);
        }
    }

    void onEvent(uint32_t id, int events, bool failed)
    {
        Connection* connection = find(id);
        if (connection == nullptr)
        {
            return;
        }
        if ((events & PollWatcher::Writable) != 0 && !flush(*connection))
        {
            lost(id);
            return;
        }
        bool open = true;
        if ((events & (PollWatcher::Readable | PollWatcher::HangUp)) != 0 || failed)
        {
            open = receiveAvailable(connection->fd, connection->in);
        }
        if (!process(id))
        {
            return;
        }
        if (!open)
        {
            lost(id);
        }
    }

    // Handles every complete frame; false when the connection is gone afterwards.
    bool process(uint32_t id)
    {
        const std::weak_ptr<bool> guard = alive;
        for (;;)
        {
            Connection* connection = find(id);
            if (connection == nullptr)
            {
                return false;
            }
            Frame f;
            const Parse parsed = takeFrame(connection->in, f);
            if (parsed == Parse::Incomplete)
            {
                return true;
            }
            if (parsed == Parse::Bad)
            {
                lost(id);
                return false;
            }
            if (connection->serverSide)
            {
                serve(*connection, f);
            }
            else
            {
                answer(*connection, f);
            }
            if (guard.expired())
            {
                return false;
            }
        }
    }

    void serve(Connection& connection, const Frame& f)
    {
        const uint32_t id = connection.id;
        if (!connection.accepted)
        {
            if (f.type != Connect)
            {
                close(id);
                return;
            }
            connection.topic = f.payload;
            const std::string service = connection.service;
            const bool accepted = handler.ddeConnect(service, f.payload);
            Connection* still = find(id);
            if (still == nullptr)
            {
                return;
            }
            still->accepted = accepted;
            send(*still, frame(ConnectReply, std::string(1, accepted ? '\1' : '\0')));
            if (!accepted)
            {
                close(id);
            }
            return;
        }
        if (f.type == Request && f.payload.size() >= 5)
        {
            const uint32_t transaction = get32(f.payload, 0);
            const std::string topic = connection.topic;
            const std::optional<std::string> reply =
                handler.ddeRequest(id, topic, std::string_view(f.payload).substr(5));
            Connection* still = find(id);
            if (still == nullptr)
            {
                return;
            }
            std::string payload;
            put32(payload, transaction);
            payload += reply ? '\1' : '\0';
            if (reply)
            {
                payload += reply->substr(0, MaxPayload - 5);
            }
            send(*still, frame(RequestReply, payload));
            return;
        }
        if (f.type == Execute && f.payload.size() >= 4)
        {
            const uint32_t transaction = get32(f.payload, 0);
            const std::string topic = connection.topic;
            const uint16_t status = handler.ddeExecute(id, topic, std::string_view(f.payload).substr(4));
            Connection* still = find(id);
            if (still == nullptr)
            {
                return;
            }
            std::string payload;
            put32(payload, transaction);
            payload += static_cast<char>(status & 0xFF);
            payload += static_cast<char>(status >> 8);
            send(*still, frame(ExecuteReply, payload));
            return;
        }
        close(id);
    }

    void answer(Connection& connection, const Frame& f)
    {
        if (f.type != RequestReply || f.payload.size() < 5)
        {
            return; // a late execute reply, or something we never asked for
        }
        const uint32_t transaction = get32(f.payload, 0);
        if (connection.pending.erase(transaction) == 0)
        {
            return;
        }
        const std::string data = f.payload.substr(5);
        handler.ddeTransactionComplete(connection.id, transaction, f.payload[4] != '\0' ? &data : nullptr);
    }

    void onAccept(Listener& listener)
    {
        for (;;)
        {
            const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
            {
                return;
            }
            size_t serving = 0;
            for (const auto& [id, c] : connections)
            {
                serving += c->serverSide ? 1 : 0;
            }
            if (serving >= MaxServerConnections)
            {
                ::close(fd);
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->id = newId();
            connection->fd = fd;
            connection->serverSide = true;
            connection->service = listener.service;
            Connection& added = *connection;
            connections.emplace(added.id, std::move(connection));
            watch(added);
        }
    }
};

DdeService::DdeService(DdeHandler& handler, EventLoop& loop) : impl_(std::make_unique<Impl>(handler, loop)) {}

DdeService::~DdeService()
{
    *impl_->alive = false;
    impl_->alive.reset();
    while (!impl_->connections.empty())
    {
        impl_->close(impl_->connections.begin()->first);
    }
    while (!impl_->listeners.empty())
    {
        withdraw(impl_->listeners.front()->service);
    }
}

std::string DdeService::socketPath(std::string_view service)
{
    if (!validServiceName(service))
    {
        return {};
    }
    const std::string directory = runtimeDirectory();
    if (directory.empty())
    {
        return {};
    }
    return directory + "/dde-" + ascii::upperCopy(service);
}

int DdeService::announce(std::string_view service)
{
    const std::string path = socketPath(service);
    sockaddr_un address{};
    if (!fillAddress(path, address))
    {
        return 0;
    }
    for (const auto& listener : impl_->listeners)
    {
        if (listener->path == path)
        {
            return 1;
        }
    }
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0)
    {
        if (!S_ISSOCK(info.st_mode))
        {
            return 0; // not ours to remove
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const bool refused = !live && errno == ECONNREFUSED;
        if (probe >= 0)
        {
            ::close(probe);
        }
        if (!refused)
        {
            return 0;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        return 0;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    {
        ::close(fd);
        return 0;
    }
    auto listener = std::make_unique<Impl::Listener>();
    listener->service = std::string(service);
    listener->path = path;
    listener->fd = fd;
    Impl::Listener* raw = listener.get();
    listener->watcher = std::make_unique<PollWatcher>(
        fd, [this, raw](int, bool) { impl_->onAccept(*raw); }, impl_->loop);
    listener->watcher->setEvents(PollWatcher::Readable);
    impl_->listeners.push_back(std::move(listener));
    return 1;
}

void DdeService::withdraw(std::string_view service)
{
    const std::string path = socketPath(service);
    auto& listeners = impl_->listeners;
    for (auto it = listeners.begin(); it != listeners.end(); ++it)
    {
        if ((*it)->path == path)
        {
            (*it)->watcher.reset();
            ::close((*it)->fd);
            ::unlink(path.c_str());
            listeners.erase(it);
            return;
        }
    }
}

uint32_t DdeService::connect(std::string_view service, std::string_view topic)
{
    sockaddr_un address{};
    if (!fillAddress(socketPath(service), address) || topic.size() > MaxPayload)
    {
        return 0;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    std::string buffer;
    Frame reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !sendBlocking(fd, frame(Connect, topic), deadline) ||
        receiveFrameBlocking(fd, buffer, reply, deadline) != Parse::Complete || reply.type != ConnectReply ||
        reply.payload != std::string(1, '\1'))
    {
        ::close(fd);
        return 0;
    }
    auto connection = std::make_unique<Impl::Connection>();
    connection->id = impl_->newId();
    connection->fd = fd;
    connection->accepted = true;
    connection->service = std::string(service);
    connection->topic = std::string(topic);
    connection->in = std::move(buffer);
    Impl::Connection& added = *connection;
    impl_->connections.emplace(added.id, std::move(connection));
    impl_->watch(added);
    return added.id;
}

void DdeService::disconnect(uint32_t conversation)
{
    Impl::Connection* connection = impl_->find(conversation);
    if (connection != nullptr && !connection->serverSide)
    {
        impl_->close(conversation);
    }
}

bool DdeService::isConnected(uint32_t conversation) const
{
    return impl_->find(conversation) != nullptr;
}

uint32_t DdeService::request(uint32_t conversation, std::string_view item)
{
    Impl::Connection* connection = impl_->find(conversation);
    if (connection == nullptr || connection->serverSide || item.size() + 5 > MaxPayload)
    {
        return 0;
    }
    const uint32_t transaction = impl_->newId();
    std::string payload;
    put32(payload, transaction);
    payload += '\1';
    payload += item;
    connection->pending.insert(transaction);
    impl_->send(*connection, frame(Request, payload));
    return transaction;
}

uint16_t DdeService::execute(uint32_t conversation, std::string_view command)
{
    Impl::Connection* connection = impl_->find(conversation);
    if (connection == nullptr || connection->serverSide || command.size() + 4 > MaxPayload)
    {
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    const uint32_t transaction = impl_->newId();
    std::string payload;
    put32(payload, transaction);
    payload += command;
    connection->out += frame(Execute, payload);
    const std::string out = std::move(connection->out);
    connection->out.clear();
    if (!sendBlocking(connection->fd, out, deadline))
    {
        return 0;
    }
    // Replies to earlier requests that arrive meanwhile are kept for the loop.
    std::string deferred;
    uint16_t status = 0;
    for (;;)
    {
        Frame f;
        if (receiveFrameBlocking(connection->fd, connection->in, f, deadline) != Parse::Complete)
        {
            break;
        }
        if (f.type == ExecuteReply && f.payload.size() >= 6 && get32(f.payload, 0) == transaction)
        {
            status =
                static_cast<uint16_t>(static_cast<uint8_t>(f.payload[4]) | static_cast<uint8_t>(f.payload[5]) << 8);
            break;
        }
        deferred += frame(f.type, f.payload);
    }
    if (!deferred.empty())
    {
        connection->in.insert(0, deferred);
        impl_->loop.post(
            [guard = std::weak_ptr<bool>(impl_->alive), impl = impl_.get(), conversation]
            {
                if (!guard.expired())
                {
                    (void)impl->process(conversation);
                }
            });
    }
    return status;
}

} // namespace tarvello::platform
