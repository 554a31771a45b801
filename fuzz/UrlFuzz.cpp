// libs: foundation
//
// Parses a base URL and resolves a link against it (input: base, a line feed, link). A parsed
// URL's rebuilt text must parse again to the same parts.

#include "foundation/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void exercise(tarvello::Url& url)
{
    (void)url.extension();
    (void)url.directory();
    url.beginWords();
    std::string word;
    int isDirectory = 0;
    while (url.nextWord(word, isDirectory) == 1)
    {
        if (isDirectory != 0 && isDirectory != 1)
        {
            std::abort();
        }
    }
    if (url.isParsed())
    {
        const tarvello::Url again(url.text());
        if (again.text() != url.text() || again.scheme() != url.scheme() || again.host() != url.host() ||
            again.portText() != url.portText() || again.port() != url.port() || again.path() != url.path())
        {
            std::abort();
        }
        // No port written (or ":" alone) is the scheme's default, never "nothing to connect to".
        if (url.portText().size() <= 1 && url.port() == 0)
        {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string_view baseText = input.substr(0, cut);
    const std::string_view link = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    tarvello::Url base(baseText);
    exercise(base);
    tarvello::Url out;
    if (tarvello::resolveLink(base, link, out) == 1)
    {
        exercise(out);
    }
    return 0;
}
