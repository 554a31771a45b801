#include "prefetch/ContentDecoder.h"

#include "support/ContentEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using test::ContentEncoder;
using Coding = ContentEncoder::Coding;
using Status = ContentDecoder::Status;

constexpr Coding AllCodings[] = {Coding::Gzip, Coding::Zlib, Coding::RawDeflate, Coding::Brotli, Coding::Zstd};

// A page of some 100 KB that compresses but not to nothing: its decoded form spans many pieces.
std::string samplePage()
{
    std::string page = "<html><head><title>Muestra</title></head><body>";
    for (int i = 0; i < 3000; ++i)
    {
        page += "<p><a href=\"/item/" + std::to_string(i * 7919 % 10007) + ".html\">" + std::to_string(i) + "</a>";
    }
    return page + "</body></html>";
}

struct Decoded
{
    std::string text;
    size_t largestPiece = 0;
    Status status = Status::Decoding;
};

// Feeds coded in pieces of step bytes (0: whole).
Decoded decode(std::string_view encoding, std::string_view coded, size_t step = 0,
               uint64_t limit = ContentDecoder::DefaultLimit)
{
    ContentDecoder decoder(encoding, limit);
    Decoded out;
    const auto sink = [&out](std::string_view piece)
    {
        out.text.append(piece);
        out.largestPiece = std::max(out.largestPiece, piece.size());
        return true;
    };
    const size_t size = step == 0 ? coded.size() : step;
    for (size_t at = 0; at < coded.size(); at += size)
    {
        EXPECT_TRUE(decoder.feed(coded.substr(at, size), sink));
    }
    EXPECT_EQ(decoder.decodedBytes(), out.text.size());
    out.status = decoder.status();
    return out;
}

// zstd frames may follow one another: a zstd body never ends by itself.
Status endedStatus(Coding coding)
{
    return coding == Coding::Zstd ? Status::Decoding : Status::Ended;
}

TEST(ContentDecoderTest, EachCodingGivesThePageBackWhetherFedByteByByteOrWhole)
{
    const std::string page = samplePage();
    for (const Coding coding : AllCodings)
    {
        const std::string coded = ContentEncoder::encode(coding, page);
        for (const size_t step : {size_t{1}, size_t{0}})
        {
            SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", step " + std::to_string(step));
            const Decoded decoded = decode(ContentEncoder::name(coding), coded, step);
            EXPECT_EQ(decoded.text, page);
            EXPECT_EQ(decoded.status, endedStatus(coding));
            EXPECT_LE(decoded.largestPiece, ContentDecoder::PieceSize);
        }
    }
}

TEST(ContentDecoderTest, ReadsTheCodingNamesAndUndoesSeveralLastFirst)
{
    const std::string page = samplePage();
    const std::string gzip = ContentEncoder::encode(Coding::Gzip, page);
    const std::string brOfGzip = ContentEncoder::encode(Coding::Brotli, gzip);
    struct Case
    {
        std::string_view encoding;
        std::string_view coded;
        Status status;
        bool identity;
    };
    const Case cases[] = {
        {"x-gzip", gzip, Status::Ended, false},
        {" GZip ", gzip, Status::Ended, false},
        {"identity, gzip,", gzip, Status::Ended, false},
        {"gzip, br", brOfGzip, Status::Ended, false},
        {"identity", page, Status::Decoding, true},
        {"", page, Status::Decoding, true},
        {"compress", gzip, Status::Unsupported, false},
        {"gzip, x-unknown", gzip, Status::Unsupported, false},
        {"gzip, gzip, gzip, gzip, gzip", gzip, Status::Unsupported, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoding));
        EXPECT_EQ(ContentDecoder(c.encoding).isIdentity(), c.identity);
        const Decoded decoded = decode(c.encoding, c.coded);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_EQ(decoded.text, c.status == Status::Unsupported ? "" : page);
    }
}

TEST(ContentDecoderTest, DamagedInputStopsAndKeepsWhatCameBefore)
{
    const std::string before = "<a href=one.htm>" + std::string(5000, 'x');
    EXPECT_EQ(decode("gzip", ContentEncoder::gzipThenDamage(before), 1).text, before);
    EXPECT_EQ(decode("gzip", ContentEncoder::gzipThenDamage(before)).status, Status::Corrupt);

    const std::string page = samplePage();
    std::string badCheck = ContentEncoder::encode(Coding::Gzip, page);
    badCheck[badCheck.size() - 8] ^= 1; // the CRC-32 of the page
    const Decoded checked = decode("gzip", badCheck);
    EXPECT_EQ(checked.status, Status::Corrupt);
    EXPECT_EQ(checked.text, page);

    // Not a stream of the coding at all.
    for (const Coding coding : AllCodings)
    {
        SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)));
        EXPECT_EQ(decode(ContentEncoder::name(coding), std::string(64, '\xff'), 3).status, Status::Corrupt);
    }
    // A zstd frame that asks for a 1 GiB window: refused before any memory is taken for it.
    const std::string hugeWindow("\x28\xb5\x2f\xfd\x00\xa0\x01\x00\x00", 9);
    EXPECT_EQ(decode("zstd", hugeWindow).status, Status::Corrupt);
}

TEST(ContentDecoderTest, OutputStopsAtTheLimitAndAPageOfExactlyTheLimitIsWhole)
{
    constexpr uint64_t Limit = 64 * 1024;
    const std::string big(1 << 20, 'x');
    const std::string exact(Limit, 'y');
    for (const Coding coding : AllCodings)
    {
        SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)));
        for (const size_t step : {size_t{1}, size_t{0}})
        {
            const Decoded cut = decode(ContentEncoder::name(coding), ContentEncoder::encode(coding, big), step, Limit);
            EXPECT_EQ(cut.status, Status::Cut);
            EXPECT_EQ(cut.text, big.substr(0, Limit));
        }
        const Decoded whole = decode(ContentEncoder::name(coding), ContentEncoder::encode(coding, exact), 0, Limit);
        EXPECT_EQ(whole.status, endedStatus(coding));
        EXPECT_EQ(whole.text, exact);
    }
    // Plain bytes keep the bound, and so does each stage between two codings.
    EXPECT_EQ(decode("identity", big, 0, Limit).status, Status::Cut);
    const std::string gzipOfBig = ContentEncoder::encode(Coding::Gzip, big);
    EXPECT_EQ(decode("gzip, gzip", ContentEncoder::encode(Coding::Gzip, gzipOfBig), 0, Limit).status, Status::Cut);
}

TEST(ContentDecoderTest, BytesAfterTheEndOfAStreamAreIgnoredAndZstdFramesFollowOneAnother)
{
    const std::string page = samplePage();
    const Decoded gzip = decode("gzip", ContentEncoder::encode(Coding::Gzip, page) + "<a href=after.htm>");
    EXPECT_EQ(gzip.status, Status::Ended);
    EXPECT_EQ(gzip.text, page);

    const std::string frames =
        ContentEncoder::encode(Coding::Zstd, "first ") + ContentEncoder::encode(Coding::Zstd, "second");
    EXPECT_EQ(decode("zstd", frames, 1).text, "first second");
}

TEST(ContentDecoderTest, ASinkThatStopsMayDestroyTheDecoder)
{
    const std::string page = samplePage();
    const std::string br = ContentEncoder::encode(Coding::Brotli, page);
    const std::string brOfGzip = ContentEncoder::encode(Coding::Brotli, ContentEncoder::encode(Coding::Gzip, page));
    // In a chain the sink is called from inside the outer stage's output.
    for (const auto& [encoding, coded] :
         {std::pair<std::string_view, std::string_view>{"br", br}, {"gzip, br", brOfGzip}})
    {
        SCOPED_TRACE(std::string(encoding));
        auto decoder = std::make_unique<ContentDecoder>(encoding);
        size_t pieces = 0;
        EXPECT_FALSE(decoder->feed(coded,
                                   [&](std::string_view)
                                   {
                                       ++pieces;
                                       decoder.reset();
                                       return false;
                                   }));
        EXPECT_EQ(pieces, 1u);
    }
}

} // namespace
} // namespace tarvello
