#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The head of one HTTP message (request or reply): its first line and its header fields, read
// once and strictly, so that every part of the proxy sees the same message.
//
// Lines end with CR LF or with a bare LF (both are read the same way); the head ends with an
// empty line. The head is Bad (never guessed at) when it holds a NUL byte or a CR that does not
// end a line, a line folded onto the one before (starting with a blank), a field line whose name
// is empty, holds anything but token characters or is followed by a blank before the colon, or a
// first line not of the form the kind asks for:
//   request: METHOD SP TARGET [SP HTTP/d.d]   (method: token characters)
//   reply:   HTTP/d.d SP ddd [SP reason]       ("HTTP" in capitals, as the protocol writes it)
// A head that does not end within MaxLength bytes is Bad as well.
//
// Framing (which bytes after the head are the body) is read from the fields here too: see
// bodyLength, isChunked and the framing checks. A value holds a copy of the head's text.
class HttpHead
{
public:
    static constexpr size_t MaxLength = 64 * 1024;

    enum class Kind
    {
        Request,
        Reply,
    };
    enum class Parse
    {
        NeedMore, // no empty line yet (and still under MaxLength)
        Complete,
        Bad,
    };

    struct Field
    {
        std::string_view name;
        std::string_view value; // blanks around it removed
    };

    HttpHead() = default;

    // Reads the head at the start of bytes (anything after it is ignored).
    [[nodiscard]] static HttpHead parse(std::string_view bytes, Kind kind);

    [[nodiscard]] Parse result() const { return result_; }
    [[nodiscard]] bool complete() const { return result_ == Parse::Complete; }
    // Bytes of the head, its empty line included; 0 unless Complete.
    [[nodiscard]] size_t length() const { return complete() ? text_.size() : 0; }
    [[nodiscard]] std::string_view text() const { return text_; }

    // The request line (Complete requests only).
    [[nodiscard]] std::string_view method() const { return view(method_); }
    [[nodiscard]] std::string_view target() const { return view(target_); }
    // "HTTP/1.1" and the like; empty for a request line without a version.
    [[nodiscard]] std::string_view version() const { return view(version_); }
    // The status code of a Complete reply (100 to 999), else 0.
    [[nodiscard]] int status() const { return complete() ? status_ : 0; }
    [[nodiscard]] bool isInterim() const { return status() >= 100 && status() <= 199 && status() != 101; }

    [[nodiscard]] size_t fieldCount() const { return fields_.size(); }
    [[nodiscard]] Field fieldAt(size_t index) const { return {view(fields_[index].name), view(fields_[index].value)}; }
    // The value of the first field of that name (names compare without case).
    [[nodiscard]] std::optional<std::string_view> field(std::string_view name) const;
    [[nodiscard]] int fieldCount(std::string_view name) const;
    // Some field of that name holds token among its comma-separated elements (without case).
    [[nodiscard]] bool fieldHasToken(std::string_view name, std::string_view token) const;

    // Framing. The body length announced by "Content-Length": none when there is no such field.
    // Every Content-Length field must be decimal digits only and all must agree; otherwise
    // hasBadLength() holds and bodyLength() is none.
    [[nodiscard]] std::optional<int64_t> bodyLength() const { return bodyLength_; }
    [[nodiscard]] bool hasBadLength() const { return badLength_; }
    // A "Transfer-Encoding" field is present (any value).
    [[nodiscard]] bool hasTransferEncoding() const { return fieldCount("Transfer-Encoding") > 0; }
    // The reply's body is chunked: Transfer-Encoding whose last coding is "chunked".
    [[nodiscard]] bool isChunked() const { return chunked_; }
    // Transfer-Encoding names a coding other than one "chunked" ("gzip, chunked", "gzip",
    // "chunked, chunked"): a body this proxy cannot pass on as the sender meant it.
    [[nodiscard]] bool hasOtherTransferCoding() const { return otherCoding_; }

    // The protocol's small lexical rules, for every reader of header values: a token character,
    // a blank (space or tab), and a value without the blanks around it.
    [[nodiscard]] static bool isTokenChar(char c);
    [[nodiscard]] static bool isBlank(char c) { return c == ' ' || c == '\t'; }
    [[nodiscard]] static std::string_view trimmed(std::string_view text);

    // A strict decimal length (no sign, blank or other byte), at most 18 of them.
    [[nodiscard]] static std::optional<int64_t> parseLength(std::string_view text);
    // Line terminator rule shared with the callers that look for a head's end by themselves: the
    // offset just past the empty line ending a head in bytes, or none.
    [[nodiscard]] static std::optional<size_t> findEnd(std::string_view bytes);

private:
    // Parts of text_ by offset, so that a copy of the value stays valid.
    struct Span
    {
        size_t at = 0;
        size_t size = 0;
    };
    struct FieldSpan
    {
        Span name;
        Span value;
    };
    [[nodiscard]] std::string_view view(Span span) const { return std::string_view(text_).substr(span.at, span.size); }

    Parse result_ = Parse::NeedMore;
    std::string text_;
    Span method_;
    Span target_;
    Span version_;
    int status_ = 0;
    std::vector<FieldSpan> fields_;
    std::optional<int64_t> bodyLength_;
    bool badLength_ = false;
    bool chunked_ = false;
    bool otherCoding_ = false;
};

} // namespace tarvello
