// libs: pages foundation platform
//
// Parses any bytes as a control-page template and expands it with every single-letter variable
// set to markup and loops that draw a bounded number of values. Values must reach the output only
// HTML-escaped, and expanding twice must give the same text.

#include "pages/Template.h"
#include "pages/VariableSource.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr std::string_view Marker = "<q\"'&>";

// Every loop gives up to three values, from a budget shared by the whole expansion so that
// nested loops stay small.
class BoundedSource : public tarvello::VariableSource
{
public:
    void beginLoop(std::string_view) override { left_ = 3; }
    std::optional<std::string> nextValue(std::string_view) override
    {
        if (left_ <= 0 || budget_ <= 0)
        {
            return std::nullopt;
        }
        --left_;
        --budget_;
        return std::string(Marker);
    }
    void reset() { budget_ = 2000; }

private:
    int left_ = 0;
    int budget_ = 2000;
};

std::string expand(std::string_view text, BoundedSource& source)
{
    source.reset();
    tarvello::Template page = tarvello::Template::fromText(&source, text);
    for (char name = 'A'; name <= 'Z'; ++name)
    {
        page.setVariable(std::string_view(&name, 1), Marker);
    }
    return page.render();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BoundedSource source;
    const std::string first = expand(text, source);
    if (text.find(Marker) == std::string_view::npos && first.find(Marker) != std::string::npos)
    {
        std::abort(); // a value reached the page unescaped
    }
    if (expand(text, source) != first)
    {
        std::abort();
    }
    return 0;
}
