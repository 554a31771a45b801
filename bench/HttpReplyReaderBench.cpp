// libs: foundation platform
//
// The reply reader's cost on the relay road: a small page's head and body in one delivery, a
// large body in 16 KiB deliveries, and a chunked body; bytes per second through feed().

#include "foundation/HttpHead.h"
#include "foundation/HttpReplyReader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

using tarvello::HttpReplyReader;

// Feeds complete replies of three shapes to a new HttpReplyReader in each pass, then calls
// finish(true) and mayKeep(), so no reader state carries over between passes. Head stops before
// the blank line: each run adds its own framing field, Content-Length or Transfer-Encoding, and
// the closing empty line. All replies are built before the timed loop.
const std::string Head = "HTTP/1.1 200 OK\r\nDate: Fri, 18 Dec 2026 23:00:00 GMT\r\nServer: nginx\r\n"
                         "Content-Type: text/html; charset=utf-8\r\nLast-Modified: Thu, 17 Dec 2026 10:00:00 GMT\r\n"
                         "ETag: \"abc-123\"\r\nCache-Control: max-age=600\r\nAccept-Ranges: bytes\r\n";

void smallPage(benchmark::State& state)
{
    const std::string reply = Head + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'x');
    for (auto _ : state)
    {
        HttpReplyReader reader;
        benchmark::DoNotOptimize(reader.feed(reply));
        reader.finish(true);
        benchmark::DoNotOptimize(reader.mayKeep());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(smallPage);

void largeBody(benchmark::State& state)
{
    const std::string delivery(16384, 'y');
    const int64_t deliveries = 64;
    // The promised length is 64 * 16384 = 1,048,576 bytes, exactly what the inner loop delivers;
    // both must change together.
    const std::string head = Head + "Content-Length: " + std::to_string(deliveries * 16384) + "\r\n\r\n";
    for (auto _ : state)
    {
        HttpReplyReader reader;
        benchmark::DoNotOptimize(reader.feed(head));
        for (int64_t i = 0; i < deliveries; ++i)
        {
            benchmark::DoNotOptimize(reader.feed(delivery));
        }
        reader.finish(true);
        benchmark::DoNotOptimize(reader.mayKeep());
    }
    // Only body bytes count here, while smallPage counts its head as well.
    state.SetBytesProcessed(state.iterations() * deliveries * 16384);
}
BENCHMARK(largeBody);

void chunkedBody(benchmark::State& state)
{
    std::string body;
    for (int i = 0; i < 64; ++i)
    {
        // Chunk sizes are hexadecimal: 4000 is 16384, the length of the data behind it. With its
        // size line and line ends a chunk takes 6 + 16384 + 2 = 16392 bytes.
        body += "4000\r\n" + std::string(16384, 'z') + "\r\n";
    }
    body += "0\r\n\r\n";
    const std::string head = Head + "Transfer-Encoding: chunked\r\n\r\n";
    for (auto _ : state)
    {
        HttpReplyReader reader;
        benchmark::DoNotOptimize(reader.feed(head));
        for (size_t at = 0; at < body.size(); at += 16384)
        {
            // Deliveries are 8 bytes shorter than a framed chunk, so the cuts drift through the
            // framing: the second delivery starts with the last 6 data bytes of the first chunk.
            // The 65th holds the remaining 517 bytes, to which substr shortens it.
            benchmark::DoNotOptimize(reader.feed(std::string_view(body).substr(at, 16384)));
        }
        reader.finish(true);
        benchmark::DoNotOptimize(reader.mayKeep());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(chunkedBody);

} // namespace
