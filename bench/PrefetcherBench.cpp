// libs: prefetch foundation platform
//
// The look-ahead queue's two walks at their bound (300 entries from 30 pages of one site), with
// and without what the learning knows of the site: taking the best entry (each scheduler pass
// that may start a fetch) and offering a new link to the full queue (each link of a page read).

#include "prefetch/LinkLearning.h"
#include "prefetch/Prefetcher.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{

using tarvello::LinkLearning;
using tarvello::LinkPlace;
using tarvello::PageContext;
using tarvello::Prefetcher;
using tarvello::Url;

PageContext placed(uint16_t index)
{
    PageContext context;
    context.setPlace(
        LinkPlace{index % 3 == 0 ? LinkPlace::Region::Navigation : LinkPlace::Region::Main, index == 7, index});
    return context;
}

struct Queue
{
    explicit Queue(bool learned)
        : path(std::filesystem::temp_directory_path() / ("tarvello-bench-" + std::to_string(::getpid()) + ".ini")),
          prefetcher(path.string())
    {
        if (learned)
        {
            prefetcher.setLearning(&learning);
        }
        for (int page = 0; page < 30; ++page)
        {
            const Url at("http://docs.example/lib/p" + std::to_string(page) + ".html");
            for (uint16_t i = 1; i <= 10; ++i)
            {
                prefetcher.offerLink(at, "l" + std::to_string(page) + "-" + std::to_string(i) + ".html", placed(i));
            }
            prefetcher.noteRequest(Url("http://docs.example/lib/l" + std::to_string(page) + "-7.html"));
        }
    }
    ~Queue() { std::filesystem::remove(path); }

    std::filesystem::path path;
    LinkLearning learning;
    Prefetcher prefetcher;
};

void takeBest(benchmark::State& state)
{
    Queue queue(state.range(0) != 0);
    std::string address;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(queue.prefetcher.takeBest(address));
        queue.prefetcher.unmarkAll();
    }
}
BENCHMARK(takeBest)->Arg(0)->Arg(1);

void offerToFullQueue(benchmark::State& state)
{
    Queue queue(state.range(0) != 0);
    queue.prefetcher.setMaxQueue(queue.prefetcher.queueLength());
    const Url at("http://docs.example/lib/new.html");
    uint16_t i = 1;
    for (auto _ : state)
    {
        queue.prefetcher.offerLink(at, "n" + std::to_string(i) + ".html", placed(i));
        i = static_cast<uint16_t>(i % 60 + 1);
    }
}
BENCHMARK(offerToFullQueue)->Arg(0)->Arg(1);

} // namespace
