// libs: tls foundation platform
//
// What opening an HTTPS page costs the proxy's CPU: a whole TLS handshake between a browser-side
// session (the user's authority's leaf) and a client session that verifies it, both in memory,
// so the figure is both ends' work with no network. Three cases: the leaf for the name already
// made (every page of a site after the first), a name never seen (the leaf signed on the way),
// and a client session resumed (what a second connection to an origin costs).

#include "tls/Authority.h"
#include "tls/InterceptContext.h"
#include "tls/LeafMaker.h"
#include "tls/TlsClientContext.h"
#include "tls/TlsSession.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace
{

using tarvello::tls::Authority;
using tarvello::tls::InterceptContext;
using tarvello::tls::TlsClientContext;
using tarvello::tls::TlsSession;

struct Setup
{
    std::unique_ptr<Authority> authority = Authority::makeInMemory("bench@machine");
    std::unique_ptr<InterceptContext> server;
    std::unique_ptr<TlsClientContext> client;

    Setup()
    {
        const std::string trust = "/tmp/tarvello-tls-bench-" + std::to_string(::getpid()) + ".pem";
        std::ofstream(trust) << authority->certificatePem();
        server = std::make_unique<InterceptContext>(*authority);
        client = std::make_unique<TlsClientContext>(trust);
        std::remove(trust.c_str());
    }
};

Setup& setup()
{
    static Setup shared;
    return shared;
}

// One handshake carried to its end; false when it did not open.
bool handshake(const std::string& name, uint32_t port, bool& resumed)
{
    Setup& s = setup();
    auto client = TlsSession::client(*s.client, name, port);
    auto server = TlsSession::server(*s.server, name);
    std::string plain;
    for (int round = 0; round < 20 && !(client->isOpen() && server->isOpen()); ++round)
    {
        std::string forServer;
        forServer.swap(client->outgoing());
        std::string forClient;
        forClient.swap(server->outgoing());
        if (!forServer.empty())
        {
            (void)server->receive(forServer, plain);
        }
        if (!forClient.empty())
        {
            (void)client->receive(forClient, plain);
        }
    }
    // The session tickets of TLS 1.3 come after the handshake: the client takes them in too.
    std::string tickets;
    tickets.swap(server->outgoing());
    if (!tickets.empty())
    {
        (void)client->receive(tickets, plain);
    }
    resumed = client->resumed();
    return client->isOpen() && server->isOpen();
}

void report(benchmark::State& state, int64_t resumed, int64_t failed)
{
    state.counters["resumed"] = static_cast<double>(resumed) / static_cast<double>(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
}

// Every page of a site after its first: the leaf is in the maker's cache; the origin side is
// never resumed (a new "host:port" key each time).
void cachedLeaf(benchmark::State& state)
{
    static uint32_t port = 1; // never a key an earlier run of this case kept
    int64_t resumed = 0;
    int64_t failed = 0;
    for (auto _ : state)
    {
        bool wasResumed = false;
        failed += handshake("site.example", port, wasResumed) ? 0 : 1;
        resumed += wasResumed ? 1 : 0;
        port = port % 60000 + 1;
    }
    report(state, resumed, failed);
}
BENCHMARK(cachedLeaf)->Unit(benchmark::kMicrosecond);

// The first page of a site: its leaf is signed on the way.
void newLeaf(benchmark::State& state)
{
    static uint64_t site = 0; // names never asked for in an earlier run of this case either
    int64_t resumed = 0;
    int64_t failed = 0;
    const size_t before = setup().server->leaves().made();
    for (auto _ : state)
    {
        bool wasResumed = false;
        failed += handshake("h" + std::to_string(++site) + ".example", 443, wasResumed) ? 0 : 1;
        resumed += wasResumed ? 1 : 0;
    }
    report(state, resumed, failed);
    state.counters["leaves made"] =
        static_cast<double>(setup().server->leaves().made() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(newLeaf)->Unit(benchmark::kMicrosecond);

// A second connection to the same origin: the client's kept session is resumed.
void resumedSession(benchmark::State& state)
{
    int64_t resumed = 0;
    int64_t failed = 0;
    bool first = false;
    (void)handshake("again.example", 443, first);
    for (auto _ : state)
    {
        bool wasResumed = false;
        failed += handshake("again.example", 443, wasResumed) ? 0 : 1;
        resumed += wasResumed ? 1 : 0;
    }
    report(state, resumed, failed);
    state.counters["kept"] = static_cast<double>(setup().client->sessionCount());
}
BENCHMARK(resumedSession)->Unit(benchmark::kMicrosecond);

} // namespace
