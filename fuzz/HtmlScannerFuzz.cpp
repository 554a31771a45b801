// libs: prefetch foundation platform PkgConfig::BROTLIENC
//
// Scans the input twice as the body of an HTML reply: once whole, once cut into chunks whose
// sizes come from the input's first byte. Both scans must report the same events, no reported
// address may hold a line break, and no title may exceed the run bound. Sent gzip-coded, the
// body must give the same events again. The input is also read as a whole reply: its head, when
// one reads, then the rest as the body.

#include "foundation/HttpHead.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"
#include "tests/support/ContentEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using tarvello::HtmlScanListener;
using tarvello::HtmlScanner;
using tarvello::HttpHead;
using tarvello::InlineKind;
using tarvello::PageContext;
using tarvello::test::ContentEncoder;

class Recorder : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int status) override
    {
        events.push_back("H" + std::to_string(status));
        return 1;
    }
    void onStop(HtmlScanner&) override { events.push_back("S"); }
    void onLink(HtmlScanner&, const std::string& link, const PageContext& context) override
    {
        checkAddress(link);
        std::string event = "L" + link;
        for (int i = 0; i < PageContext::SlotCount; ++i)
        {
            event += "," + std::to_string(context.slot(i).tag) + ":" + std::to_string(context.slot(i).count);
        }
        events.push_back(event);
    }
    void onTitle(HtmlScanner&, const std::string& title) override
    {
        if (title.size() > HtmlScanner::MaxRunLength)
        {
            std::abort();
        }
        events.push_back("T" + title);
    }
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override
    {
        checkAddress(resource);
        events.push_back("I" + resource);
    }

    std::vector<std::string> events;

private:
    static void checkAddress(const std::string& text)
    {
        if (text.find('\r') != std::string::npos || text.find('\n') != std::string::npos)
        {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const HttpHead html = HttpHead::parse("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", HttpHead::Kind::Reply);

    Recorder whole;
    {
        HtmlScanner scanner(&whole);
        scanner.start(html);
        scanner.feed(input);
    }
    Recorder chunked;
    {
        HtmlScanner scanner(&chunked);
        scanner.start(html);
        const size_t step = size == 0 ? 1 : 1 + data[0] % 17;
        for (size_t i = 0; i < input.size(); i += step)
        {
            scanner.feed(input.data() + i, std::min(step, input.size() - i));
        }
    }
    if (whole.events != chunked.events)
    {
        std::abort();
    }
    Recorder coded;
    {
        HtmlScanner scanner(&coded);
        scanner.start(HttpHead::parse("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n",
                                      HttpHead::Kind::Reply));
        scanner.feed(ContentEncoder::encode(ContentEncoder::Coding::Gzip, input));
    }
    if (coded.events != whole.events)
    {
        std::abort();
    }

    // Whatever head the input begins with, read as the feeders read it.
    const HttpHead head = HttpHead::parse(input, HttpHead::Kind::Reply);
    Recorder raw;
    HtmlScanner scanner(&raw);
    scanner.start(head);
    scanner.feed(input.substr(head.length()));
    return 0;
}
