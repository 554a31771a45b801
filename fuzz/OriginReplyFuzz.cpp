// libs: engine prefetch cache foundation platform
//
// An origin server's reply on its way to the browser, cut into chunks whose sizes come from the
// input: the reply header gathered up to its bound and its status read, the page scanner fed
// every chunk, the relay buffer (with a small memory part, so that it spools to its file) drained
// by a browser that takes odd amounts, and the cache writer. Properties: the browser receives
// exactly the bytes of the reply, in order; the cache writer holds the whole reply; the header
// decisions (the Engine's and the cache writer's) are the same as for the reply gathered at once;
// the scanner reports no address with a line break and no title beyond its bound.
//
// Input: byte 0 chunk pattern, byte 1 drain pattern, byte 2 content type choice, then the reply
// body; when the content type choice is odd the reply's own header comes from the input too.

#include "cache/DiskCache.h"
#include "engine/RelayBuffer.h"
#include "engine/RequestRules.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include "FuzzScratch.h"
#include "foundation/Url.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace
{

using tarvello::HtmlScanListener;
using tarvello::HtmlScanner;
using tarvello::PageContext;
using tarvello::RequestRules;

constexpr size_t MaxReplyHeader = RequestRules::MaxHeaderLength;

class Checker : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string& link, const PageContext&) override { checkAddress(link); }
    void onTitle(HtmlScanner&, const std::string& title) override
    {
        if (title.size() > HtmlScanner::MaxRunLength)
        {
            std::abort();
        }
    }
    void onInline(HtmlScanner&, const std::string& resource) override { checkAddress(resource); }

private:
    static void checkAddress(const std::string& text)
    {
        if (text.find_first_of("\r\n") != std::string::npos)
        {
            std::abort();
        }
    }
};

// The header decision as the Engine takes it: gathered up to its bound, decided once the blank
// line is in (or the bound is reached). Returns whether the reply is refused (status 400).
struct HeaderDecision
{
    bool decided = false;
    bool refused = false;
};

class HeaderGatherer
{
public:
    void add(std::string_view chunk)
    {
        if (decision_.decided)
        {
            return;
        }
        const size_t room = MaxReplyHeader - std::min(MaxReplyHeader, header_.size());
        header_.append(chunk.substr(0, room));
        const int64_t end = RequestRules::replyHeaderEnd(header_);
        if (end < 0 && header_.size() < MaxReplyHeader)
        {
            return;
        }
        decision_.decided = true;
        // The status comes from the status line alone: bytes past it depend on how the reply
        // was cut into chunks.
        const std::string_view statusLine = std::string_view(header_).substr(0, header_.find('\n'));
        decision_.refused = end >= 0 && RequestRules::replyStatus(statusLine) == 400;
    }
    [[nodiscard]] HeaderDecision decision() const { return decision_; }

private:
    std::string header_;
    HeaderDecision decision_;
};

// What the cache writer decides of a reply: its header and whether it may be kept.
struct WriterDecision
{
    std::string header;
    bool headerComplete = false;
    bool visiblyComplete = false;
    bool mayBeStored = false;
    bool operator==(const WriterDecision&) const = default;
};

WriterDecision decisionOf(const tarvello::CacheWriter& writer)
{
    return {std::string(writer.header()), writer.headerComplete(), writer.isVisiblyComplete(), writer.mayBeStored()};
}

tarvello::DiskCache& scratchCache()
{
    static tarvello::DiskCache cache(tarvello::fuzz::scratchPath("origin-reply-cache").string());
    return cache;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
    {
        return 0;
    }
    const uint8_t chunkPattern = data[0];
    const uint8_t drainPattern = data[1];
    const uint8_t typeChoice = data[2];
    const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string reply;
    if (typeChoice % 2 == 0)
    {
        reply = typeChoice % 4 == 0 ? "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                    : "HTTP/1.1 200 OK\nContent-type: text/html; charset=utf-8\n\n";
    }
    reply.append(input);

    HeaderGatherer whole;
    whole.add(reply);

    const int64_t memoryLimit = 1 + (drainPattern % 64) * 16;
    tarvello::RelayBuffer relay(memoryLimit);
    const tarvello::Url url("http://origin.example/page");
    const std::unique_ptr<tarvello::CacheWriter> writer = scratchCache().beginStore(url, false, false);
    const std::unique_ptr<tarvello::CacheWriter> wholeWriter = scratchCache().beginStore(url, false, false);
    if (writer == nullptr || wholeWriter == nullptr || wholeWriter->append(reply.data(), int64_t(reply.size())) != 1)
    {
        std::abort();
    }
    Checker checker;
    HtmlScanner scanner(&checker);
    HeaderGatherer gathered;

    std::string delivered;
    const auto drain = [&](size_t round)
    {
        const int64_t want = 1 + static_cast<int64_t>((drainPattern + round * 13) % 41);
        int64_t left = round % 5 == 0 ? relay.size() : want;
        while (left > 0 && !relay.empty())
        {
            const std::string_view next = relay.pending();
            if (next.empty())
            {
                std::abort(); // bytes remain but none can be sent
            }
            const int64_t take = std::min<int64_t>(left, static_cast<int64_t>(next.size()));
            delivered.append(next.substr(0, static_cast<size_t>(take)));
            relay.consume(take);
            left -= take;
        }
    };

    size_t at = 0;
    size_t round = 0;
    while (at < reply.size())
    {
        const size_t step = 1 + (chunkPattern + round * 11) % 29 * (round % 4 == 0 ? 61 : 1);
        const std::string_view chunk = std::string_view(reply).substr(at, step);
        at += chunk.size();
        gathered.add(chunk);
        scanner.feed(chunk);
        if (writer->append(chunk.data(), static_cast<int64_t>(chunk.size())) != 1)
        {
            std::abort();
        }
        relay.append(chunk.data(), static_cast<int64_t>(chunk.size()));
        const int64_t expected = static_cast<int64_t>(at - delivered.size());
        if (relay.size() != expected)
        {
            std::abort();
        }
        drain(round++);
    }
    while (!relay.empty())
    {
        drain(round++);
    }
    if (delivered != reply)
    {
        std::abort();
    }
    if (writer->size() != static_cast<int64_t>(reply.size()) || decisionOf(*writer) != decisionOf(*wholeWriter))
    {
        std::abort();
    }
    const HeaderDecision a = whole.decision();
    const HeaderDecision b = gathered.decision();
    if (a.decided != b.decided || a.refused != b.refused)
    {
        std::abort();
    }
    return 0;
}
