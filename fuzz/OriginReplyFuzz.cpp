// libs: net prefetch foundation platform
//
// An origin server's reply on its way to the browser, cut into chunks whose sizes come from the
// input: read by the reply reader, the page scanner fed its head and body, the relay buffer (with
// a small memory part, so that it spools to its file) drained by a browser that takes odd
// amounts. Properties: the browser receives exactly the bytes the reader passed on, in order,
// and they are the reply without its leading interim heads; nothing passes before a whole head;
// the reader's verdicts (head, status, complete, may be kept) and the body it de-chunks are those
// of the reply read at once,
// and a reply is never kept unless complete; the scanner reports no address with a line break
// and no title beyond its bound.
//
// Input: byte 0 chunk pattern, byte 1 drain pattern (its high bit: the origin's end was a reset),
// byte 2 content type choice, then the reply body; when the content type choice is odd the
// reply's own header comes from the input too.

#include "foundation/HttpReplyReader.h"
#include "net/RelayBuffer.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

using tarvello::HtmlScanListener;
using tarvello::HtmlScanner;
using tarvello::InlineKind;
using tarvello::PageContext;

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
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override { checkAddress(resource); }

private:
    static void checkAddress(const std::string& text)
    {
        if (text.find_first_of("\r\n") != std::string::npos)
        {
            std::abort();
        }
    }
};

// What the reply reader made of a reply: the bytes passed on and its verdicts.
struct Reading
{
    std::string passed;
    bool headPassed = false;
    int status = 0;
    bool complete = false;
    bool mayKeep = false;
    std::string body;

    bool operator==(const Reading&) const = default;
};

Reading finish(tarvello::HttpReplyReader& reader, std::string passed, std::string body, bool clean)
{
    reader.finish(clean);
    return {std::move(passed), reader.headPassed(), reader.status(),
            reader.complete(), reader.mayKeep(),    std::move(body)};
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

    const bool clean = (drainPattern & 0x80) == 0;
    tarvello::HttpReplyReader wholeReader;
    std::string wholePassed(wholeReader.feed(reply));
    const Reading whole = finish(wholeReader, std::move(wholePassed), std::string(wholeReader.body()), clean);
    tarvello::HttpReplyReader reader;
    std::string passed;
    std::string body;

    const int64_t memoryLimit = 1 + (drainPattern % 64) * 16;
    tarvello::RelayBuffer relay(memoryLimit);
    Checker checker;
    HtmlScanner scanner(&checker);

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
        const bool headBefore = reader.headPassed();
        const std::string_view out = reader.feed(chunk);
        passed.append(out);
        body.append(reader.body());
        if (reader.body().size() > out.size())
        {
            std::abort(); // never more body than bytes passed
        }
        // As the browser relay feeds it: the head as read, then the body.
        if (!headBefore && reader.headPassed())
        {
            scanner.start(reader.head());
        }
        scanner.feed(reader.body());
        relay.append(out.data(), static_cast<int64_t>(out.size()));
        const int64_t expected = static_cast<int64_t>(passed.size() - delivered.size());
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
    if (delivered != passed)
    {
        std::abort();
    }
    // However the reply was cut, the reader passes the same bytes and reaches the same verdicts;
    // nothing is kept that is not whole, and what passes is the reply without its interim heads.
    const Reading gathered = finish(reader, std::move(passed), std::move(body), clean);
    if (!(gathered == whole) || (gathered.mayKeep && !gathered.complete) || !reply.ends_with(gathered.passed))
    {
        std::abort();
    }
    if (!gathered.headPassed && !gathered.passed.empty())
    {
        std::abort(); // nothing goes to the browser before a whole head
    }
    return 0;
}
