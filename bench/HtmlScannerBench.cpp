// libs: prefetch foundation platform PkgConfig::BROTLIENC
// Throughput of the page scanner: on a real HTML site (Debian's Python documentation, installed
// by "scripts/deps --test"; TARVELLO_HTML_DIR chooses another tree), on the same pages sent gzip,
// br and zstd coded (MB/s of decoded page, to compare with the plain row), on adversarial pages
// that must stay linear: a 5 MB inline script, a 5 MB "data:" address inside one tag, a 5 MB
// comment and a 10 MB page without any "<"; and on a brotli bomb (under a KiB that would decode
// to 1 GiB), which must cost no more than its decoding bound.

#include "foundation/HttpHead.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"
#include "tests/support/ContentEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using tarvello::HtmlScanListener;
using tarvello::HtmlScanner;
using tarvello::HttpHead;
using tarvello::InlineKind;
using tarvello::PageContext;

class CountingListener : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string& link, const PageContext&) override { found += link.size(); }
    void onTitle(HtmlScanner&, const std::string& title) override { found += title.size(); }
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override { found += resource.size(); }
    size_t found = 0;
};

const std::string Header = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
constexpr size_t Chunk = 16384; // about what a socket read hands over

// The site's pages, up to about 64 MB, each with a reply header in front.
const std::vector<std::string>& realPages()
{
    static const std::vector<std::string> pages = []
    {
        std::vector<std::string> out;
        const char* chosen = std::getenv("TARVELLO_HTML_DIR");
        const std::filesystem::path root = chosen ? chosen : "/usr/share/doc/python3-doc/html";
        std::error_code error;
        size_t total = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::follow_directory_symlink, error);
             !error && it != std::filesystem::recursive_directory_iterator() && total < (64u << 20);
             it.increment(error))
        {
            if (it->path().extension() != ".html")
            {
                continue;
            }
            std::ifstream in(it->path(), std::ios::binary);
            std::string page = Header + std::string(std::istreambuf_iterator<char>(in), {});
            total += page.size();
            out.push_back(std::move(page));
        }
        return out;
    }();
    return pages;
}

// The reply's head read as its feeders read it, then the body in chunks.
size_t scan(const std::string& page, CountingListener& listener)
{
    const HttpHead head = HttpHead::parse(page, HttpHead::Kind::Reply);
    HtmlScanner scanner(&listener);
    scanner.start(head);
    for (size_t i = head.length(); i < page.size(); i += Chunk)
    {
        scanner.feed(page.data() + i, std::min(Chunk, page.size() - i));
    }
    return page.size();
}

void RealSite(benchmark::State& state)
{
    const auto& pages = realPages();
    if (pages.empty())
    {
        state.SkipWithError("no HTML pages found: run scripts/deps --test or set TARVELLO_HTML_DIR");
        return;
    }
    CountingListener listener;
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& page : pages)
        {
            bytes += scan(page, listener);
        }
    }
    benchmark::DoNotOptimize(listener.found);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(RealSite)->Unit(benchmark::kMillisecond);

using tarvello::test::ContentEncoder;

// The first 16 MB of the site's pages, each coded with its header naming the coding.
const std::vector<std::string>& codedPages(ContentEncoder::Coding coding, size_t& decoded)
{
    static std::vector<std::string> pages[5];
    static size_t sizes[5];
    const auto slot = static_cast<size_t>(coding);
    if (pages[slot].empty())
    {
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " +
                                 std::string(ContentEncoder::name(coding)) + "\r\n\r\n";
        for (const std::string& page : realPages())
        {
            if (sizes[slot] > (16u << 20))
            {
                break;
            }
            const std::string_view body = std::string_view(page).substr(Header.size());
            pages[slot].push_back(head + ContentEncoder::encode(coding, body));
            sizes[slot] += body.size();
        }
    }
    decoded = sizes[slot];
    return pages[slot];
}

void RealSiteCoded(benchmark::State& state)
{
    const auto coding = static_cast<ContentEncoder::Coding>(state.range(0));
    size_t decoded = 0;
    const auto& pages = codedPages(coding, decoded);
    if (pages.empty())
    {
        state.SkipWithError("no HTML pages found: run scripts/deps --test or set TARVELLO_HTML_DIR");
        return;
    }
    CountingListener listener;
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& page : pages)
        {
            (void)scan(page, listener);
        }
        bytes += decoded;
    }
    benchmark::DoNotOptimize(listener.found);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(std::string(ContentEncoder::name(coding)));
}
BENCHMARK(RealSiteCoded)
    ->Arg(static_cast<int>(ContentEncoder::Coding::Gzip))
    ->Arg(static_cast<int>(ContentEncoder::Coding::Brotli))
    ->Arg(static_cast<int>(ContentEncoder::Coding::Zstd))
    ->Unit(benchmark::kMillisecond);

void BrotliBomb(benchmark::State& state)
{
    static const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: br\r\n\r\n" +
                                    ContentEncoder::brotliBomb("<a href=x.html>", 'a', uint64_t{1} << 30);
    CountingListener listener;
    for (auto _ : state)
    {
        (void)scan(page, listener);
    }
    state.counters["coded_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BrotliBomb)->Unit(benchmark::kMillisecond);

std::string adversarial(int kind, size_t megabytes)
{
    const size_t size = megabytes << 20;
    switch (kind)
    {
    case 0: // a script full of comparisons: many short "tags"
    {
        std::string body = "<script>";
        while (body.size() < size)
        {
            body += "if (a<b && c>d) { x = y<z; }\n";
        }
        return Header + body + "</script>";
    }
    case 1:
        return Header + "<img src=\"data:image/png;base64," + std::string(size, 'A') + "\">";
    case 2:
        return Header + "<!--" + std::string(size, '-') + "->";
    default:
        return Header + std::string(size, 'x');
    }
}

void Adversarial(benchmark::State& state)
{
    const std::string page = adversarial(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    CountingListener listener;
    size_t bytes = 0;
    for (auto _ : state)
    {
        bytes += scan(page, listener);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    static const char* const names[] = {"script", "data-uri", "comment", "no-tags"};
    state.SetLabel(names[state.range(0)]);
}
// Each kind at two sizes: equal MB/s at both sizes shows the cost is linear.
BENCHMARK(Adversarial)
    ->Args({0, 1})
    ->Args({0, 5})
    ->Args({1, 1})
    ->Args({1, 5})
    ->Args({2, 1})
    ->Args({2, 5})
    ->Args({3, 1})
    ->Args({3, 10})
    ->Unit(benchmark::kMillisecond);

} // namespace
