// libs: prefetch foundation platform PkgConfig::BROTLIENC
//
// The input's first byte picks a Content-Encoding value and a piece size; the rest is the coded
// body. It is decoded whole and in pieces: no piece may exceed PieceSize nor the output the
// limit, and a stream that decodes without damage must give the same bytes and status however
// it is cut. The rest is also coded by zlib (gzip) and zstd and decoded again: it must come back
// whole. The seeds are a selector byte and a small coded page each (a damaged one, a bomb).

#include "prefetch/ContentDecoder.h"
#include "tests/support/ContentEncoder.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

using tarvello::ContentDecoder;
using tarvello::test::ContentEncoder;
using Status = ContentDecoder::Status;

constexpr uint64_t Limit = 1 << 20;
constexpr std::array<std::string_view, 8> Encodings = {
    "gzip", "deflate", "br", "zstd", "X-GZIP, identity", "gzip, br", "deflate, zstd", "identity"};

struct Result
{
    std::string out;
    Status status;
};

Result decode(std::string_view encoding, std::string_view coded, size_t step)
{
    ContentDecoder decoder(encoding, Limit);
    Result result;
    const auto sink = [&result](std::string_view piece)
    {
        if (piece.empty() || piece.size() > ContentDecoder::PieceSize)
        {
            std::abort();
        }
        result.out.append(piece);
        return true;
    };
    for (size_t at = 0; at < coded.size(); at += step)
    {
        if (!decoder.feed(coded.substr(at, step), sink))
        {
            std::abort(); // the sink never stops
        }
    }
    result.status = decoder.status();
    if (result.out.size() > Limit || decoder.decodedBytes() != result.out.size())
    {
        std::abort();
    }
    return result;
}

void checkRoundTrip(std::string_view encoding, const std::string& coded, std::string_view plain, size_t step)
{
    const Result back = decode(encoding, coded, step);
    if (back.out != plain || back.status == Status::Corrupt || back.status == Status::Cut)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const std::string_view encoding = Encodings[data[0] % Encodings.size()];
    const size_t step = 1 + (data[0] / Encodings.size()) % 13;
    const std::string_view coded(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Result whole = decode(encoding, coded, coded.size() + 1);
    const Result pieces = decode(encoding, coded, step);
    if (whole.status != Status::Corrupt && pieces.status != Status::Corrupt &&
        (whole.out != pieces.out || whole.status != pieces.status))
    {
        std::abort();
    }

    if (coded.size() <= Limit)
    {
        checkRoundTrip("gzip", ContentEncoder::encode(ContentEncoder::Coding::Gzip, coded), coded, step);
        checkRoundTrip("zstd", ContentEncoder::encode(ContentEncoder::Coding::Zstd, coded), coded, step);
    }
    return 0;
}
