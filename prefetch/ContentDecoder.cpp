#include "prefetch/ContentDecoder.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>

namespace tarvello
{

// One coding's decoder. decode takes the next bytes of its stream and hands what they give to
// emit, PieceSize bytes at most at a time and never more than the limit in all; once emit has
// said stop it returns Stopped without touching itself (the whole decoder may be gone).
class CodingStage
{
public:
    enum class Step
    {
        Going,   // all bytes taken, more may come
        Ended,   // the stream has ended; later bytes are ignored
        Cut,     // the output reached the limit before the stream's end
        Corrupt, // not a stream of this coding (or its state could not be made)
        Stopped, // emit said stop
    };
    using Emit = std::function<bool(std::string_view)>;

    explicit CodingStage(uint64_t limit) : limit_(limit) {}
    CodingStage(const CodingStage&) = delete;
    CodingStage& operator=(const CodingStage&) = delete;
    virtual ~CodingStage() = default;

    [[nodiscard]] Step decode(std::string_view bytes, const Emit& emit)
    {
        if (ended_)
        {
            return Step::Ended;
        }
        // The libraries count input in 32 bits at most.
        constexpr size_t Slice = size_t{1} << 30;
        while (!bytes.empty())
        {
            const std::string_view slice = bytes.substr(0, Slice);
            bytes.remove_prefix(slice.size());
            const Step step = run(slice, emit);
            if (step == Step::Stopped)
            {
                return step;
            }
            if (step != Step::Going)
            {
                ended_ = step == Step::Ended;
                return step;
            }
        }
        return Step::Going;
    }

protected:
    // Decodes bytes until all are taken or the stream stops, as decode says.
    [[nodiscard]] virtual Step run(std::string_view bytes, const Emit& emit) = 0;

    [[nodiscard]] bool atLimit() const { return produced_ >= limit_; }
    // Room for the next piece of output, within the limit.
    [[nodiscard]] size_t room() const
    {
        return static_cast<size_t>(std::min<uint64_t>(ContentDecoder::PieceSize, limit_ - produced_));
    }
    [[nodiscard]] char* out() { return out_.data(); }
    // Counts made bytes of out() and hands them on; false when emit said stop.
    [[nodiscard]] bool hand(size_t made, const Emit& emit)
    {
        produced_ += made;
        return made == 0 || emit(std::string_view(out_.data(), made));
    }

private:
    uint64_t limit_;
    uint64_t produced_ = 0;
    bool ended_ = false;
    std::array<char, ContentDecoder::PieceSize> out_{};
};

namespace
{

using Step = CodingStage::Step;
using Emit = CodingStage::Emit;

// The identity coding, inside the decoder's bounds: bytes are handed on as they are.
class IdentityStage final : public CodingStage
{
public:
    using CodingStage::CodingStage;

protected:
    Step run(std::string_view bytes, const Emit& emit) override
    {
        while (!bytes.empty())
        {
            if (atLimit())
            {
                return Step::Cut;
            }
            const size_t made = std::min(room(), bytes.size());
            std::copy_n(bytes.data(), made, out());
            bytes.remove_prefix(made);
            if (!hand(made, emit))
            {
                return Step::Stopped;
            }
        }
        return Step::Going;
    }
};

// gzip (RFC 1952), and deflate: zlib data (RFC 1950) or, as browsers read it too, raw deflate
// data (RFC 1951).
class ZlibStage final : public CodingStage
{
public:
    ZlibStage(bool gzip, uint64_t limit) : CodingStage(limit), gzip_(gzip) {}
    ~ZlibStage() override
    {
        if (started_)
        {
            (void)inflateEnd(&stream_);
        }
    }

protected:
    Step run(std::string_view bytes, const Emit& emit) override
    {
        if (!started_)
        {
            if (gzip_)
            {
                return start(16 + MAX_WBITS) ? inflateSome(bytes, emit) : Step::Corrupt;
            }
            // The wrapping shows in the first two bytes, which may come one at a time.
            if (!holding_ && bytes.size() < 2)
            {
                holding_ = !bytes.empty();
                first_ = holding_ ? bytes.front() : 0;
                return Step::Going;
            }
            const char first = holding_ ? first_ : bytes[0];
            const char second = holding_ ? bytes[0] : bytes[1];
            if (!start(isZlibHeader(static_cast<unsigned char>(first), static_cast<unsigned char>(second))
                           ? MAX_WBITS
                           : -MAX_WBITS))
            {
                return Step::Corrupt;
            }
            if (holding_)
            {
                holding_ = false;
                const Step step = inflateSome(std::string_view(&first_, 1), emit);
                if (step != Step::Going)
                {
                    return step;
                }
            }
        }
        return inflateSome(bytes, emit);
    }

private:
    // zlib's two-byte header: method 8 with a window of at most 32 KiB, the pair a multiple of 31.
    static bool isZlibHeader(unsigned char first, unsigned char second)
    {
        return (first & 0x0f) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
    }
    bool start(int windowBits)
    {
        started_ = inflateInit2(&stream_, windowBits) == Z_OK;
        return started_;
    }

    Step inflateSome(std::string_view bytes, const Emit& emit)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        while (true)
        {
            if (atLimit())
            {
                return Step::Cut;
            }
            const size_t space = room();
            stream_.next_out = reinterpret_cast<Bytef*>(out());
            stream_.avail_out = static_cast<uInt>(space);
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const bool full = stream_.avail_out == 0;
            const bool taken = stream_.avail_in == 0;
            if (!hand(space - stream_.avail_out, emit))
            {
                return Step::Stopped;
            }
            if (result == Z_STREAM_END)
            {
                return Step::Ended;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
            {
                return Step::Corrupt; // damaged data, a preset dictionary, no memory
            }
            // Without output room used up, inflate has taken all it can: the input is done.
            if (!full && (taken || result == Z_BUF_ERROR))
            {
                return Step::Going;
            }
        }
    }

    bool gzip_;
    bool started_ = false;
    bool holding_ = false;
    char first_ = 0;
    z_stream stream_{};
};

class BrotliStage final : public CodingStage
{
public:
    explicit BrotliStage(uint64_t limit)
        : CodingStage(limit), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
        // The standard window (at most 16 MiB), as browsers read "br".
        if (state_ != nullptr)
        {
            (void)BrotliDecoderSetParameter(state_.get(), BROTLI_DECODER_PARAM_LARGE_WINDOW, 0);
        }
    }

protected:
    Step run(std::string_view bytes, const Emit& emit) override
    {
        if (state_ == nullptr)
        {
            return Step::Corrupt;
        }
        const auto* nextIn = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t availableIn = bytes.size();
        while (true)
        {
            if (atLimit())
            {
                return Step::Cut;
            }
            const size_t space = room();
            auto* nextOut = reinterpret_cast<uint8_t*>(out());
            size_t availableOut = space;
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state_.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (!hand(space - availableOut, emit))
            {
                return Step::Stopped;
            }
            switch (result)
            {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return Step::Ended;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Output held back for want of room comes out before more input is asked for.
                if (availableOut == 0 || BrotliDecoderHasMoreOutput(state_.get()))
                {
                    break;
                }
                return Step::Going;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                return Step::Corrupt;
            }
        }
    }

private:
    struct Free
    {
        void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
    };
    std::unique_ptr<BrotliDecoderState, Free> state_;
};

class ZstdStage final : public CodingStage
{
public:
    explicit ZstdStage(uint64_t limit) : CodingStage(limit), context_(ZSTD_createDCtx())
    {
        if (context_ != nullptr &&
            ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, ContentDecoder::MaxZstdWindowLog)))
        {
            context_.reset(); // unbounded windows are never accepted
        }
    }

protected:
    Step run(std::string_view bytes, const Emit& emit) override
    {
        if (context_ == nullptr)
        {
            return Step::Corrupt;
        }
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        while (true)
        {
            if (atLimit())
            {
                // Exactly at the limit with a frame complete and nothing else given: not cut yet.
                return frameDone_ && input.pos == input.size ? Step::Going : Step::Cut;
            }
            const size_t space = room();
            ZSTD_outBuffer output{out(), space, 0};
            const size_t before = input.pos;
            const size_t result = ZSTD_decompressStream(context_.get(), &output, &input);
            const bool bad = ZSTD_isError(result) != 0;
            frameDone_ = !bad && result == 0;
            if (!hand(output.pos, emit))
            {
                return Step::Stopped;
            }
            if (bad)
            {
                return Step::Corrupt;
            }
            const bool full = output.pos == space;
            if (!full && (input.pos == input.size || input.pos == before))
            {
                return Step::Going; // all taken and all flushed (or no way forward without more)
            }
        }
    }

private:
    struct Free
    {
        void operator()(ZSTD_DCtx* context) const { (void)ZSTD_freeDCtx(context); }
    };
    std::unique_ptr<ZSTD_DCtx, Free> context_;
    bool frameDone_ = false;
};

std::unique_ptr<CodingStage> makeStage(std::string_view name, uint64_t limit)
{
    if (ascii::equalsFold(name, "gzip") || ascii::equalsFold(name, "x-gzip"))
    {
        return std::make_unique<ZlibStage>(true, limit);
    }
    if (ascii::equalsFold(name, "deflate"))
    {
        return std::make_unique<ZlibStage>(false, limit);
    }
    if (ascii::equalsFold(name, "br"))
    {
        return std::make_unique<BrotliStage>(limit);
    }
    if (ascii::equalsFold(name, "zstd"))
    {
        return std::make_unique<ZstdStage>(limit);
    }
    return nullptr;
}

} // namespace

ContentDecoder::ContentDecoder(std::string_view contentEncoding, uint64_t limit)
{
    std::string_view rest = contentEncoding;
    while (true)
    {
        const size_t comma = rest.find(',');
        const std::string_view name = HttpHead::trimmed(rest.substr(0, comma));
        if (!name.empty() && !ascii::equalsFold(name, "identity"))
        {
            std::unique_ptr<CodingStage> stage = stages_.size() < MaxCodings ? makeStage(name, limit) : nullptr;
            if (stage == nullptr)
            {
                stages_.clear();
                status_ = Status::Unsupported;
                return;
            }
            stages_.push_back(std::move(stage));
        }
        if (comma == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    // Applied first, undone last.
    std::reverse(stages_.begin(), stages_.end());
    if (stages_.empty())
    {
        // A plain body keeps the same bounds.
        identity_ = true;
        stages_.push_back(std::make_unique<IdentityStage>(limit));
    }
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::feed(std::string_view bytes, const Sink& sink)
{
    if (status_ != Status::Decoding || bytes.empty())
    {
        return true;
    }
    bool sinkGone = false; // on this frame: still there when the decoder is not
    const bool goOn = pass(0, bytes, sink, sinkGone);
    return goOn || !sinkGone;
}

bool ContentDecoder::pass(size_t stage, std::string_view bytes, const Sink& sink, bool& sinkGone)
{
    if (stage == stages_.size())
    {
        decoded_ += bytes.size();
        sinkGone = !sink(bytes);
        return !sinkGone;
    }
    const Step step = stages_[stage]->decode(bytes, [this, stage, &sink, &sinkGone](std::string_view piece)
                                             { return pass(stage + 1, piece, sink, sinkGone); });
    if (sinkGone)
    {
        return false;
    }
    switch (step)
    {
    case Step::Going:
        return true;
    case Step::Ended:
        // A stream inside another that ends early leaves the outer one's rest unread.
        if (stage == 0)
        {
            status_ = Status::Ended;
        }
        return true;
    case Step::Cut:
        status_ = Status::Cut;
        return false;
    case Step::Corrupt:
        status_ = Status::Corrupt;
        return false;
    case Step::Stopped:
        return false; // a later stage has set the status
    }
    return false;
}

} // namespace tarvello
