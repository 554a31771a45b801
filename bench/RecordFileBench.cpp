// Record file throughput: 100,000 random URL-like keys inserted, looked up, iterated and half
// removed, plus the open-use-close pattern of the cache's per-host indexes. Items per second and
// the file size are reported as counters.

#include "cache/RecordFile.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{

using tarvello::RecordFile;
namespace fs = std::filesystem;

constexpr int KeyCount = 100000;

const std::vector<std::string>& urlKeys()
{
    static const std::vector<std::string> keys = []
    {
        std::mt19937 rng(2024);
        const char* const words[] = {"news", "img", "static", "article", "page", "index", "assets", "js", "css", "p"};
        std::vector<std::string> out;
        out.reserve(KeyCount);
        for (int i = 0; i < KeyCount; ++i)
        {
            std::string key = "http://www." + std::string(words[rng() % 10]) + std::to_string(rng() % 500) + ".example";
            const int depth = 1 + int(rng() % 4);
            for (int d = 0; d < depth; ++d)
            {
                key += "/" + std::string(words[rng() % 10]) + std::to_string(rng() % 10000);
            }
            key += rng() % 3 == 0 ? "/?id=" + std::to_string(rng()) : ".html";
            key += "#" + std::to_string(i); // unique
            out.push_back(std::move(key));
        }
        return out;
    }();
    return keys;
}

std::string workFile(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / "tarvello-bench";
    fs::create_directories(dir);
    return (dir / name).string();
}

// A file holding every key, made once.
const std::string& filledFile()
{
    static const std::string path = []
    {
        const std::string p = workFile("filled.X");
        RecordFile file(p, true);
        for (int i = 0; i < KeyCount; ++i)
        {
            (void)file.putValue(urlKeys()[size_t(i)], i);
        }
        return p;
    }();
    return path;
}

void reportFile(benchmark::State& state, const std::string& path)
{
    state.counters["file_bytes"] = double(fs::file_size(path));
}

void BM_Insert(benchmark::State& state)
{
    const std::string path = workFile("insert.X");
    for (auto _ : state)
    {
        RecordFile file(path, true);
        for (const auto& key : urlKeys())
        {
            benchmark::DoNotOptimize(file.putValue(key, 1));
        }
        file.close();
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
    reportFile(state, path);
}

void BM_Lookup(benchmark::State& state)
{
    std::vector<std::string> order = urlKeys();
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    RecordFile file(filledFile(), false);
    for (auto _ : state)
    {
        for (const auto& key : order)
        {
            benchmark::DoNotOptimize(file.getValue(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
    reportFile(state, filledFile());
}

void BM_Iterate(benchmark::State& state)
{
    RecordFile file(filledFile(), false);
    std::string key;
    int32_t value = 0;
    int64_t count = 0;
    for (auto _ : state)
    {
        file.startIteration(state.range(0) != 0);
        while (file.nextEntry(key, value) == 1)
        {
            ++count;
        }
    }
    if (count != state.iterations() * KeyCount)
    {
        state.SkipWithError("iteration lost entries");
    }
    state.SetItemsProcessed(count);
}

void BM_RemoveHalf(benchmark::State& state)
{
    const std::string path = workFile("remove.X");
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::copy_file(filledFile(), path, fs::copy_options::overwrite_existing);
        RecordFile::flushNodeCache();
        state.ResumeTiming();
        RecordFile file(path, false);
        for (int i = 0; i < KeyCount; i += 2)
        {
            benchmark::DoNotOptimize(file.removeKey(urlKeys()[size_t(i)]));
        }
        file.close();
    }
    state.SetItemsProcessed(state.iterations() * KeyCount / 2);
    reportFile(state, path);
}

// The disk cache opens a host's index for each operation; the shared node cache keeps the upper
// levels of recently used indexes, so reopening should cost little more than the lookup.
void BM_OpenLookupClose(benchmark::State& state)
{
    constexpr int Hosts = 4;
    constexpr int PerHost = 2000;
    std::vector<std::string> paths;
    for (int h = 0; h < Hosts; ++h)
    {
        paths.push_back(workFile(("host" + std::to_string(h) + ".X").c_str()));
        RecordFile file(paths.back(), true);
        for (int i = 0; i < PerHost; ++i)
        {
            (void)file.putValue(urlKeys()[size_t(h * PerHost + i)], i);
        }
    }
    std::mt19937 rng(3);
    for (auto _ : state)
    {
        const int h = int(rng() % Hosts);
        RecordFile file(paths[size_t(h)], false);
        benchmark::DoNotOptimize(file.getValue(urlKeys()[size_t(h * PerHost + int(rng() % PerHost))]));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iterate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHalf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenLookupClose)->Unit(benchmark::kMicrosecond);

} // namespace
