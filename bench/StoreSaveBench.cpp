// libs: foundation platform
//
// What saving the e-mail book, the shortcuts and the main settings while the proxy runs costs: one
// atomic replacement (write, fsync, rename, fsync of the folder) on the loop's thread, at most
// once per 2 s for each store and once a minute for the counters. Run it on the disk that holds
// the application directory (BENCH_DIR, default the temporary folder).

#include "foundation/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

std::string benchPath(const char* name)
{
    const char* chosen = std::getenv("BENCH_DIR");
    const std::filesystem::path dir =
        chosen != nullptr ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
    return (dir / ("tarvello-bench-" + std::to_string(::getpid()) + "-" + name)).string();
}

// A book of `addresses` addresses, 25 a day, each with its page and title (about 90 bytes a line).
void saveBook(benchmark::State& state)
{
    const int addresses = static_cast<int>(state.range(0));
    const std::string path = benchPath("EMAIL.MEM");
    tarvello::SettingsStore store;
    (void)store.create(path);
    for (int i = 0; i < addresses; ++i)
    {
        const std::string day = std::to_string(100000 + i / 25 % 28 * 10000 + 1226);
        (void)store.setString(day, "user" + std::to_string(i) + "@example" + std::to_string(i % 50) + ".test",
                              "http://www.example" + std::to_string(i % 50) + ".test/news/page" + std::to_string(i) +
                                  ".html Title of page " + std::to_string(i));
    }
    int64_t bytes = 0;
    for (auto _ : state)
    {
        (void)store.setString("011226", "new@example.test", "http://www.example.test/ New");
        benchmark::DoNotOptimize(store.save());
    }
    std::error_code error;
    bytes = static_cast<int64_t>(std::filesystem::file_size(path, error));
    state.counters["file_bytes"] = static_cast<double>(bytes);
    std::filesystem::remove(path, error);
}
BENCHMARK(saveBook)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
