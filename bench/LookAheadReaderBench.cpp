// libs: lookahead origin
//
// The look-ahead's value in one run: a reader follows the "next" links of a real HTML site
// (Debian's Python documentation) served by an origin on 127.0.0.2 that answers every request
// after 200 ms, waiting 3 s between clicks. The same clicks are timed twice: through the
// look-ahead (the page cache, filled ahead while the reader waits, or else the origin) and
// straight from the origin. Reported: the share of clicks answered from the cache, the median
// time to the full page (page and its images) each way, and the bytes fetched ahead per byte
// the reader viewed.
//
// The proxy's side is the look-ahead as the Engine runs it (queue, rules, controller, fetches,
// disk cache); the browser's requests are made here directly, one at a time.

#include "cache/DiskCache.h"
#include "foundation/ByteBuffer.h"
#include "foundation/HttpHead.h"
#include "foundation/SettingsStore.h"
#include "lookahead/LookAhead.h"
#include "lookahead/LookAheadHost.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"
#include "prefetch/PageContext.h"
#include "prefetch/Prefetcher.h"
#include "prefetch/RecentNames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace tarvello;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Replays a reader clicking from page to page and times each page with its images twice, first
// through the cache and then straight from the origin. SlowOrigin answers from its own threads;
// Reader loads each page, and PageReader passes what the scan finds to the controller. During the
// pause Reader runs the event loop, and pages fetched ahead reach the cache through
// Host::storeAhead, where the next click looks first. The direct timing must follow the cached
// one, since it reuses the list of addresses found there.
constexpr int LatencyMs = 200;
// The first 1000 ms of the pause stay idle, which leaves about 2000 ms for fetching: time for some
// ten answers of 200 ms if they came one after another.
constexpr int PauseMs = 3000;
// An upper bound: the walk ends sooner at a page without a usable "next" link.
constexpr int Clicks = 15;

// Reads in binary, so images arrive unchanged. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Serves files below root, one thread per connection, each answer after LatencyMs.
class SlowOrigin
{
public:
    // The port stays 0 for bind, so the system picks a free one and getsockname reads it back. The
    // acceptor thread starts last, once the socket and port it depends on are set.
    explicit SlowOrigin(fs::path root) : root_(std::move(root))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &in.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd_, 64) != 0)
        {
            std::abort();
        }
        socklen_t length = sizeof in;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
        port_ = ntohs(in.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the acceptor must have ended before workers_ is walked, as it may still
    // append to it. Each worker is joined because destroying a joinable std::thread ends the
    // program. The listening socket closes when no thread polls it any more.
    ~SlowOrigin()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread& worker : workers_)
        {
            worker.join();
        }
        ::close(fd_);
    }
    [[nodiscard]] int port() const { return port_; }

private:
    void acceptLoop()
    {
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again even when nobody connects; a plain
            // blocking accept would leave the destructor waiting in join.
            if (::poll(&p, 1, 50) <= 0)
            {
                continue;
            }
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0)
            {
                workers_.emplace_back([this, client] { serve(client); });
            }
        }
    }
    // Handles one request per connection: reads up to the blank line, waits, answers and closes.
    // The wait happens on the connection's own thread, so parallel requests each take LatencyMs
    // instead of queueing behind each other.
    void serve(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
            {
                break;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(LatencyMs));
        // Takes a GET for granted: its path starts at index 4 and runs to the next space. "GET
        // /tutorial/index.html HTTP/1.0" has that space at 24, which leaves 20 characters.
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        // Without a "?" find returns npos, and substr then keeps the whole path.
        path = path.substr(0, path.find('?'));
        // relative_path() drops the leading slash. Joining an absolute path with "/" would discard
        // root_ altogether.
        const fs::path file = root_ / fs::path(path).relative_path();
        std::string reply;
        if (path.find("..") == std::string::npos && fs::is_regular_file(file))
        {
            const std::string body = readFile(file);
            const std::string type = file.extension() == ".html" ? "text/html" : "application/octet-stream";
            reply = "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
        }
        else
        {
            reply = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot found";
        }
        size_t sent = 0;
        while (sent < reply.size())
        {
            // send may take only part of the reply, so the loop goes on from sent. MSG_NOSIGNAL
            // turns a connection closed by the other side into an error return; without it SIGPIPE
            // could end the whole benchmark.
            const ssize_t put = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
            {
                break;
            }
            sent += static_cast<size_t>(put);
        }
        ::close(client);
    }

    fs::path root_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the destroying thread and read by the acceptor, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// A blocking GET straight to the origin: the whole reply.
std::string directGet(int port, const Url& url)
{
    // Each call opens its own connection, so every direct request pays for connecting and for the
    // origin's full delay.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.2", &in.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0)
    {
        const std::string request =
            "GET " + url.path() + " HTTP/1.0\r\nHost: " + url.host() + url.portText() + "\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        ssize_t got = 0;
        // The end of the reply is the origin closing the connection, not Content-Length; an origin
        // that kept it open would block this loop.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        {
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    // Empty when the connection could not be made.
    return reply;
}

// Joins the look-ahead to the reader's side of the run. Lookups and stores go to the very cache
// that Reader consults on a click, which is how a page fetched ahead becomes a hit. The cache is
// held by reference and must outlive this object.
class Host : public LookAheadHost
{
public:
    explicit Host(DiskCache& cache) : cache_(cache) {}
    void logLine(const std::string&) override {}
    void reportActivity() override {}
    void addNetworkBytes(int64_t count) override { aheadBytes += count; }
    // The reader's own requests block and are over before the loop runs, so none is reported as
    // busy.
    int busyOutgoing() const override { return 0; }
    int maxOutgoing() const override { return 6; }
    SettingsStore& settings() override { return store; }
    std::string userAgent() const override { return "Reader/1"; }
    bool cacheHolds(const Url& url) override
    {
        // lookup also fills in the path of the entry; only the yes or no is needed here.
        std::string path;
        return cache_.lookup(url, path);
    }
    // The third argument of store is true here and false where Reader stores replies it fetched
    // itself.
    void storeAhead(const Url& url, const ByteBuffer& page, bool secondary) override
    {
        (void)cache_.store(url, page, true, secondary);
    }
    bool dontListHolds(const std::string& address) override { return donts.count(address) != 0; }
    void addToDontList(const std::string& address) override { donts.insert(address); }

    SettingsStore store;
    // Sum of the byte counts reported to addNetworkBytes; divided by the bytes viewed at the end.
    int64_t aheadBytes = 0;
    // Reader takes an address off again as soon as the reader requests it.
    std::set<std::string> donts;

private:
    DiskCache& cache_;
};

// What the reader's page holds: its links go to the look-ahead, its images are loaded, and its
// "next" address is where the reader goes.
class PageReader : public HtmlScanListener
{
public:
    PageReader(LookAheadController& controller, Url page) : controller_(controller), page_(std::move(page)) {}
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string& link, const PageContext& context) override
    {
        controller_.onPageLink(page_, link, context);
    }
    void onTitle(HtmlScanner&, const std::string&) override {}
    // Resources are collected whatever their kind, so images can hold more than pictures. Repeats
    // are kept here and dropped by Reader. An address that does not resolve against the page is
    // left out of the list, though the controller has already been told of it.
    void onInline(HtmlScanner&, const std::string& resource, InlineKind kind) override
    {
        controller_.onPageInline(page_, resource, kind);
        Url image;
        if (resolveLink(page_, resource, image) != 0)
        {
            images.push_back(image);
        }
    }
    std::vector<Url> images;

private:
    LookAheadController& controller_;
    Url page_;
};

// A plain text search that expects rel="next" directly after "<link" and the address in double
// quotes. From <link rel="next" title="Two" href="two.html"> it returns two.html, still relative;
// a missing part gives an empty string.
std::string nextLink(const std::string& page)
{
    const size_t tag = page.find("<link rel=\"next\"");
    if (tag == std::string::npos)
    {
        return {};
    }
    const size_t href = page.find("href=\"", tag);
    // A missing href must be passed on as npos: npos + 6 would wrap round to 5 and find some
    // unrelated quote near the start of the page.
    const size_t end = href == std::string::npos ? href : page.find('"', href + 6);
    return end == std::string::npos ? std::string() : page.substr(href + 6, end - href - 6);
}

void Reader(benchmark::State& state)
{
    const char* chosen = std::getenv("TARVELLO_HTML_DIR");
    const fs::path root = chosen ? chosen : "/usr/share/doc/python3-doc/html";
    if (!fs::exists(root / "tutorial" / "index.html"))
    {
        state.SkipWithError("no Python documentation: run scripts/deps --test or set TARVELLO_HTML_DIR");
        return;
    }
    for (auto _ : state)
    {
        // The directory is removed after each iteration, so the caches start empty. The process id
        // keeps simultaneous runs apart.
        const fs::path home = fs::temp_directory_path() / ("tarvello-reader-" + std::to_string(::getpid()));
        fs::create_directories(home);
        // Declared outside the inner block, so the origin still answers while the look-ahead and
        // the caches are being destroyed.
        SlowOrigin origin(root);
        const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
        {
            DiskCache cache((home / "CACHE").string());
            DiskCache temp((home / "TEMP").string());
            Host host(cache);
            // These settings are in place before the LookAhead is built on the same store.
            host.store.setBool("BASE", "_USEDONTS", true);
            host.store.setBool("BASE", "_NOADAHEAD", true);
            HostTable hosts;
            // Receives pointers to the host, its store, the host table and the second cache. They
            // are declared earlier and therefore destroyed later; keep that order.
            LookAhead lookAhead({&host, &host.store, home, &hosts, &temp, 300});
            LookAheadController& controller = lookAhead.controller();
            platform::EventLoop& loop = platform::EventLoop::current();

            int fromCache = 0;
            int64_t viewed = 0;
            std::vector<double> aheadMs;
            std::vector<double> directMs;
            Url page(base + "/tutorial/index.html");
            // page is both the current address and the end signal: an empty Url is not parsed and
            // stops the walk.
            for (int click = 0; click < Clicks && page.isParsed(); ++click)
            {
                // Through the look-ahead: every browser request cancels the fetches first.
                const auto begin = Clock::now();
                // This call lies within the timed span, so its cost counts against the look-ahead.
                controller.cancelAllLookAhead();
                // A work list that grows while it is walked: the page comes first, and scanning it
                // appends its images.
                std::vector<Url> wanted{page};
                std::string pageBytes;
                bool pageFromCache = false;
                // Goes by index because push_back below can move the elements, which would break
                // iterators.
                for (size_t i = 0; i < wanted.size(); ++i)
                {
                    // This reference is no longer valid once an image has been appended, so url
                    // must not be used after that loop. PageReader keeps its own copy.
                    const Url& url = wanted[i];
                    lookAhead.prefetcher().noteRequest(url);
                    host.donts.erase(url.text());
                    std::string path;
                    std::string reply;
                    // An entry whose file is gone counts as a miss; readFile would otherwise
                    // return an empty page for it.
                    if (cache.lookup(url, path) && fs::exists(path))
                    {
                        reply = readFile(path);
                        // Only the page itself, entry 0, decides whether a click counts as
                        // answered from the cache; cached images do not.
                        pageFromCache = pageFromCache || i == 0;
                    }
                    else
                    {
                        reply = directGet(origin.port(), url);
                        // Stored with its head, since a reply read back from the cache is parsed
                        // from its head again.
                        ByteBuffer copy;
                        (void)copy.append(reply.data(), static_cast<int64_t>(reply.size()));
                        (void)cache.store(url, copy, false, false);
                    }
                    // Counts heads and bodies of everything the reader received, from the cache or
                    // from the origin, but not the repeat requests of the direct timing.
                    viewed += static_cast<int64_t>(reply.size());
                    if (i == 0)
                    {
                        pageBytes = reply;
                        PageReader reader(controller, url);
                        const HttpHead head = HttpHead::parse(reply, HttpHead::Kind::Reply);
                        HtmlScanner scanner(&reader);
                        scanner.start(head);
                        // The scanner gets the parsed head through start(), so feeding begins just
                        // behind it.
                        scanner.feed(std::string_view(reply).substr(head.length()));
                        for (const Url& image : reader.images)
                        {
                            // An image used several times on a page is loaded once, as a browser
                            // would. Addresses are compared by their text.
                            if (std::none_of(wanted.begin(), wanted.end(),
                                             [&](const Url& w) { return w.text() == image.text(); }))
                            {
                                wanted.push_back(image);
                            }
                        }
                    }
                }
                // Covers scanning and storing as well as loading, whereas the direct span below
                // contains requests only.
                aheadMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                fromCache += pageFromCache ? 1 : 0;

                // Straight from the origin, the same page and images.
                const auto directBegin = Clock::now();
                // One request after another: a page with two images waits at least 3 * 200 = 600
                // ms here.
                for (const Url& url : wanted)
                {
                    (void)directGet(origin.port(), url);
                }
                directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - directBegin).count());

                // The reader reads; after one idle second the look-ahead starts, one fetch per pass.
                const auto idleFrom = Clock::now();
                // The callback refers to idleFrom and controller by reference, so the timer must
                // not outlive this pass of the click loop. Past the first second it calls
                // startLookAhead every 50 ms, about 40 times in a pause.
                platform::Timer pass(
                    [&]
                    {
                        if (Clock::now() - idleFrom > std::chrono::milliseconds(1000))
                        {
                            controller.startLookAhead();
                        }
                    });
                pass.start(50, 50);
                // The timer needs the loop to run, so its callbacks come during this call and not
                // while a click is being timed.
                loop.runUntil([&] { return Clock::now() - idleFrom > std::chrono::milliseconds(PauseMs); },
                              PauseMs + 100);
                pass.stop();

                // Looks only at the part before </head>, so similar text in the body is not taken
                // for the link. If the tag is missing, find gives npos and the whole page is
                // searched.
                const std::string next = nextLink(pageBytes.substr(0, pageBytes.find("</head>")));
                Url following;
                // Resolves into a separate Url because page is the base and is still being read
                // during the call.
                page = (!next.empty() && resolveLink(page, next, following) != 0) ? following : Url();
            }
            controller.cancelAllLookAhead();

            // Each list is sorted by itself, so the speedup is the ratio of two medians, not the
            // median of the ratios per click. With 15 clicks the median is index 7, the eighth
            // value.
            std::sort(aheadMs.begin(), aheadMs.end());
            std::sort(directMs.begin(), directMs.end());
            const double clicks = static_cast<double>(aheadMs.size());
            state.counters["clicks"] = clicks;
            // The 100.0 makes this floating-point arithmetic: 12 of 15 clicks give 80.
            state.counters["from_cache_pct"] = 100.0 * fromCache / clicks;
            state.counters["median_ms_lookahead"] = aheadMs[aheadMs.size() / 2];
            state.counters["median_ms_direct"] = directMs[directMs.size() / 2];
            // The lower bound of 0.001 ms keeps the division from having a zero divisor.
            state.counters["speedup"] = directMs[directMs.size() / 2] / std::max(aheadMs[aheadMs.size() / 2], 0.001);
            state.counters["ahead_bytes_per_viewed_byte"] =
                static_cast<double>(host.aheadBytes) / static_cast<double>(std::max<int64_t>(viewed, 1));
        }
        // With an error code remove_all reports a failure there instead of throwing, so leftover
        // files do not end the run. The caches are already destroyed at this point.
        std::error_code error;
        fs::remove_all(home, error);
    }
}
// A single iteration, as a full walk spends at least 15 * 3 = 45 seconds in pauses alone. The time
// reported for it includes them, so the counters carry the result.
BENCHMARK(Reader)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
