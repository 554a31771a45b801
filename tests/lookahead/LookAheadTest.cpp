#include "lookahead/LookAhead.h"
#include "cache/DiskCache.h"
#include "cache/StoredReply.h"
#include "foundation/ByteBuffer.h"
#include "foundation/SettingsStore.h"
#include "lookahead/LookAheadHost.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/PageContext.h"
#include "prefetch/Prefetcher.h"
#include "support/LoopbackPeers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using platform::EventLoop;
using test::ScriptedOrigin;
using test::TempDir;

// The Engine's side, with the real page cache.
class CacheHost : public LookAheadHost
{
public:
    explicit CacheHost(DiskCache& cache) : cache_(cache) {}
    void logLine(const std::string& text) override { lines.push_back(text); }
    void reportActivity() override {}
    void addNetworkBytes(int64_t) override {}
    int busyOutgoing() const override { return 0; }
    int maxOutgoing() const override { return 6; }
    SettingsStore& settings() override { return store; }
    std::string userAgent() const override { return ""; }
    bool cacheHolds(const Url& url) override
    {
        std::string path;
        return cache_.lookup(url, path);
    }
    void storeAhead(const Url& url, const ByteBuffer& page, bool secondary) override
    {
        (void)cache_.store(url, page, true, secondary);
    }
    bool dontListHolds(const std::string& address) override { return donts.count(address) != 0; }
    void addToDontList(const std::string& address) override { donts.insert(address); }

    SettingsStore store;
    std::vector<std::string> lines;
    std::set<std::string> donts;

private:
    DiskCache& cache_;
};

TEST(LookAheadTest, LinkOfAPageEndsInTheCacheAsAnticipated)
{
    TempDir dir;
    DiskCache cache((dir.path() / "CACHE").string());
    DiskCache temp((dir.path() / "TEMP").string());
    CacheHost host(cache);
    HostTable hosts;
    LookAhead lookAhead({&host, &host.store, dir.path(), &hosts, &temp, 300});
    lookAhead.setOwnAddress("127.0.0.1", 1998);
    EXPECT_EQ(host.store.keyCount("FEXT"), 27); // the rule objects wrote their defaults

    ScriptedOrigin origin([](const std::string&)
                          { return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<img src=i.gif>"); });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    const Url page(base + "/start.htm");
    LookAheadController& controller = lookAhead.controller();
    for (const char* link : {"next.htm", "logout.htm", "http://127.0.0.1:1998/config", "http://localhost/"})
    {
        controller.onPageLink(page, link, PageContext());
    }
    ASSERT_EQ(lookAhead.prefetcher().queueLength(), 1);

    controller.startLookAhead();
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return controller.activeCount() == 0; }, 5000));
    std::string path;
    ASSERT_TRUE(cache.lookup(Url(base + "/next.htm"), path));
    EXPECT_FALSE(DiskCache::isViewedFile(path)); // fetched ahead, not yet served
    // Kept as a page file (StoredReply): the reply's head with the cache's own lines, then the body.
    const std::string file = TempDir::read(path);
    const std::optional<StoredReply> stored = StoredReply::read(file);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->head().status(), 200);
    EXPECT_EQ(stored->head().field("Content-Type"), "text/html");
    EXPECT_EQ(file.substr(stored->headLength()), "<img src=i.gif>");
    EXPECT_EQ(host.donts.count(base + "/next.htm"), 1u);
    ASSERT_EQ(lookAhead.prefetcher().queueLength(), 1);
    EXPECT_EQ(lookAhead.prefetcher().queue().front().url.text(), base + "/i.gif");
    EXPECT_EQ(origin.requests().size(), 1u);
}

} // namespace
} // namespace tarvello
