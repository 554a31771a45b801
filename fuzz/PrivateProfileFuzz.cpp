// libs: platform
//
// Reads and writes keys of an arbitrary INI file. After a write the key reads back as written,
// and a second write of the same value leaves the file byte for byte as it was.

#include "fuzz/FuzzScratch.h"
#include "platform/PrivateProfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

using tarvello::platform::PrivateProfile;

namespace
{

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = tarvello::fuzz::scratchPath("profile.ini").string();
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    // Names taken from the input itself, so that writes hit existing sections and keys.
    const size_t cut = content.find('\n');
    const std::string first = content.substr(0, cut == std::string::npos ? std::min<size_t>(size, 12) : cut);
    const std::string section = first.substr(0, first.size() / 2);
    const std::string key = first.substr(first.size() / 2);

    char small[8];
    (void)PrivateProfile::readString(path, section, key, "default", small, sizeof small);
    (void)PrivateProfile::readInt(path, section, key, 5);

    for (const auto& [s, k] : {std::pair{section, key}, std::pair{std::string("Proxy"), std::string("HTTP")}})
    {
        if (!PrivateProfile::writeString(path, s, k, "127.0.0.1:1998"))
        {
            continue; // refused names
        }
        char value[64];
        const int n = PrivateProfile::readString(path, s, k, "", value, sizeof value);
        if (std::string(value, static_cast<size_t>(n)) != "127.0.0.1:1998")
        {
            std::abort();
        }
        const std::string written = readAll(path);
        if (!PrivateProfile::writeString(path, s, k, "127.0.0.1:1998") || readAll(path) != written)
        {
            std::abort();
        }
        if (!PrivateProfile::deleteKey(path, s, k))
        {
            std::abort();
        }
    }
    return 0;
}
