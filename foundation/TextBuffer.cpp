#include "foundation/TextBuffer.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"

#include <climits>
#include <cstring>
#include <new>

namespace tarvello
{
namespace
{

// Needles up to this length are matched directly (at most this many comparisons per position);
// longer ones use a prefix table so the search stays linear in the buffer's length.
constexpr size_t kDirectSearchLimit = 16;

int searchDirect(std::string_view hay, std::string_view needle, size_t start, bool ignoreCase)
{
    const size_t last = hay.size() - needle.size();
    for (size_t i = start; i <= last; ++i)
    {
        size_t j = 0;
        if (ignoreCase)
        {
            while (j < needle.size() && ascii::upper(hay[i + j]) == ascii::upper(needle[j]))
            {
                ++j;
            }
        }
        else
        {
            while (j < needle.size() && hay[i + j] == needle[j])
            {
                ++j;
            }
        }
        if (j == needle.size())
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int searchPrefixTable(std::string_view hay, std::string_view needle, size_t start, bool ignoreCase)
{
    auto at = [ignoreCase](std::string_view s, size_t i) { return ignoreCase ? ascii::upper(s[i]) : s[i]; };
    std::unique_ptr<size_t[]> border(new (std::nothrow) size_t[needle.size()]);
    if (!border)
    {
        return searchDirect(hay, needle, start, ignoreCase);
    }
    border[0] = 0;
    for (size_t i = 1, k = 0; i < needle.size(); ++i)
    {
        while (k > 0 && at(needle, i) != at(needle, k))
        {
            k = border[k - 1];
        }
        if (at(needle, i) == at(needle, k))
        {
            ++k;
        }
        border[i] = k;
    }
    for (size_t i = start, k = 0; i < hay.size(); ++i)
    {
        while (k > 0 && at(hay, i) != at(needle, k))
        {
            k = border[k - 1];
        }
        if (at(hay, i) == at(needle, k))
        {
            ++k;
        }
        if (k == needle.size())
        {
            return static_cast<int>(i + 1 - needle.size());
        }
    }
    return -1;
}

} // namespace

TextBuffer::TextBuffer()
{
    assignText("", 0);
}

TextBuffer::TextBuffer(const char* text)
{
    if (text == nullptr)
    {
        assignText("", 0);
    }
    else
    {
        assignText(text, std::strlen(text));
    }
}

TextBuffer::TextBuffer(std::string_view text)
{
    assignText(text.data() == nullptr ? "" : text.data(), platform::ascii::upToNul(text).size());
}

TextBuffer TextBuffer::withReserve(int n)
{
    TextBuffer buffer;
    buffer.release();
    const int64_t capacity = static_cast<int64_t>(n < 0 ? 0 : n) + 1;
    buffer.regrow(capacity);
    return buffer;
}

TextBuffer::TextBuffer(const TextBuffer& other)
{
    if (other.capacity_ == 0)
    {
        return; // a copy of a buffer without storage has none either
    }
    if (regrow(other.capacity_))
    {
        std::memcpy(data_.get(), other.data_.get(), static_cast<size_t>(other.length_) + 1);
        length_ = other.length_;
    }
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::move(other.data_)), capacity_(other.capacity_), length_(other.length_)
{
    other.capacity_ = 0;
    other.length_ = 0;
}

TextBuffer& TextBuffer::operator=(const TextBuffer& other)
{
    if (this == &other)
    {
        return *this;
    }
    TextBuffer copy(other);
    *this = std::move(copy);
    return *this;
}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept
{
    if (this != &other)
    {
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        length_ = other.length_;
        other.capacity_ = 0;
        other.length_ = 0;
    }
    return *this;
}

TextBuffer& TextBuffer::operator=(const char* text)
{
    if (text == nullptr)
    {
        assignText("", 0);
    }
    else if (data_ == nullptr || text != data_.get())
    {
        assignText(text, std::strlen(text));
    }
    return *this;
}

TextBuffer::~TextBuffer() = default;

void TextBuffer::release()
{
    data_.reset();
    capacity_ = 0;
    length_ = 0;
}

void TextBuffer::assignText(const char* text, size_t length)
{
    if (length >= static_cast<size_t>(INT_MAX))
    {
        release();
        return;
    }
    // The source may lie inside the current storage: copy before releasing it.
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[length + 1]);
    if (!fresh)
    {
        release();
        return;
    }
    std::memcpy(fresh.get(), text, length);
    fresh[length] = '\0';
    data_ = std::move(fresh);
    capacity_ = static_cast<int>(length + 1);
    length_ = static_cast<int>(length);
}

bool TextBuffer::regrow(int64_t newCapacity)
{
    if (newCapacity <= 0 || newCapacity > INT_MAX)
    {
        release();
        return false;
    }
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(newCapacity)]);
    if (!fresh)
    {
        release();
        return false;
    }
    if (data_)
    {
        std::memcpy(fresh.get(), data_.get(), static_cast<size_t>(length_) + 1);
    }
    else
    {
        fresh[0] = '\0';
        length_ = 0;
    }
    data_ = std::move(fresh);
    capacity_ = static_cast<int>(newCapacity);
    return true;
}

void TextBuffer::appendBytes(const char* added, size_t length)
{
    const int64_t total = static_cast<int64_t>(length_) + static_cast<int64_t>(length);
    if (total < capacity_)
    {
        std::memmove(data_.get() + length_, added, length);
        length_ = static_cast<int>(total);
        data_[static_cast<size_t>(length_)] = '\0';
        return;
    }
    // Exact growth; a buffer without storage also needs room for its terminator.
    const int64_t grown = static_cast<int64_t>(capacity_) + static_cast<int64_t>(length);
    const int64_t capacity = grown < total + 1 ? total + 1 : grown;
    if (capacity > INT_MAX)
    {
        release();
        return;
    }
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(capacity)]);
    if (!fresh)
    {
        release();
        return;
    }
    // The added text may lie in the old storage, which is released only after both copies.
    std::memcpy(fresh.get(), this->text(), static_cast<size_t>(length_));
    std::memcpy(fresh.get() + length_, added, length);
    fresh[static_cast<size_t>(total)] = '\0';
    data_ = std::move(fresh);
    capacity_ = static_cast<int>(capacity);
    length_ = static_cast<int>(total);
}

void TextBuffer::append(const char* text)
{
    if (text != nullptr)
    {
        appendBytes(text, std::strlen(text));
    }
}

void TextBuffer::append(const TextBuffer& other)
{
    appendBytes(other.text(), static_cast<size_t>(other.length()));
}

void TextBuffer::append(std::string_view text)
{
    if (text.data() != nullptr)
    {
        appendBytes(text.data(), platform::ascii::upToNul(text).size());
    }
}

void TextBuffer::appendChar(char c)
{
    if (length_ + 1 >= capacity_)
    {
        const int64_t grown = static_cast<int64_t>(capacity_) + 1;
        const int64_t needed = static_cast<int64_t>(length_) + 2;
        if (!regrow(grown < needed ? needed : grown))
        {
            return;
        }
    }
    if (c == '\0')
    {
        return; // the text already ends here
    }
    data_[static_cast<size_t>(length_)] = c;
    ++length_;
    data_[static_cast<size_t>(length_)] = '\0';
}

int TextBuffer::equalsIgnoreCase(const char* text) const
{
    const std::string_view other = text == nullptr ? std::string_view() : std::string_view(text);
    return ascii::equalsFold(view(), other) ? 1 : 0;
}

int TextBuffer::find(const char* text, int start, int ignoreCase) const
{
    const std::string_view needle = text == nullptr ? std::string_view() : std::string_view(text);
    const std::string_view hay = view();
    if (needle.size() > hay.size())
    {
        return -1;
    }
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from > hay.size() - needle.size())
    {
        return -1;
    }
    if (needle.empty())
    {
        return static_cast<int>(from);
    }
    return needle.size() <= kDirectSearchLimit ? searchDirect(hay, needle, from, ignoreCase != 0)
                                               : searchPrefixTable(hay, needle, from, ignoreCase != 0);
}

int TextBuffer::findChar(char c, int start, int ignoreCase) const
{
    const std::string_view hay = view();
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from > hay.size())
    {
        return -1;
    }
    if (c == '\0')
    {
        return static_cast<int>(hay.size());
    }
    const char wanted = ignoreCase ? ascii::upper(c) : c;
    for (size_t i = from; i < hay.size(); ++i)
    {
        if ((ignoreCase ? ascii::upper(hay[i]) : hay[i]) == wanted)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const char* TextBuffer::text() const
{
    return data_ ? data_.get() : "";
}

int TextBuffer::length() const
{
    return length_;
}

} // namespace tarvello
