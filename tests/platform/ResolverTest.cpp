/*
 * Checks name lookups that answer later, through a callback run by the event loop. start() only
 * begins the lookup, and isPending() stays true until the answer has been given, so a test that
 * expects one runs the loop until the callback has set a flag or the time is up. Cancelling or
 * destroying a Resolver drops its answer.
 */
#include "platform/Resolver.h"
#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"

#include "platform/LoopbackNamespace.h"

#include <gtest/gtest.h>

#include <memory>

using tarvello::platform::EventLoop;
using tarvello::platform::Resolver;
using tarvello::platform::TcpSocket;

namespace
{

// Filled by callbacks that hold it by reference. calls is kept apart from found because a failed
// lookup answers too.
struct Answer
{
    int calls = 0;
    bool found = false;
    uint32_t address = 0;
};

} // namespace

TEST(Resolver, FindsTheFirstIPv4AddressOfAKnownName)
{
    Resolver resolver;
    Answer answer;
    ASSERT_TRUE(resolver.start("localhost",
                               [&](bool found, uint32_t address)
                               {
                                   ++answer.calls;
                                   answer.found = found;
                                   answer.address = address;
                               }));
    // Certain to be true here, as the loop has not run since start().
    EXPECT_TRUE(resolver.isPending());
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return answer.calls > 0; }, 5000));
    EXPECT_TRUE(answer.found);
    // Both sides are in the form parseAddress gives, so the test does not depend on byte order.
    uint32_t loopback = 0;
    ASSERT_TRUE(TcpSocket::parseAddress("127.0.0.1", loopback));
    EXPECT_EQ(answer.address, loopback);
    EXPECT_FALSE(resolver.isPending());
}

TEST(Resolver, UnknownNameIsReportedAsNotFound)
{
    TARVELLO_RUN_IN_LOOPBACK_NAMESPACE();
    Resolver resolver;
    Answer answer;
    // The .invalid domain is reserved and never resolves; the callback must still be called, with
    // found false.
    ASSERT_TRUE(resolver.start("no-such-host.invalid",
                               [&](bool found, uint32_t)
                               {
                                   ++answer.calls;
                                   answer.found = found;
                               }));
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return answer.calls > 0; }, 10000));
    EXPECT_FALSE(answer.found);
}

TEST(Resolver, EmptyNameIsRefused)
{
    Resolver resolver;
    EXPECT_FALSE(resolver.start("", [](bool, uint32_t) {}));
    EXPECT_FALSE(resolver.isPending());
}

TEST(Resolver, DetachedLookupsNeverAnswer)
{
    // Many lookups at once, so some are still queued (cancelled) and some already running
    // (answered later and dropped) when their owners go.
    int calls = 0;
    {
        std::vector<std::unique_ptr<Resolver>> resolvers;
        for (int i = 0; i < 32; ++i)
        {
            resolvers.push_back(std::make_unique<Resolver>());
            ASSERT_TRUE(resolvers.back()->start("localhost", [&](bool, uint32_t) { ++calls; }));
        }
        resolvers[0]->cancel();
        EXPECT_FALSE(resolvers[0]->isPending());
    }
    // The condition never holds, so the loop runs its full 200 ms and late answers get their
    // chance to show. calls is declared outside the block so that it outlives the resolvers.
    EventLoop::current().runUntil([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
}

TEST(Resolver, CallbackMayDestroyItsResolver)
{
    auto resolver = std::make_unique<Resolver>();
    bool answered = false;
    ASSERT_TRUE(resolver->start("localhost",
                                [&](bool, uint32_t)
                                {
                                    answered = true;
                                    // Comes last in the callback: the closure may go together with
                                    // the Resolver, so no capture is used after this.
                                    resolver.reset();
                                }));
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return answered; }, 5000));
    EXPECT_EQ(resolver, nullptr);
}
