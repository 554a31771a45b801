// libs: foundation platform
//
// Loads arbitrary content as a settings file; a store that loads is saved and loaded again, and
// must read back to exactly the same sections, keys and values.

#include "foundation/SettingsStore.h"
#include "fuzz/FuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> snapshot(tarvello::SettingsStore& store)
{
    std::vector<std::string> names;
    if (store.firstSection())
    {
        while (const char* name = store.nextSectionName())
        {
            names.emplace_back(name);
        }
    }
    // Sections are listed with their own keys; a duplicate name reads the first of them, the
    // same on both sides.
    std::vector<std::string> out;
    for (const std::string& name : names)
    {
        out.push_back("[" + name + "]");
        const int count = store.keyCount(name);
        for (int i = 0; i < count; ++i)
        {
            out.push_back(std::string(store.keyNameAt(name, i)) + "=" + store.valueAt(name, i));
        }
    }
    return out;
}

std::string scratch(const char* tag)
{
    return tarvello::fuzz::scratchPath(std::string(tag) + ".ini").string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = scratch("in");
    static const std::string output = scratch("out");
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tarvello::SettingsStore store;
    const int loaded = store.load(input);
    if (loaded != 1 && loaded != -5)
    {
        std::abort();
    }
    if (loaded == 1)
    {
        const auto before = snapshot(store);
        {
            // A stream copy: the fuzzer's timer signal can interrupt copy_file, which gives up.
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        tarvello::SettingsStore copy;
        if (copy.load(output) != 1)
        {
            std::abort();
        }
        if (!copy.save())
        {
            std::abort();
        }
        tarvello::SettingsStore again;
        if (again.load(output) != 1 || snapshot(again) != before)
        {
            std::abort();
        }
    }
    return 0;
}
