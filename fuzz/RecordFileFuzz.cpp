// libs: cache foundation platform
//
// The input is a record file as found on disk. Whatever it holds, every operation must end without
// leaving its buffers; a file that checks out as sound must behave like a sorted map through
// insertions and removals and still check out afterwards.

#include "cache/RecordFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace
{

using tarvello::RecordFile;

const std::string& scratchPath()
{
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("tarvello-RecordFileFuzz-" + std::to_string(std::random_device{}()) + ".X"))
                                        .string();
    return path;
}

void require(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
        {
            return 0;
        }
        if (size > 0)
        {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    RecordFile file(path, false);
    require(file.isOpen());
    const RecordFile::Check before = file.checkStructure();
    const bool sound = before.problem.empty();
    // A sound tree of 8 levels may refuse an insertion that would need a ninth.
    const bool full = before.levels >= RecordFile::MaxLevels;

    std::map<std::string, int32_t> model;
    file.startIteration(false);
    std::string key;
    int32_t value = 0;
    for (int64_t n = 0; file.nextEntry(key, value) == 1; ++n)
    {
        require(n <= int64_t(size) / 9 + 1); // more entries than the file can hold: a loop
        model[key] = value;
    }

    // Operations drawn from the input's first bytes; long keys make splits and merges likely.
    for (size_t i = 0; i < size && i < 96; ++i)
    {
        const uint8_t b = data[i];
        const std::string k = "http://f.example/" + std::to_string(b % 41) + std::string(size_t(b % 9) * 110, 'x');
        switch (b % 3)
        {
        case 0:
        {
            const int r = file.putValue(k, int32_t(i));
            if (sound && (r == 1 || !full))
            {
                require(r == 1);
                model[k] = int32_t(i);
            }
            break;
        }
        case 1:
        {
            const int r = file.removeKey(k);
            if (sound)
            {
                require(r == (model.erase(k) != 0 ? 1 : 0));
            }
            break;
        }
        default:
        {
            const int32_t v = file.getValue(k);
            if (sound)
            {
                const auto it = model.find(k);
                require(v == (it == model.end() ? -1 : it->second));
            }
            break;
        }
        }
    }

    for (const bool backwards : {false, true})
    {
        file.startIteration(backwards);
        auto expected = model.begin();
        auto expectedBack = model.rbegin();
        for (int64_t n = 0; file.nextEntry(key, value) == 1; ++n)
        {
            require(n <= int64_t(size) / 9 + 200);
            if (sound)
            {
                if (backwards)
                {
                    require(expectedBack != model.rend() && expectedBack->first == key &&
                            expectedBack->second == value);
                    ++expectedBack;
                }
                else
                {
                    require(expected != model.end() && expected->first == key && expected->second == value);
                    ++expected;
                }
            }
        }
        if (sound)
        {
            require(backwards ? expectedBack == model.rend() : expected == model.end());
        }
    }
    if (sound)
    {
        require(file.checkStructure().problem.empty());
    }
    file.close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
