#pragma once

// Encoders for the content codings, to make coded pages in tests: the program itself only
// decodes. A test binary that includes this links zlib, libbrotlienc and libzstd.

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvello::test
{

class ContentEncoder
{
public:
    enum class Coding
    {
        Gzip,
        Zlib,       // "deflate" as the standard says
        RawDeflate, // "deflate" as some servers send it
        Brotli,
        Zstd,
    };

    static std::string encode(Coding coding, std::string_view bytes)
    {
        switch (coding)
        {
        case Coding::Gzip:
            return deflate(bytes, 16 + MAX_WBITS);
        case Coding::Zlib:
            return deflate(bytes, MAX_WBITS);
        case Coding::RawDeflate:
            return deflate(bytes, -MAX_WBITS);
        case Coding::Brotli:
            return brotli(bytes);
        case Coding::Zstd:
            return zstd(bytes);
        }
        throw std::logic_error("coding");
    }

    // The "Content-Encoding" name of the coding.
    static std::string_view name(Coding coding)
    {
        switch (coding)
        {
        case Coding::Gzip:
            return "gzip";
        case Coding::Zlib:
        case Coding::RawDeflate:
            return "deflate";
        case Coding::Brotli:
            return "br";
        case Coding::Zstd:
            return "zstd";
        }
        throw std::logic_error("coding");
    }

    // A brotli stream of prefix and then count copies of byte, made piece by piece (the page is
    // never whole in memory): under a KiB for a GiB.
    static std::string brotliBomb(std::string_view prefix, char byte, uint64_t count)
    {
        BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        (void)BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
        (void)BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
        const std::string run(1 << 20, byte);
        std::string out;
        uint8_t buffer[1 << 16];
        bool first = true;
        while (true)
        {
            const std::string_view piece =
                first ? prefix
                      : std::string_view(run).substr(0, static_cast<size_t>(std::min<uint64_t>(count, run.size())));
            if (!first)
            {
                count -= piece.size();
            }
            first = false;
            const BrotliEncoderOperation operation = count == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
            size_t availableIn = piece.size();
            const auto* nextIn = reinterpret_cast<const uint8_t*>(piece.data());
            do
            {
                size_t availableOut = sizeof buffer;
                uint8_t* nextOut = buffer;
                if (!BrotliEncoderCompressStream(state, operation, &availableIn, &nextIn, &availableOut, &nextOut,
                                                 nullptr))
                {
                    BrotliEncoderDestroyInstance(state);
                    throw std::runtime_error("brotli");
                }
                out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - availableOut);
            } while (availableIn > 0 || BrotliEncoderHasMoreOutput(state));
            if (operation == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(state))
            {
                break;
            }
        }
        BrotliEncoderDestroyInstance(state);
        return out;
    }

    // A gzip stream of before that goes on with a damaged block: a stored block whose length
    // and its complement disagree. A reader gets before whole, then finds the damage.
    static std::string gzipThenDamage(std::string_view before)
    {
        std::string out = deflate(before, 16 + MAX_WBITS, Z_FULL_FLUSH);
        // Not the last block, stored; its length 5, its "complement" 0.
        return out.append(std::string("\x00\x05\x00\x00\x00hello", 10));
    }

private:
    static std::string deflate(std::string_view bytes, int windowBits, int flush = Z_FINISH)
    {
        z_stream stream{};
        if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        {
            throw std::runtime_error("deflateInit2");
        }
        std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = ::deflate(&stream, flush);
        out.resize(stream.total_out);
        (void)deflateEnd(&stream);
        if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK))
        {
            throw std::runtime_error("deflate");
        }
        return out;
    }

    static std::string brotli(std::string_view bytes)
    {
        size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
        std::string out(size, '\0');
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                                   reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                   reinterpret_cast<uint8_t*>(out.data())))
        {
            throw std::runtime_error("brotli");
        }
        out.resize(size);
        return out;
    }

    static std::string zstd(std::string_view bytes)
    {
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        const size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
        if (ZSTD_isError(size))
        {
            throw std::runtime_error("zstd");
        }
        out.resize(size);
        return out;
    }
};

} // namespace tarvello::test
