// libs: browser
//
// Uses an arbitrary file as a preference file: Communicator's "PREFS.js" and Firefox's
// "prefs.js". Setting a preference and reading it back gives the value set, whatever the file
// held, and no temporary file is left behind; removing it leaves none.

#include "browser/MozillaPrefFile.h"
#include "browser/PreferenceFile.h"
#include "fuzz/FuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using tarvello::PreferenceFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string directory = []
    {
        const std::string path = tarvello::fuzz::scratchPath("prefs").string();
        std::filesystem::create_directories(path);
        return path;
    }();
    PreferenceFile prefs(directory);
    std::ofstream(prefs.path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    std::string text;
    uint32_t number = 0;
    if (prefs.readText("network.proxy.http", text) != 1 || prefs.readNumber("network.proxy.type", number) != 1)
    {
        std::abort();
    }
    if (prefs.setText("network.proxy.http", "http://localhost") != 1 ||
        prefs.setNumber("network.proxy.http_port", 1998) != 1)
    {
        std::abort();
    }
    if (prefs.readText("network.proxy.http", text) != 1 || text != "http://localhost" ||
        prefs.readNumber("network.proxy.http_port", number) != 1 || number != 1998)
    {
        std::abort();
    }
    if (std::filesystem::exists(directory + "/PREFS.js.tmp"))
    {
        std::abort();
    }

    const std::string firefox = directory + "/prefs.js";
    std::ofstream(firefox, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    tarvello::MozillaPrefFile file(firefox);
    if (!file.load())
    {
        std::abort();
    }
    file.setRawValue("network.proxy.http", "\"localhost\"");
    file.remove("network.proxy.type");
    if (!file.save())
    {
        std::abort();
    }
    tarvello::MozillaPrefFile back(firefox);
    if (!back.load() || back.rawValue("network.proxy.http") != "\"localhost\"" || back.rawValue("network.proxy.type"))
    {
        std::abort();
    }
    return 0;
}
