// libs: stores prefetch foundation platform
//
// Uses arbitrary content as the shortcut file "ALIAS.MEM": every word is listed (both orders) and
// its targets read with their time stamps, then an address is learnt, one removed, the store saved
// and loaded again. Properties: listings agree in size and content whatever their order; stamps
// read back within their ranges; a learnt address is the first target of its word (unless the
// file ignores that word); the reloaded store lists the same words with the same targets.

#include "foundation/AsciiFold.h"
#include "foundation/Url.h"
#include "fuzz/FuzzScratch.h"
#include "stores/AliasStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

using tarvello::AliasStore;

tarvello::LocalDateTime fixedNow()
{
    return tarvello::LocalDateTime{2026, 12, 18, 19, 5, 0};
}

std::vector<std::string> listAll(AliasStore& store, bool sorted)
{
    const int total = store.listWords("*", sorted, 0, 1 << 30);
    std::vector<std::string> words;
    while (const std::optional<std::string> word = store.nextListed())
    {
        words.push_back(*word);
    }
    if (static_cast<int>(words.size()) != total)
    {
        std::abort();
    }
    return words;
}

std::vector<std::string> targetsOf(AliasStore& store, const std::string& word)
{
    std::vector<std::string> targets;
    store.beginSearch(word);
    for (;;)
    {
        AliasStore::Date date;
        AliasStore::Time time;
        bool stamped = false;
        const std::optional<std::string> target = store.nextTarget(date, time, &stamped);
        if (!target)
        {
            break;
        }
        if (stamped && (date.day < 1 || date.day > 31 || date.month < 1 || date.month > 12 || time.hour < 0 ||
                        time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59))
        {
            std::abort();
        }
        targets.push_back(*target);
        if (targets.size() > 100000)
        {
            std::abort(); // a search that does not end
        }
    }
    return targets;
}

// Word -> targets of its first section (a repeated section reads the first, the same on both
// sides).
std::map<std::string, std::vector<std::string>> snapshot(AliasStore& store)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& word : listAll(store, false))
    {
        if (out.find(word) == out.end())
        {
            out[word] = targetsOf(store, word);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path directory = tarvello::fuzz::scratchPath("alias");
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / AliasStore::FileName;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::map<std::string, std::vector<std::string>> before;
    {
        AliasStore store(directory.string(), fixedNow);
        std::vector<std::string> unsorted = listAll(store, false);
        std::vector<std::string> sorted = listAll(store, true);
        std::sort(unsorted.begin(), unsorted.end());
        std::sort(sorted.begin(), sorted.end());
        if (unsorted != sorted)
        {
            std::abort();
        }
        (void)snapshot(store);

        const tarvello::Url learnt("http://zqxfuzz.example/dir/page.html");
        store.learn(learnt);
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (!tarvello::ascii::containsFold(text, "zqxfuzz"))
        {
            const std::vector<std::string> targets = targetsOf(store, "zqxfuzz");
            if (targets.empty() || targets.front() != "http://zqxfuzz.example/")
            {
                std::abort();
            }
        }
        if (!unsorted.empty())
        {
            const std::string& word = unsorted[size % unsorted.size()];
            const std::vector<std::string> targets = targetsOf(store, word);
            if (!targets.empty())
            {
                const tarvello::Url gone(targets.back());
                store.removeUrl(gone, &word);
            }
        }
        before = snapshot(store);
    }
    AliasStore again(directory.string(), fixedNow);
    if (snapshot(again) != before)
    {
        std::abort();
    }
    return 0;
}
