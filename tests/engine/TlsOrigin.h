#pragma once

// A TLS origin for the tests of kept origin connections.

#include "LoopbackPeers.h"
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
#include <thread>
#include <vector>

namespace tarvello::test
{

// A TLS origin on a loopback address, one thread per connection, that answers each request head
// as its script says and keeps the connection open unless told to close.
class TlsOrigin
{
public:
    struct Answer
    {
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

    struct Habits
    {
        int closeIdleAfterMs = 0;  // closes a connection idle that long (0: never)
        std::string strayWhenIdle; // sent once, 100 ms after an answer
    };

    TlsOrigin(tls::InterceptContext& context, const char* address, Script script, Habits habits = Habits{0, {}})
        : context_(context), address_(address), script_(std::move(script)), habits_(std::move(habits))
    {
        listenFd_ = listenOn(address, port_);
        if (listenFd_ < 0)
        {
            throw std::runtime_error("cannot listen on test address");
        }
        acceptor_ = std::thread([this] { accept(); });
    }
    TlsOrigin(const TlsOrigin&) = delete;
    TlsOrigin& operator=(const TlsOrigin&) = delete;
    ~TlsOrigin()
    {
        stop_ = true;
        acceptor_.join();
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
        std::unique_ptr<tls::TlsSession> session = tls::TlsSession::server(context_, address_);
        lock.unlock();
        std::string plain;
        int answered = 0;
        auto lastAnswer = std::chrono::steady_clock::now();
        bool strayed = false;
        const auto flush = [&]
        {
            std::string& out = session->outgoing();
            while (!out.empty())
            {
                const ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                {
                    return;
                }
                out.erase(0, static_cast<size_t>(sent));
            }
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!stop_ && std::chrono::steady_clock::now() < deadline)
        {
            const auto idleMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAnswer)
                    .count();
            if (answered > 0 && habits_.closeIdleAfterMs > 0 && idleMs >= habits_.closeIdleAfterMs)
            {
                lock.lock();
                session->close();
                lock.unlock();
                flush();
                break;
            }
            if (answered > 0 && !strayed && !habits_.strayWhenIdle.empty() && idleMs >= 100)
            {
                strayed = true;
                lock.lock();
                (void)session->send(habits_.strayWhenIdle);
                lock.unlock();
                flush();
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
            lock.lock();
            const tls::TlsSession::State state =
                session->receive(std::string_view(buffer, static_cast<size_t>(got)), plain);
            lock.unlock();
            flush();
            if (state == tls::TlsSession::State::Failed || state == tls::TlsSession::State::Closed)
            {
                break;
            }
            bool closing = false;
            for (size_t end = plain.find("\r\n\r\n"); end != std::string::npos && !closing;
                 end = plain.find("\r\n\r\n"))
            {
                const std::string request = plain.substr(0, end + 4);
                plain.erase(0, end + 4);
                ++requests_;
                const Answer answer = script_(request, answered++);
                lastAnswer = std::chrono::steady_clock::now();
                if (!answer.bytes.empty())
                {
                    lock.lock();
                    (void)session->send(answer.bytes);
                    lock.unlock();
                }
                flush();
                if (!answer.later.empty())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    lock.lock();
                    (void)session->send(answer.later);
                    lock.unlock();
                    flush();
                }
                closing = answer.close;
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

    tls::InterceptContext& context_;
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
