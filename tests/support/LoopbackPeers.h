#pragma once

// Small blocking peers for loop-level tests: a scripted origin server on a 127.x address and a
// browser-like client. Each runs on its own thread so that the test's thread can run the event
// loop; everything stops by itself (time-outs) and talks to loopback only.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvello::test
{

// A socket listening on address (a 127.x address), port set to its port; -1 when none could be
// had. The port is taken below the kernel's range of ephemeral ports: the proxy under test listens
// on 127.0.0.1 at a port of that range, and the kernel gives the same number on another address
// just as readily, which the proxy would rightly refuse as its own address at its own port.
int listenOn(const char* address, int& port, int backlog = 16);

// A bound but closed loopback port on address: connecting to it is refused.
int closedPort(const char* address);

class ScriptedOrigin
{
public:
    // reply(request) gives the bytes sent back for each request; the connection is then closed.
    using Reply = std::function<std::string(const std::string& request)>;

    // With requestsPerConnection above 1, the connection stays open for that many requests.
    explicit ScriptedOrigin(Reply reply, const char* address = "127.0.0.2", int requestsPerConnection = 1);
    ScriptedOrigin(const ScriptedOrigin&) = delete;
    ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;
    ~ScriptedOrigin();

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    void serve();

    Reply reply_;
    int perConnection_ = 1;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Connects to 127.0.0.1:port, sends request, and reads until the proxy closes (or timeoutMs).
// Runs on its own thread; done() tells when the answer is in.
class BrowserClient
{
public:
    BrowserClient(int port, std::string request, int timeoutMs = 10000);
    // Sends the pieces pauseMs apart; with closeAfter > 0, closes as soon as that many bytes came;
    // readPauseMs > 0 makes a slow reader: it sleeps that long after each receive.
    BrowserClient(int port, std::vector<std::string> pieces, int pauseMs, int timeoutMs, size_t closeAfter = 0,
                  int readPauseMs = 0);
    BrowserClient(const BrowserClient&) = delete;
    BrowserClient& operator=(const BrowserClient&) = delete;
    ~BrowserClient();

    [[nodiscard]] bool done() const { return done_; }
    // The bytes received; valid once done().
    [[nodiscard]] const std::string& answer() const { return answer_; }

private:
    std::string answer_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace tarvello::test
