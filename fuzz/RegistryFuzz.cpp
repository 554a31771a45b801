// libs: platform foundation
//
// Uses an arbitrary file as the registry. Reading never fails hard; a value written reads back as
// written, and rewriting the file keeps what another value read before.

#include "fuzz/FuzzScratch.h"
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using tarvello::platform::RegistryKey;
using tarvello::platform::RegistryRoot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string file = []
    {
        const std::string path = tarvello::fuzz::scratchPath("registry.ini").string();
        setenv("TARVELLO_REGISTRY", path.c_str(), 1);
        return path;
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    RegistryKey key;
    std::string before;
    uint32_t number = 0;
    bool hadText = false;
    if (key.open(RegistryRoot::CurrentUser, "Software\\A", false) == 1)
    {
        hadText = key.readString("x", before, 1 << 20) == 1;
        (void)key.readDword("y", number);
    }
    const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 16));
    if (key.open(RegistryRoot::LocalMachine, "Software\\Fuzz", true) != 1)
    {
        return 0;
    }
    const int written = key.writeString("value", text);
    std::string back;
    const bool expectWritten = text.find_first_of("\r\n") == std::string::npos;
    if ((written == 1) != expectWritten)
    {
        std::abort();
    }
    // Blanks at either end of a text are not kept.
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (written == 1 && (key.readString("value", back, 1 << 20) != 1 || back != trimmed))
    {
        std::abort();
    }
    if (hadText)
    {
        std::string after;
        if (key.open(RegistryRoot::CurrentUser, "Software\\A", false) != 1 ||
            key.readString("x", after, 1 << 20) != 1 || after != before)
        {
            std::abort();
        }
    }
    std::filesystem::remove(file);
    return 0;
}
