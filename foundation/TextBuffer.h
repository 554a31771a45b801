#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

// A growable, NUL-terminated run of 8-bit characters.
//
// Growth is exact: an append that does not fit obtains storage of exactly the old capacity plus
// the added length (one byte for appendChar). Callers that build long texts reserve first.
// Case folding touches only ASCII a-z/A-Z. When storage cannot be obtained the buffer is left
// with no storage (capacity 0, empty text).
class TextBuffer
{
public:
    TextBuffer();                 // capacity 1, ""
    TextBuffer(const char* text); // capacity length + 1; null gives ""
    explicit TextBuffer(std::string_view text);
    static TextBuffer withReserve(int n); // capacity n + 1, ""
    TextBuffer(const TextBuffer& other);  // the source's capacity
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(const TextBuffer& other); // the source's capacity; self-assignment does nothing
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    TextBuffer& operator=(const char* text); // capacity length + 1; null gives ""
    ~TextBuffer();

    void append(const char* text); // null does nothing
    void append(const TextBuffer& other);
    void append(std::string_view text); // up to its first NUL, as a C text would be
    void appendChar(char c);

    // 1 when both texts have the same length and are equal after folding a-z to A-Z, else 0.
    [[nodiscard]] int equalsIgnoreCase(const char* text) const;
    // Lowest index i, start <= i <= length - textLength, where text occurs; -1 when none or when the
    // text is longer than the buffer. The empty text is found at start.
    [[nodiscard]] int find(const char* text, int start = 0, int ignoreCase = 0) const;
    // First index at or after start holding c; searching for NUL gives the length.
    [[nodiscard]] int findChar(char c, int start = 0, int ignoreCase = 0) const;

    [[nodiscard]] const char* text() const; // never null: "" when there is no storage
    [[nodiscard]] int length() const;
    [[nodiscard]] int capacity() const { return capacity_; }
    [[nodiscard]] std::string_view view() const { return {text(), static_cast<size_t>(length())}; }
    [[nodiscard]] std::string str() const { return std::string(view()); }

private:
    void assignText(const char* text, size_t length);
    // Moves the text into new storage of exactly newCapacity bytes; on failure the buffer is
    // left with no storage and false is returned.
    bool regrow(int64_t newCapacity);
    void appendBytes(const char* text, size_t length);
    void release();

    std::unique_ptr<char[]> data_;
    int capacity_ = 0;
    // Kept beside the text so that appends and length() do not rescan it; always the offset of
    // the first NUL, since every way in stops at a NUL.
    int length_ = 0;
};

} // namespace tarvello
