#include "foundation/TextTokenizer.h"

#include <cstring>

namespace tarvello
{

TextTokenizer::TextTokenizer(const char* text, const char* delimiter)
    : text_(text == nullptr ? "" : text), delimiter_(delimiter == nullptr ? "" : delimiter)
{
    // Reserved once so that no token ever grows it.
    token_.reserve(text == nullptr ? 3 : text_.size());
    if (!delimiter_.empty() && text_.starts_with(delimiter_))
    {
        position_ = delimiter_.size();
    }
}

const char* TextTokenizer::next()
{
    token_.clear();
    if (position_ >= text_.size())
    {
        return nullptr;
    }
    // An empty delimiter would match everywhere without advancing: the rest is one token.
    const size_t at = delimiter_.empty() ? std::string::npos : text_.find(delimiter_, position_);
    if (at == std::string::npos)
    {
        token_.assign(text_, position_, std::string::npos);
        position_ = text_.size();
    }
    else
    {
        token_.assign(text_, position_, at - position_);
        position_ = at + delimiter_.size();
    }
    return token_.c_str();
}

} // namespace tarvello
