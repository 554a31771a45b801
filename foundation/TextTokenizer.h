#pragma once

#include <string>
#include <string_view>

namespace tarvello
{

// Splits a text at a case-sensitive delimiter. Two adjacent delimiters yield an empty token; a
// trailing delimiter yields no trailing empty token; only the first of several leading
// delimiters is skipped.
class TextTokenizer
{
public:
    TextTokenizer(const char* text, const char* delimiter);

    // The next token, valid until the next call, or nullptr at the end of the text.
    [[nodiscard]] const char* next();

private:
    std::string text_;
    std::string delimiter_;
    std::string token_;
    size_t position_ = 0;
};

} // namespace tarvello
