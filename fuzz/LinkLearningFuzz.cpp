// libs: prefetch foundation platform
//
// Uses arbitrary content as the look-ahead's learning file "LINKS.MEM".
// Properties: content that is taken gives a file that is taken again and written the same; a
// refused one leaves nothing learned; either way the learning stays bounded and goes on learning
// without fault (a page read, a link offered and followed, a page fetched ahead, the ranking).

#include "prefetch/LinkLearning.h"
#include "prefetch/PrefetchEntry.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using tarvello::LinkLearning;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LinkLearning learning;
    if (learning.parse(text))
    {
        const std::string written = learning.serialize();
        LinkLearning again;
        if (!again.parse(written) || again.serialize() != written)
        {
            std::abort();
        }
    }
    else if (learning.siteCount() != 0 || learning.pageReads() != 0)
    {
        std::abort();
    }
    if (learning.siteCount() > LinkLearning::MaxSites)
    {
        std::abort();
    }

    tarvello::PrefetchEntry entry;
    entry.page.assign("http://fuzz.example/page.htm");
    entry.url.assign("http://fuzz.example/next.htm");
    entry.context.setPlace(tarvello::LinkPlace{tarvello::LinkPlace::Region::Main, true, 3});
    learning.notePageRead(entry.page);
    learning.noteOffered(entry.page, entry.context.place());
    learning.noteFetchedAhead(entry);
    learning.noteRequest(entry.url, &entry, false);
    const int bonus = learning.bonus(entry.page, entry.context.place(), 0);
    const int64_t budget = learning.currentBudget();
    if (bonus < 0 || bonus > LinkLearning::MaxBonus || budget < LinkLearning::MinBudget ||
        budget > LinkLearning::MaxBudget || learning.siteCount() > LinkLearning::MaxSites)
    {
        std::abort();
    }
    LinkLearning reread;
    if (!reread.parse(learning.serialize()))
    {
        std::abort();
    }
    return 0;
}
