/*
 * Accepts connections on a loopback socket and plays a server whose replies a test script decides.
 * Construction opens the socket and starts an accepting thread, which starts one more thread for
 * each connection. Such a thread gathers the client's bytes, through a TLS session when there is a
 * context, cuts them after each blank line, hands the piece to the script and sends back what it
 * returns. The threads share the script, the habits, two atomic counters and one mutex for the
 * sessions. The destructor raises the stop flag, joins the accepting thread, then the others, and
 * closes the socket last.
 */
#pragma once

// An origin for the tests of kept origin connections, TLS or plain.

#include "support/LoopbackPeers.h"
#include "tls/InterceptContext.h"
#include "tls/TlsSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvello::test
{

// An origin on a loopback address, one thread per connection, that answers each request head as
// its script says and keeps the connection open unless told to close: TLS with a context, plain
// without one.
class TlsOrigin
{
public:
    struct Answer
    {
        // Every argument has a default, so a script can return just the bytes; an empty Answer
        // sends nothing and leaves the connection open.
        Answer(std::string sent = {}, bool thenClose = false, std::string sentLater = {})
            : bytes(std::move(sent)), close(thenClose), later(std::move(sentLater))
        {
        }
        std::string bytes;
        bool close = false; // after the bytes (none: closed without an answer)
        std::string later;  // sent 200 ms after the bytes
    };
    // The request head and its number on its connection (0 first).
    using Script = std::function<Answer(const std::string& request, int onConnection)>;

    // Both habits count from the last answer and wait for a first one: a connection not yet
    // answered is neither closed as idle nor sent stray bytes.
    struct Habits
    {
        int closeIdleAfterMs = 0;  // closes a connection idle that long (0: never)
        std::string strayWhenIdle; // sent once, 100 ms after an answer
    };

    // The default argument spells out both members, so it does not need Habits' own initializers,
    // which are not usable until the enclosing class is complete.
    TlsOrigin(tls::InterceptContext& context, const char* address, Script script, Habits habits = Habits{0, {}})
        : TlsOrigin(&context, address, std::move(script), std::move(habits))
    {
    }
    // A plain one.
    TlsOrigin(const char* address, Script script, Habits habits = Habits{0, {}})
        : TlsOrigin(nullptr, address, std::move(script), std::move(habits))
    {
    }
    // Keeps only the pointer, so the context must outlive this object. If listening fails it
    // throws before a thread exists, leaving nothing to join.
    TlsOrigin(tls::InterceptContext* context, const char* address, Script script, Habits habits)
        : context_(context), address_(address), script_(std::move(script)), habits_(std::move(habits))
    {
        listenFd_ = listenOn(address, port_);
        if (listenFd_ < 0)
        {
            throw std::runtime_error("cannot listen on test address");
        }
        // Started last, since the new thread fills served_, which is declared after acceptor_ and
        // must already be built.
        acceptor_ = std::thread([this] { accept(); });
    }
    TlsOrigin(const TlsOrigin&) = delete;
    TlsOrigin& operator=(const TlsOrigin&) = delete;
    ~TlsOrigin()
    {
        stop_ = true;
        acceptor_.join();
        // Nothing is appended to served_ once the acceptor is joined, so the loop reaches every
        // connection thread.
        for (std::thread& thread : served_)
        {
            thread.join();
        }
        ::close(listenFd_);
    }

    [[nodiscard]] uint32_t port() const { return static_cast<uint32_t>(port_); }
    [[nodiscard]] int connections() const { return connections_; }
    [[nodiscard]] int requests() const { return requests_; }

private:
    void accept()
    {
        while (!stop_)
        {
            pollfd p{listenFd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again when nobody connects.
            if (::poll(&p, 1, 20) <= 0)
            {
                continue;
            }
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd >= 0)
            {
                ++connections_;
                served_.emplace_back([this, fd] { serve(fd); });
            }
        }
    }

    void serve(int fd)
    {
        // The leaf maker the sessions share is the proxy's, made for its one loop thread.
        std::unique_lock lock(tlsMutex_);
        std::unique_ptr<tls::TlsSession> session =
            context_ != nullptr ? tls::TlsSession::server(*context_, address_) : nullptr;
        // The lock is taken again for later session calls but left free while waiting, sending or
        // running the script, so a slow connection does not hold up the others.
        lock.unlock();
        std::string plain;
        int answered = 0;
        auto lastAnswer = std::chrono::steady_clock::now();
        bool strayed = false;
        const auto sendAll = [fd](std::string_view bytes)
        {
            while (!bytes.empty())
            {
                // The socket may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a
                // closed peer into an error return instead of a signal that would end the test
                // process.
                const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                {
                    return;
                }
                bytes.remove_prefix(static_cast<size_t>(sent));
            }
        };
        const auto flush = [&]
        {
            if (session != nullptr)
            {
                std::string& out = session->outgoing();
                sendAll(out);
                out.clear();
            }
        };
        const auto answer = [&](const std::string& bytes)
        {
            if (session == nullptr)
            {
                sendAll(bytes);
                return;
            }
            lock.lock();
            (void)session->send(bytes);
            lock.unlock();
            flush();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!stop_ && std::chrono::steady_clock::now() < deadline)
        {
            const auto idleMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAnswer)
                    .count();
            if (answered > 0 && habits_.closeIdleAfterMs > 0 && idleMs >= habits_.closeIdleAfterMs)
            {
                if (session != nullptr)
                {
                    lock.lock();
                    session->close();
                    lock.unlock();
                    flush();
                }
                break;
            }
            // The stray bytes leave lastAnswer alone: with closeIdleAfterMs at 300 they go out at
            // about 100 ms and the close still comes at about 300.
            if (answered > 0 && !strayed && !habits_.strayWhenIdle.empty() && idleMs >= 100)
            {
                strayed = true;
                answer(habits_.strayWhenIdle);
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
            {
                continue;
            }
            char buffer[16384];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                break;
            }
            if (session == nullptr)
            {
                plain.append(buffer, static_cast<size_t>(got));
            }
            else
            {
                lock.lock();
                const tls::TlsSession::State state =
                    session->receive(std::string_view(buffer, static_cast<size_t>(got)), plain);
                lock.unlock();
                flush();
                if (state == tls::TlsSession::State::Failed || state == tls::TlsSession::State::Closed)
                {
                    break;
                }
            }
            bool closing = false;
            // One read can bring several heads, answered in order, or part of one, which waits in
            // plain. For "GET / HTTP/1.0" and its blank line, end is 14 and 18 bytes are taken.
            for (size_t end = plain.find("\r\n\r\n"); end != std::string::npos && !closing;
                 end = plain.find("\r\n\r\n"))
            {
                const std::string request = plain.substr(0, end + 4);
                plain.erase(0, end + 4);
                ++requests_;
                // Runs without the lock and on the connection's own thread, so a script that keeps
                // state across connections must guard it.
                const Answer reply = script_(request, answered++);
                lastAnswer = std::chrono::steady_clock::now();
                if (!reply.bytes.empty())
                {
                    answer(reply.bytes);
                }
                if (!reply.later.empty())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    answer(reply.later);
                }
                closing = reply.close;
            }
            if (closing)
            {
                break;
            }
        }
        lock.lock();
        session.reset();
        lock.unlock();
        ::close(fd);
    }

    tls::InterceptContext* context_;
    std::mutex tlsMutex_;
    std::string address_;
    Script script_;
    Habits habits_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::vector<std::thread> served_; // touched by the acceptor only, until it is joined
};

} // namespace tarvello::test
