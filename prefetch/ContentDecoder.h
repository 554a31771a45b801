#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvello
{

class CodingStage;

// Undoes the content codings of a reply body as its bytes arrive, for readers of the page (the
// HTML scanner); the body the browser gets is never touched.
//
// Made from a "Content-Encoding" value: a comma-separated list of codings in the order they were
// applied, undone last first. Known codings (names without case, blanks around them ignored):
// "gzip" and "x-gzip"; "deflate", as zlib data (RFC 1950) or, as browsers also accept it, raw
// deflate data (RFC 1951), told apart by the first two bytes; "br"; "zstd". "identity" and empty
// elements apply nothing. Any other name, or more than MaxCodings codings, makes the decoder
// Unsupported from the start.
//
// Bounds, whatever the input:
//   - output: each coding's output (the page at the end of the chain, and each stage between)
//     stops at the limit given at creation; a stream whose output reaches it without its end is
//     Cut. So a few KB that would decode to gigabytes cost at most the limit in work and none of
//     it in memory;
//   - memory: a piece buffer of PieceSize per coding besides the libraries' own state; a zstd
//     frame may not ask for a window over 2^MaxZstdWindowLog bytes (Corrupt otherwise), and
//     brotli's window is the standard one (at most 16 MiB; the large-window extension is off).
// Once a gzip, deflate or brotli stream has ended, bytes after it are ignored (Ended); zstd frames
// may follow one another, so a zstd body decodes until its bytes stop. Damaged input makes the
// decoder Corrupt; what it had handed out before stays handed out.
class ContentDecoder
{
public:
    static constexpr uint64_t DefaultLimit = uint64_t{8} << 20;
    static constexpr size_t PieceSize = 16 * 1024;
    static constexpr size_t MaxCodings = 4;
    static constexpr int MaxZstdWindowLog = 23;

    enum class Status
    {
        Decoding,    // more input may give more output
        Ended,       // every coding's stream has ended; more input is ignored
        Cut,         // some coding's output reached the limit
        Corrupt,     // the input is not what its coding says
        Unsupported, // a coding this decoder does not know
    };

    // Receives decoded bytes, at most PieceSize at a time, valid during the call. Returning false
    // stops the decoding at once: the decoder touches nothing of itself afterwards (the receiver
    // may have destroyed it).
    using Sink = std::function<bool(std::string_view piece)>;

    explicit ContentDecoder(std::string_view contentEncoding, uint64_t limit = DefaultLimit);
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;
    ~ContentDecoder();

    // No coding applied: the body is its own decoded form (feed hands it on within the bound).
    [[nodiscard]] bool isIdentity() const { return identity_; }

    // Decodes the next body bytes, handing all output they give to sink before returning. Returns
    // false when sink asked to stop (then nothing of the decoder may be touched); true otherwise,
    // status() saying how decoding stands. Ignored unless status() is Decoding.
    [[nodiscard]] bool feed(std::string_view bytes, const Sink& sink);

    [[nodiscard]] Status status() const { return status_; }
    // Bytes handed to the sink so far.
    [[nodiscard]] uint64_t decodedBytes() const { return decoded_; }

private:
    [[nodiscard]] bool pass(size_t stage, std::string_view bytes, const Sink& sink, bool& sinkGone);

    std::vector<std::unique_ptr<CodingStage>> stages_; // in decoding order
    bool identity_ = false;
    uint64_t decoded_ = 0;
    Status status_ = Status::Decoding;
};

} // namespace tarvello
