// libs: foundation platform
//
// Settings files of many keys must load and save in linear time: the per-key figures of the
// 10,000 and 100,000 key runs should match. Url parsing and link resolution run once per link of
// every scanned page.

#include "foundation/SettingsStore.h"
#include "foundation/Url.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// Times loading, saving and looking up settings at 10,000 and 100,000 keys, and parsing and
// resolving addresses. benchFile writes an ini file with a single [Index] section, which the load
// and save runs read and then remove; the lookup run fills a store in memory instead, and the two
// address runs work on fixed text. Items processed are iterations times the work of one pass,
// which gives a rate per key or per link that can be compared between sizes. Process id, tag and
// key count form the file name, which keeps the load and save files apart.
std::string benchFile(const char* tag, int keys)
{
    const auto dir = std::filesystem::temp_directory_path();
    const std::string path =
        (dir / ("tarvello-bench-" + std::to_string(::getpid()) + "-" + tag + std::to_string(keys) + ".ini")).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Index]\r\n";
    for (int i = 0; i < keys; ++i)
    {
        out << "http://www.example" << i % 97 << ".com/dir/page" << i << ".htm = " << i << ",120598,4711\r\n";
    }
    return path;
}

void settingsLoad(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    const std::string path = benchFile("load", keys);
    for (auto _ : state)
    {
        // A new store in each pass makes every load start from empty; building and destroying it
        // is part of the measured time.
        tarvello::SettingsStore store;
        benchmark::DoNotOptimize(store.load(path));
    }
    state.SetItemsProcessed(state.iterations() * keys);
    std::filesystem::remove(path);
}
BENCHMARK(settingsLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void settingsSave(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    const std::string path = benchFile("save", keys);
    tarvello::SettingsStore store;
    // save() takes no path, so the store has to load the file first. This happens once, outside
    // the timed loop.
    if (store.load(path) != 1)
    {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(store.save());
    }
    state.SetItemsProcessed(state.iterations() * keys);
    std::filesystem::remove(path);
}
BENCHMARK(settingsSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lookups and updates of every key of a large section: constant time each.
void settingsLookup(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    tarvello::SettingsStore store;
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i)
    {
        names.push_back("Key" + std::to_string(i));
        (void)store.setString("S", names.back(), "v");
    }
    for (auto _ : state)
    {
        for (const std::string& name : names)
        {
            // Only these reads are timed, as the setString calls ran beforehand. The section was
            // written as "S" and is asked for as "s", so a hit needs section names to match
            // regardless of case.
            benchmark::DoNotOptimize(store.getString("s", name));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(settingsLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void urlParse(benchmark::State& state)
{
    const std::string text = "http://www.example.com:8080/news/2026/12/article-4711.html?ref=front";
    for (auto _ : state)
    {
        tarvello::Url url(text);
        benchmark::DoNotOptimize(url.extension());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(urlParse);

void urlResolve(benchmark::State& state)
{
    const tarvello::Url base("http://www.example.com/d1/d2/d3/page.htm");
    const char* links[] = {"../img/logo.gif", "/top.htm", "./next.htm#part", "sub/dir/x.html", "http://other.org/"};
    // One result object serves all calls, which keeps its construction out of the timed loop.
    tarvello::Url out;
    for (auto _ : state)
    {
        for (const char* link : links)
        {
            benchmark::DoNotOptimize(tarvello::resolveLink(base, link, out));
        }
    }
    // The 5 is the number of entries in links; adding or removing one means changing it here too.
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(urlResolve);

} // namespace
