// libs: platform
//
// The owner check of every accepted connection: one netlink round trip (and the /proc table
// read that stands in when netlink cannot answer), on a connected loopback pair.

#include "platform/PeerUid.h"
#include "platform/TcpSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace
{

using tarvello::platform::PeerUid;
using tarvello::platform::TcpSocket;

struct Pair
{
    int listener = TcpSocket::create();
    int client = TcpSocket::create();
    int server = TcpSocket::Invalid;

    Pair()
    {
        if (TcpSocket::bindLoopback(listener, 0) && TcpSocket::listen(listener, 1))
        {
            (void)TcpSocket::connect(client, htonl(INADDR_LOOPBACK), TcpSocket::localPort(listener));
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 5000) == 1)
            {
                server = TcpSocket::accept(listener);
            }
        }
    }
    ~Pair()
    {
        TcpSocket::close(server);
        TcpSocket::close(client);
        TcpSocket::close(listener);
    }
};

void peerUidNetlink(benchmark::State& state)
{
    Pair pair;
    PeerUid peers;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(peers.ofPeer(pair.server));
    }
}
BENCHMARK(peerUidNetlink);

void peerUidProcTable(benchmark::State& state)
{
    Pair pair;
    const auto tuple = PeerUid::peerTuple(pair.server);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PeerUid::ownerFromProc(*tuple));
    }
}
BENCHMARK(peerUidProcTable);

} // namespace
