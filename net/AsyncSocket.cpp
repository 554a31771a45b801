#include "net/AsyncSocket.h"

#include "platform/EventLoop.h"
#include "platform/PollWatcher.h"
#include "platform/Resolver.h"
#include "platform/SplicePipe.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarvello
{

using platform::PollWatcher;
using platform::TcpSocket;

namespace
{

// How often every live socket gets its tick: well under the scheduler's 50 ms pass, and cheap
// when idle (one timer for the whole process, not one per socket).
constexpr uint64_t TickPeriodMs = 10;
// Connections waiting to be accepted. Linux drops (rather than refuses) a connection request
// that finds the queue full, and the client only tries again a second or more later; with the
// classic five places, a browser opening a burst of connections, or the newcomers waiting while
// accepting is paused at the limit, would stall for seconds. The kernel caps this value.
constexpr int ListenBacklog = 128;

} // namespace

struct AsyncSocket::Impl
{
    // Set on the stack around every call into the owner; the destructor marks each one, so
    // that the delivering code knows it must not touch the object any more.
    struct DeliveryGuard
    {
        bool destroyed = false;
        DeliveryGuard* next = nullptr;
    };

    struct Accepted
    {
        SocketHandle fd = InvalidSocket;
        std::unique_ptr<PollWatcher> watcher;
        bool writePending = false;
        bool readPaused = false;
    };

    enum class State
    {
        Idle,       // not started, or failed
        Resolving,  // client: waiting for the host-name lookup
        Connecting, // client: connect issued
        Connected,  // client: established
        Closed,     // client: end of stream seen
        Listening,  // listener
    };

    AsyncSocket& self;
    SocketEventSink* owner;
    std::string host;
    std::string service;
    uint32_t port;
    uint32_t createdTick;
    uint32_t timeoutSeconds;
    SocketHandle handle = InvalidSocket;
    std::unique_ptr<PollWatcher> watcher;
    std::unique_ptr<platform::Resolver> resolver;
    bool isListener;
    std::unordered_map<SocketHandle, std::unique_ptr<Accepted>> accepted;
    int maxAccepted = 0;
    int readSize = InitialReadSize;
    int maxReadSize = MaxReadSize;
    State state = State::Idle;
    // The connection ended by a reset or a receive error rather than an end of stream.
    bool endedByError = false;
    int connectError = 0;
    bool ownWritePending = false;
    bool ownReadPaused = false;
    // Client: the address connected to (known once the connect is issued); the peer's address
    // without asking the kernel, except for the unspecified address, which the kernel takes as
    // one of its own.
    std::optional<uint32_t> connectedAddress;
    // Listener: the port bound, once known (it never changes afterwards).
    mutable uint16_t boundPort = 0;
    platform::SplicePipe* receivePipe = nullptr;
    int64_t pipeLimit = 0;
    uint64_t serial = 0;
    DeliveryGuard* guards = nullptr;

    Impl(AsyncSocket& s, SocketEventSink* o, std::string h, std::string svc, uint32_t p, uint32_t timeout,
         bool listener)
        : self(s), owner(o), host(std::move(h)), service(std::move(svc)), port(p), createdTick(platform::tickCount()),
          timeoutSeconds(listener ? 0 : timeout), isListener(listener)
    {
    }

    // Calls f (one call into the owner); false when the object was destroyed meanwhile.
    template <typename F> bool deliver(F&& f)
    {
        if (owner == nullptr)
        {
            return true;
        }
        DeliveryGuard guard;
        guard.next = guards;
        guards = &guard;
        f(*owner);
        if (guard.destroyed)
        {
            return false;
        }
        guards = guard.next;
        return true;
    }

    bool deliverEvent(SocketEvent event)
    {
        return deliver([&](SocketEventSink& sink) { sink.onSocketEvent(self, event); });
    }

    void start();
    void startListening();
    void startConnect();
    void connectTo(uint32_t address);
    void onTimer();
    void onOwnReady(int events, bool failed);
    void onListenerReady(int events);
    void onAcceptedReady(SocketHandle fd, int events, bool failed);
    [[nodiscard]] bool resolvePort(uint16_t& result) const;
    [[nodiscard]] int ownEvents() const;
    void refreshOwnEvents();
    void refreshAcceptInterest();
    static int acceptedEvents(const Accepted& record)
    {
        return (record.readPaused ? 0 : PollWatcher::Readable) | (record.writePending ? PollWatcher::Writable : 0);
    }
    void growReadSize() { readSize = std::min(readSize * 2, maxReadSize); }
    // A send on handle was not taken whole: Writable follows once it drains.
    void awaitWritable(SocketHandle fd);
    // The own connection's next bytes into the receive pipe.
    [[nodiscard]] TcpSocket::IoResult receiveIntoPipe();
    [[nodiscard]] TcpSocket::IoResult receive(SocketHandle fd);
};

namespace
{

// The process-wide list of sockets that get ticks and start-up, with the one shared tick timer.
struct Registry
{
    std::unordered_map<uint64_t, AsyncSocket::Impl*> live;
    std::unique_ptr<platform::Timer> tickTimer;
    std::vector<uint64_t> walk;
    uint64_t nextSerial = 1;
    int liveObjects = 0;

    AsyncSocket::Impl* find(uint64_t serial) const
    {
        const auto it = live.find(serial);
        return it == live.end() ? nullptr : it->second;
    }
};

Registry& registry()
{
    // Made after the event loop (see the constructors), so destroyed before a fallback loop.
    static Registry instance;
    return instance;
}

void tickAll()
{
    Registry& reg = registry();
    // Any tick may destroy any socket (or make new ones), so walk a snapshot by serial number.
    std::vector<uint64_t> walk;
    walk.swap(reg.walk);
    walk.clear();
    walk.reserve(reg.live.size());
    for (const auto& [serial, impl] : reg.live)
    {
        walk.push_back(serial);
    }
    std::sort(walk.begin(), walk.end()); // oldest first, as the timers of the classic stack would
    for (const uint64_t serial : walk)
    {
        if (AsyncSocket::Impl* impl = reg.find(serial))
        {
            impl->onTimer();
        }
    }
    if (reg.walk.capacity() < walk.capacity())
    {
        reg.walk.swap(walk);
    }
}

void registerSocket(AsyncSocket::Impl& impl)
{
    Registry& reg = registry();
    impl.serial = reg.nextSerial++;
    reg.live.emplace(impl.serial, &impl);
    if (!reg.tickTimer)
    {
        reg.tickTimer = std::make_unique<platform::Timer>(&tickAll);
        reg.tickTimer->start(TickPeriodMs, TickPeriodMs);
    }
    const uint64_t serial = impl.serial;
    // Binding and connecting happen once the loop runs, never inside the constructor, so the
    // owner has its pointer to the object before any event can arrive.
    platform::EventLoop::current().post(
        [serial]
        {
            if (AsyncSocket::Impl* found = registry().find(serial))
            {
                found->start();
            }
        });
}

void unregisterSocket(AsyncSocket::Impl& impl)
{
    Registry& reg = registry();
    reg.live.erase(impl.serial);
    if (reg.live.empty())
    {
        reg.tickTimer.reset();
    }
}

} // namespace

namespace
{

// Every receive lands here: one thread, and the bytes are valid only during the delivery, so
// all sockets can share one buffer (a socket never owns a receive area of its own).
char* receiveArea()
{
    static const std::unique_ptr<char[]> area(new char[AsyncSocket::GatherLimit]);
    return area.get();
}

} // namespace

// One receive of readSize bytes, as the classic stacks did. When that fills the whole request at
// the full ceiling, a bulk transfer is under way: one more receive asks at once for the rest of
// the gather area, so that each notification (and each relay send) moves a large block instead
// of one small read. The read size itself follows the classic doubling either way.
TcpSocket::IoResult AsyncSocket::Impl::receive(SocketHandle fd)
{
    char* area = receiveArea();
    const int asked = readSize;
    const auto first = TcpSocket::receive(fd, area, asked);
    if (first.status != TcpSocket::IoStatus::Done)
    {
        return first;
    }
    growReadSize();
    if (first.bytes < asked || asked < MaxReadSize)
    {
        return first;
    }
    const auto more = TcpSocket::receive(fd, area + first.bytes, AsyncSocket::GatherLimit - first.bytes);
    // An end or error after the first bytes is seen again on the next notification.
    return {TcpSocket::IoStatus::Done, first.bytes + (more.status == TcpSocket::IoStatus::Done ? more.bytes : 0)};
}

TcpSocket::IoResult AsyncSocket::Impl::receiveIntoPipe()
{
    if (receivePipe->held() >= receivePipe->capacity())
    {
        // Readiness would repeat while nothing can be taken: wait until the owner has drained
        // the pipe and resumes reading.
        ownReadPaused = true;
        refreshOwnEvents();
        return {TcpSocket::IoStatus::WouldBlock, 0};
    }
    const auto result = receivePipe->fill(handle, pipeLimit);
    if (result.status == TcpSocket::IoStatus::Done)
    {
        pipeLimit -= result.bytes;
        if (pipeLimit <= 0)
        {
            receivePipe = nullptr;
        }
    }
    return result;
}

void AsyncSocket::Impl::awaitWritable(SocketHandle fd)
{
    if (fd == handle && !isListener)
    {
        ownWritePending = true;
        refreshOwnEvents();
    }
    else if (const auto it = accepted.find(fd); it != accepted.end())
    {
        it->second->writePending = true;
        it->second->watcher->setEvents(acceptedEvents(*it->second));
    }
}

bool AsyncSocket::Impl::resolvePort(uint16_t& result) const
{
    if (port > 65535)
    {
        return false;
    }
    if (port == 0 && !service.empty())
    {
        result = TcpSocket::servicePort(service);
        return result != 0;
    }
    result = static_cast<uint16_t>(port);
    return true;
}

void AsyncSocket::Impl::start()
{
    if (isListener)
    {
        startListening();
    }
    else
    {
        startConnect();
    }
}

void AsyncSocket::Impl::startListening()
{
    uint16_t p = 0;
    if (!resolvePort(p) || !TcpSocket::bindLoopback(handle, p) || !TcpSocket::listen(handle, ListenBacklog))
    {
        deliverEvent(SocketEvent::Failed);
        return;
    }
    state = State::Listening;
    watcher = std::make_unique<PollWatcher>(handle, [this](int events, bool) { onListenerReady(events); });
    refreshAcceptInterest();
}

void AsyncSocket::Impl::startConnect()
{
    uint16_t p = 0;
    if (!resolvePort(p))
    {
        deliverEvent(SocketEvent::Failed);
        return;
    }
    port = p;
    watcher = std::make_unique<PollWatcher>(handle, [this](int events, bool failed) { onOwnReady(events, failed); });
    // A dotted address (the broadcast literal included, which is an address in its own right)
    // never goes through the resolver.
    uint32_t address = 0;
    if (TcpSocket::parseAddress(host, address))
    {
        connectTo(address);
        return;
    }
    resolver = std::make_unique<platform::Resolver>();
    state = State::Resolving;
    const bool started = resolver->start(host,
                                         [this](bool found, uint32_t resolved)
                                         {
                                             if (!found)
                                             {
                                                 state = State::Idle;
                                                 deliverEvent(SocketEvent::LookupFailed);
                                                 return;
                                             }
                                             connectTo(resolved);
                                         });
    if (!started)
    {
        state = State::Idle;
        deliverEvent(SocketEvent::Failed);
    }
}

void AsyncSocket::Impl::connectTo(uint32_t address)
{
    state = State::Connecting;
    connectedAddress = address;
    if (!deliverEvent(SocketEvent::Connecting))
    {
        return;
    }
    if (TcpSocket::connect(handle, address, static_cast<uint16_t>(port)) == TcpSocket::IoStatus::Failed)
    {
        connectError = TcpSocket::lastError();
        state = State::Idle;
        refreshOwnEvents();
        deliverEvent(SocketEvent::Failed);
        return;
    }
    // Even a connect that completed at once is reported from the loop, as Connected, Writable.
    refreshOwnEvents();
}

void AsyncSocket::Impl::onTimer()
{
    if (timeoutSeconds != 0)
    {
        const uint32_t elapsed = platform::tickCount() - createdTick;
        if (static_cast<uint64_t>(elapsed) > static_cast<uint64_t>(timeoutSeconds) * 1000u)
        {
            // Reported once: lookup and connect took too long.
            timeoutSeconds = 0;
            connectError = ETIMEDOUT;
            deliverEvent(SocketEvent::Failed);
            return;
        }
    }
    deliver([&](SocketEventSink& sink) { sink.onTick(self); });
}

int AsyncSocket::Impl::ownEvents() const
{
    switch (state)
    {
    case State::Connecting:
        return PollWatcher::Writable;
    case State::Connected:
        return (ownReadPaused ? 0 : PollWatcher::Readable) | (ownWritePending ? PollWatcher::Writable : 0);
    default:
        return 0;
    }
}

void AsyncSocket::Impl::refreshOwnEvents()
{
    if (watcher)
    {
        watcher->setEvents(ownEvents());
    }
}

void AsyncSocket::Impl::onOwnReady(int events, bool failed)
{
    if (state == State::Connecting)
    {
        if ((events & PollWatcher::Writable) == 0 && !failed)
        {
            return;
        }
        int error = TcpSocket::pendingError(handle);
        if (failed && error == 0)
        {
            error = -1;
        }
        timeoutSeconds = 0;
        if (error != 0)
        {
            connectError = error;
            state = State::Idle;
            refreshOwnEvents();
            deliverEvent(SocketEvent::Failed);
            return;
        }
        state = State::Connected;
        ownWritePending = false;
        refreshOwnEvents();
        if (!deliverEvent(SocketEvent::Connected))
        {
            return;
        }
        // Sending may begin: the classic stacks say so right after the connect.
        deliverEvent(SocketEvent::Writable);
        return;
    }
    if (state != State::Connected)
    {
        refreshOwnEvents();
        return;
    }
    if ((events & (PollWatcher::Readable | PollWatcher::HangUp)) != 0 || failed)
    {
        const bool spliced = receivePipe != nullptr;
        const auto result = spliced ? receiveIntoPipe() : receive(handle);
        switch (result.status)
        {
        case TcpSocket::IoStatus::Done:
        {
            if (failed)
            {
                refreshOwnEvents(); // the loop stopped watching on the error; keep reading
            }
            if (spliced)
            {
                if (!deliver([&](SocketEventSink& sink) { sink.onSocketSpliced(self, result.bytes); }))
                {
                    return;
                }
                break;
            }
            const int length = static_cast<int>(result.bytes);
            if (!deliver([&](SocketEventSink& sink) { sink.onSocketData(self, receiveArea(), length); }))
            {
                return;
            }
            break;
        }
        case TcpSocket::IoStatus::WouldBlock:
            if (failed)
            {
                refreshOwnEvents();
            }
            break;
        case TcpSocket::IoStatus::EndOfStream:
        case TcpSocket::IoStatus::Failed:
            // A reset is a hang-up too: the connection is over either way, and a readiness
            // that can never be cleared must not be reported again. The owner can still tell
            // the two apart (a reply cut by a reset is not whole).
            // Owners usually destroy the socket here; only a kept one stops watching, after.
            state = State::Closed;
            endedByError = result.status == TcpSocket::IoStatus::Failed;
            if (deliverEvent(SocketEvent::Closed))
            {
                refreshOwnEvents();
            }
            return;
        }
    }
    if ((events & PollWatcher::Writable) != 0 && ownWritePending && state == State::Connected)
    {
        ownWritePending = false;
        refreshOwnEvents();
        deliverEvent(SocketEvent::Writable);
    }
}

void AsyncSocket::Impl::refreshAcceptInterest()
{
    if (!watcher || state != State::Listening)
    {
        return;
    }
    // At the limit the listening socket stops accepting; newcomers wait in the kernel's backlog
    // until a connection is released.
    const bool accepting = maxAccepted <= 0 || static_cast<int>(accepted.size()) < maxAccepted;
    watcher->setEvents(accepting ? PollWatcher::Readable : 0);
}

void AsyncSocket::Impl::onListenerReady(int events)
{
    if ((events & PollWatcher::Readable) == 0)
    {
        refreshAcceptInterest();
        return;
    }
    const SocketHandle fd = TcpSocket::accept(handle);
    if (fd == InvalidSocket)
    {
        refreshAcceptInterest();
        return;
    }
    if (accepted.count(fd) != 0)
    {
        return; // a stale record: the descriptor was reused behind our back
    }
    auto record = std::make_unique<Accepted>();
    record->fd = fd;
    record->watcher = std::make_unique<PollWatcher>(fd, [this, fd](int readyEvents, bool failed)
                                                    { onAcceptedReady(fd, readyEvents, failed); });
    record->watcher->setEvents(acceptedEvents(*record));
    accepted.emplace(fd, std::move(record));
    refreshAcceptInterest();

    DeliveryGuard guard;
    guard.next = guards;
    guards = &guard;
    self.onAccepted(fd);
    if (guard.destroyed)
    {
        return;
    }
    guards = guard.next;
    deliver([&](SocketEventSink& sink) { sink.onAcceptedEvent(self, SocketEvent::Accepted, fd); });
}

void AsyncSocket::Impl::onAcceptedReady(SocketHandle fd, int events, bool failed)
{
    auto it = accepted.find(fd);
    if (it == accepted.end())
    {
        return;
    }
    Accepted* record = it->second.get();
    if ((events & (PollWatcher::Readable | PollWatcher::HangUp)) != 0 || failed)
    {
        const auto result = receive(fd);
        switch (result.status)
        {
        case TcpSocket::IoStatus::Done:
        {
            if (failed)
            {
                record->watcher->setEvents(acceptedEvents(*record));
            }
            const int length = static_cast<int>(result.bytes);
            if (!deliver([&](SocketEventSink& sink) { sink.onAcceptedData(self, receiveArea(), length, fd); }))
            {
                return;
            }
            break;
        }
        case TcpSocket::IoStatus::WouldBlock:
            if (failed)
            {
                record->watcher->setEvents(acceptedEvents(*record));
            }
            break;
        case TcpSocket::IoStatus::EndOfStream:
        case TcpSocket::IoStatus::Failed:
        {
            if (!deliver([&](SocketEventSink& sink) { sink.onAcceptedEvent(self, SocketEvent::Closed, fd); }))
            {
                return;
            }
            // The owner did not release it: the connection is over, so release it here, and
            // resume accepting if this frees a place.
            self.closeAccepted(fd);
            return;
        }
        }
    }
    // The owner may have released the connection while handling its data.
    it = accepted.find(fd);
    if (it == accepted.end())
    {
        return;
    }
    record = it->second.get();
    if ((events & PollWatcher::Writable) != 0 && record->writePending)
    {
        record->writePending = false;
        record->watcher->setEvents(acceptedEvents(*record));
        deliver([&](SocketEventSink& sink) { sink.onAcceptedEvent(self, SocketEvent::Writable, fd); });
    }
}

AsyncSocket::AsyncSocket(SocketEventSink* owner, const std::string& host, const std::string& service, uint32_t port,
                         uint32_t timeoutSeconds)
{
    platform::EventLoop::current(); // the loop exists before the registry (destruction order)
    impl_ = std::make_unique<Impl>(*this, owner, host, service, port, timeoutSeconds, false);
    ++registry().liveObjects;
    impl_->handle = TcpSocket::create();
    if (impl_->handle != InvalidSocket)
    {
        registerSocket(*impl_);
    }
}

AsyncSocket::AsyncSocket(SocketEventSink* owner, const std::string& service, uint32_t port, int maxAccepted)
{
    platform::EventLoop::current();
    impl_ = std::make_unique<Impl>(*this, owner, std::string(), service, port, 0, true);
    impl_->maxAccepted = maxAccepted;
    ++registry().liveObjects;
    impl_->handle = TcpSocket::create();
    if (impl_->handle != InvalidSocket)
    {
        registerSocket(*impl_);
    }
}

AsyncSocket::~AsyncSocket()
{
    for (Impl::DeliveryGuard* g = impl_->guards; g != nullptr; g = g->next)
    {
        g->destroyed = true;
    }
    impl_->resolver.reset();
    for (auto& [fd, record] : impl_->accepted)
    {
        record->watcher.reset();
        TcpSocket::close(fd);
    }
    impl_->accepted.clear();
    if (impl_->handle != InvalidSocket)
    {
        impl_->watcher.reset();
        TcpSocket::close(impl_->handle);
        impl_->handle = InvalidSocket;
        unregisterSocket(*impl_);
    }
    --registry().liveObjects;
}

void AsyncSocket::closeAccepted(SocketHandle handle)
{
    endAccepted(handle, false);
}

void AsyncSocket::abortAccepted(SocketHandle handle)
{
    endAccepted(handle, true);
}

void AsyncSocket::endAccepted(SocketHandle handle, bool reset)
{
    if (!impl_->isListener)
    {
        return;
    }
    const auto it = impl_->accepted.find(handle);
    if (it == impl_->accepted.end())
    {
        return;
    }
    it->second->watcher.reset();
    if (reset)
    {
        TcpSocket::abort(handle);
    }
    else
    {
        TcpSocket::close(handle);
    }
    impl_->accepted.erase(it);
    impl_->refreshAcceptInterest();
}

void AsyncSocket::onAccepted(SocketHandle) {}

bool AsyncSocket::isValid() const
{
    return impl_->handle != InvalidSocket;
}

bool AsyncSocket::endedByError() const
{
    return impl_->endedByError;
}

int AsyncSocket::connectError() const
{
    return impl_->connectError;
}

void AsyncSocket::setReadSizes(int initial, int maximum)
{
    // A read of 0 bytes would look like end of stream, so at least one byte is asked for.
    impl_->readSize = std::clamp(initial, 1, static_cast<int>(MaxReadSize));
    impl_->maxReadSize = std::clamp(maximum, 1, static_cast<int>(MaxReadSize));
}

int64_t AsyncSocket::send(SocketHandle handle, const char* bytes, int64_t length)
{
    if (bytes == nullptr)
    {
        return 0;
    }
    return send(handle, std::string_view(bytes, static_cast<size_t>(std::max<int64_t>(length, 0))), {});
}

int64_t AsyncSocket::send(SocketHandle handle, std::string_view first, std::string_view second)
{
    const auto length = static_cast<int64_t>(first.size() + second.size());
    if (impl_->handle == InvalidSocket || length <= 0)
    {
        return 0;
    }
    const auto result = TcpSocket::send(handle, first.data(), static_cast<int64_t>(first.size()), second.data(),
                                        static_cast<int64_t>(second.size()));
    if (result.bytes < length)
    {
        // Taken in part (or not at all): Writable follows once the socket drains.
        impl_->awaitWritable(handle);
    }
    return result.bytes;
}

void AsyncSocket::setReceivePipe(platform::SplicePipe* pipe, int64_t limit)
{
    impl_->receivePipe = impl_->isListener || limit <= 0 ? nullptr : pipe;
    impl_->pipeLimit = limit;
}

int64_t AsyncSocket::sendFromPipe(SocketHandle handle, platform::SplicePipe& pipe)
{
    if (impl_->handle == InvalidSocket || pipe.held() == 0)
    {
        return 0;
    }
    const auto result = pipe.drain(handle);
    if (result.status == TcpSocket::IoStatus::Failed)
    {
        return -1;
    }
    if (pipe.held() > 0)
    {
        impl_->awaitWritable(handle);
    }
    return result.bytes;
}

int AsyncSocket::peerAddress(SocketHandle handle, std::string& text) const
{
    const bool own = handle == impl_->handle && !impl_->isListener;
    if (own && impl_->connectedAddress.value_or(0) != 0 &&
        (impl_->state == Impl::State::Connected || impl_->state == Impl::State::Closed))
    {
        text = TcpSocket::dotted(*impl_->connectedAddress);
        return text.empty() ? 0 : 1;
    }
    return TcpSocket::peerAddress(handle, text) ? 1 : 0;
}

void AsyncSocket::setReadingPaused(SocketHandle handle, bool paused)
{
    if (handle == InvalidSocket)
    {
        return;
    }
    if (handle == impl_->handle && !impl_->isListener)
    {
        impl_->ownReadPaused = paused;
        impl_->refreshOwnEvents();
    }
    else if (const auto it = impl_->accepted.find(handle); it != impl_->accepted.end())
    {
        it->second->readPaused = paused;
        it->second->watcher->setEvents(Impl::acceptedEvents(*it->second));
    }
}

bool AsyncSocket::isReadingPaused(SocketHandle handle) const
{
    if (handle == InvalidSocket)
    {
        return false;
    }
    if (handle == impl_->handle && !impl_->isListener)
    {
        return impl_->ownReadPaused;
    }
    const auto it = impl_->accepted.find(handle);
    return it != impl_->accepted.end() && it->second->readPaused;
}

SocketHandle AsyncSocket::handle() const
{
    return impl_->handle;
}

int AsyncSocket::readSize() const
{
    return impl_->readSize;
}

int AsyncSocket::acceptedCount() const
{
    return static_cast<int>(impl_->accepted.size());
}

uint16_t AsyncSocket::localPort() const
{
    if (impl_->handle == InvalidSocket)
    {
        return 0;
    }
    if (impl_->boundPort == 0 || !impl_->isListener || impl_->state != Impl::State::Listening)
    {
        impl_->boundPort = TcpSocket::localPort(impl_->handle);
    }
    return impl_->boundPort;
}

int AsyncSocket::liveCount()
{
    return registry().liveObjects;
}

} // namespace tarvello
