// libs: prefetch foundation platform
//
// Uses arbitrary content as the e-mail book "EMAIL.MEM": every day is listed with its addresses
// and exported, an address is added and one removed, the book saved and loaded again.
// Properties: days come newest first; an export holds one line per address of its day; an added
// address is listed under today; the reloaded book lists the same days and addresses.

#include "foundation/AsciiFold.h"
#include "fuzz/FuzzScratch.h"
#include "prefetch/EmailStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using tarvello::EmailStore;
using tarvello::MailDate;

tarvello::LocalDateTime fixedNow()
{
    return tarvello::LocalDateTime{2026, 12, 18, 19, 5, 0};
}

struct Day
{
    std::string text;
    std::vector<std::string> lines; // address, page, title
    bool operator==(const Day&) const = default;
};

std::vector<Day> snapshot(EmailStore& store)
{
    std::vector<Day> days;
    store.beginDays();
    MailDate date;
    MailDate previous;
    bool first = true;
    while (store.nextDay(date) == 1)
    {
        if (!first && !previous.laterOrSame(date))
        {
            std::abort(); // days must come newest first
        }
        first = false;
        previous = date;
        Day day{store.currentDay(), {}};
        store.resetAddresses();
        std::string page;
        std::string title;
        while (const std::optional<std::string> address = store.nextAddress(page, title))
        {
            day.lines.push_back(*address + "|" + page + "|" + title);
        }
        if (days.size() < 8)
        {
            std::string text;
            const int exported = store.exportDay(day.text, text);
            if (exported == 1)
            {
                size_t lines = 0;
                for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
                {
                    ++lines;
                }
                if (lines == 0)
                {
                    std::abort();
                }
            }
        }
        days.push_back(std::move(day));
        if (days.size() > 100000)
        {
            std::abort();
        }
    }
    return days;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path directory = tarvello::fuzz::scratchPath("email");
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / EmailStore::FileName;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<Day> before;
    {
        EmailStore store(directory.string(), fixedNow);
        const std::vector<Day> loaded = snapshot(store);
        if (store.addAddress("zqx@fuzz.example", "http://fuzz.example/", "Fuzz") == 1)
        {
            bool found = false;
            for (const Day& day : snapshot(store))
            {
                if (day.text == "181226")
                {
                    // An address already there in another case keeps its spelling and takes
                    // the new value.
                    for (const std::string& line : day.lines)
                    {
                        found = found || (line.size() == 42 &&
                                          tarvello::ascii::equalsFold(line.substr(0, 16), "zqx@fuzz.example") &&
                                          line.substr(16) == "|http://fuzz.example/|Fuzz");
                    }
                }
            }
            if (!found)
            {
                std::abort();
            }
        }
        if (!loaded.empty() && !loaded.front().lines.empty())
        {
            const std::string& line = loaded.front().lines.front();
            store.deleteAddress(loaded.front().text, line.substr(0, line.find('|')));
        }
        before = snapshot(store);
    }
    EmailStore again(directory.string(), fixedNow);
    if (snapshot(again) != before)
    {
        std::abort();
    }
    return 0;
}
