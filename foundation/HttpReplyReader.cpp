#include "foundation/HttpReplyReader.h"

#include "foundation/CacheControl.h"
#include "foundation/HttpFreshness.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <limits>

namespace tarvello
{

namespace
{

// Longest chunk extension, and all trailer lines together.
constexpr int64_t MaxChunkLine = 4096;
constexpr int64_t MaxTrailer = 64 * 1024;

} // namespace

std::string_view HttpReplyReader::feed(std::string_view bytes)
{
    bodyView_ = {};
    decoded_.clear();
    if (state_ != State::Head)
    {
        if (!held_.empty())
        {
            std::string().swap(held_); // passed on at the previous call
        }
        if (state_ == State::Body)
        {
            takeBody(bytes);
        }
        else if (head_.status() == 101)
        {
            bodyView_ = bytes; // a switched protocol's bytes, as they come
        }
        // An unreadable head passes the rest as it came, with no body read into it.
        passedOn_ += static_cast<int64_t>(bytes.size());
        return bytes;
    }
    held_.append(bytes);
    while (true)
    {
        const std::optional<size_t> found = scanHead();
        if (!found)
        {
            if (held_.size() >= HttpHead::MaxLength)
            {
                break; // unreadable: passed on raw below
            }
            return {};
        }
        const HttpHead head = HttpHead::parse(std::string_view(held_).substr(0, *found), HttpHead::Kind::Reply);
        if (!head.complete())
        {
            break;
        }
        if (head.isInterim())
        {
            if (++interim_ > MaxInterim)
            {
                break;
            }
            held_.erase(0, head.length());
            continue;
        }
        head_ = head;
        state_ = head_.status() == 101 ? State::Raw : State::Body;
        if (state_ == State::Body)
        {
            takeBody(std::string_view(held_).substr(head_.length()));
        }
        else
        {
            bodyView_ = std::string_view(held_).substr(head_.length());
        }
        passedOn_ += static_cast<int64_t>(held_.size());
        return held_;
    }
    state_ = State::Raw;
    head_ = HttpHead();
    passedOn_ += static_cast<int64_t>(held_.size());
    return held_;
}

std::optional<size_t> HttpReplyReader::scanHead()
{
    // Resumes where the previous bytes left off, so that each byte is looked at once however the
    // head is cut into pieces; the rule is HttpHead::findEnd's.
    for (; scanned_ < held_.size(); ++scanned_)
    {
        const char c = held_[scanned_];
        if (c != '\n')
        {
            ++lineLength_;
            lineIsCr_ = lineLength_ == 1 && c == '\r';
            continue;
        }
        const bool empty = lineLength_ == 0 || (lineLength_ == 1 && lineIsCr_);
        if (empty && !firstLine_)
        {
            const size_t end = scanned_ + 1;
            scanned_ = 0;
            lineLength_ = 0;
            lineIsCr_ = false;
            firstLine_ = true;
            return end;
        }
        firstLine_ = false;
        lineLength_ = 0;
        lineIsCr_ = false;
    }
    return std::nullopt;
}

HttpReplyReader::BodyEnd HttpReplyReader::bodyEnd(const HttpHead& reply, bool headRequest)
{
    const int status = reply.status();
    if (headRequest || status == 204 || status == 304)
    {
        return BodyEnd::None;
    }
    if (reply.isChunked())
    {
        return BodyEnd::Chunks;
    }
    return reply.bodyLength() ? BodyEnd::Length : BodyEnd::Close;
}

void HttpReplyReader::takeBody(std::string_view bytes)
{
    if (bytes.empty())
    {
        return;
    }
    const BodyEnd end = bodyEnd(head_, request_.isHead);
    if (end == BodyEnd::None)
    {
        overrun_ = true; // a body where the protocol allows none
        return;
    }
    if (end == BodyEnd::Chunks)
    {
        takeChunked(bytes);
        bodyView_ = decoded_;
        return;
    }
    const int64_t before = body_;
    body_ += static_cast<int64_t>(bytes.size());
    bodyView_ = bytes;
    if (head_.bodyLength() && body_ > *head_.bodyLength())
    {
        overrun_ = true;
        bodyView_ = bytes.substr(0, static_cast<size_t>(std::max<int64_t>(0, *head_.bodyLength() - before)));
    }
}

void HttpReplyReader::takeChunked(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size())
    {
        const char c = bytes[i];
        switch (chunk_)
        {
        case Chunk::Size:
        {
            const int digit = platform::ascii::hexDigit(c);
            if (digit >= 0)
            {
                if (++chunkDigits_ > 15)
                {
                    chunk_ = Chunk::Bad;
                    break;
                }
                chunkLeft_ = chunkLeft_ * 16 + digit;
            }
            else if (chunkDigits_ == 0)
            {
                chunk_ = Chunk::Bad;
            }
            else if (c == ';' || c == ' ' || c == '\t')
            {
                chunk_ = Chunk::Extension;
            }
            else if (c == '\r')
            {
                chunk_ = Chunk::SizeEnd;
            }
            else if (c == '\n')
            {
                chunk_ = chunkLeft_ == 0 ? Chunk::TrailerStart : Chunk::Data;
            }
            else
            {
                chunk_ = Chunk::Bad;
            }
            break;
        }
        case Chunk::Extension:
            if (c == '\r')
            {
                chunk_ = Chunk::SizeEnd;
            }
            else if (c == '\n')
            {
                chunk_ = chunkLeft_ == 0 ? Chunk::TrailerStart : Chunk::Data;
            }
            else if (++lineBytes_ > MaxChunkLine)
            {
                chunk_ = Chunk::Bad;
            }
            break;
        case Chunk::SizeEnd:
            chunk_ = c != '\n' ? Chunk::Bad : (chunkLeft_ == 0 ? Chunk::TrailerStart : Chunk::Data);
            break;
        case Chunk::Data:
        {
            const auto take =
                static_cast<size_t>(std::min<int64_t>(chunkLeft_, static_cast<int64_t>(bytes.size() - i)));
            chunkLeft_ -= static_cast<int64_t>(take);
            body_ += static_cast<int64_t>(take);
            decoded_.append(bytes.substr(i, take));
            i += take;
            if (chunkLeft_ == 0)
            {
                chunk_ = Chunk::DataEnd;
            }
            continue;
        }
        case Chunk::DataEnd:
            chunk_ = c == '\r' ? Chunk::DataLf : (c == '\n' ? Chunk::Size : Chunk::Bad);
            break;
        case Chunk::DataLf:
            chunk_ = c == '\n' ? Chunk::Size : Chunk::Bad;
            break;
        case Chunk::TrailerStart:
            chunk_ = c == '\r' ? Chunk::TrailerEndLf : (c == '\n' ? Chunk::Done : Chunk::TrailerLine);
            break;
        case Chunk::TrailerLine:
            if (c == '\r')
            {
                chunk_ = Chunk::TrailerLineLf;
            }
            else if (c == '\n')
            {
                chunk_ = Chunk::TrailerStart;
            }
            else if (++trailerBytes_ > MaxTrailer)
            {
                chunk_ = Chunk::Bad;
            }
            break;
        case Chunk::TrailerLineLf:
            chunk_ = c == '\n' ? Chunk::TrailerStart : Chunk::Bad;
            break;
        case Chunk::TrailerEndLf:
            chunk_ = c == '\n' ? Chunk::Done : Chunk::Bad;
            break;
        case Chunk::Done:
            overrun_ = true;
            return;
        case Chunk::Bad:
            return;
        }
        if (chunk_ == Chunk::Size && (c == '\n'))
        {
            chunkLeft_ = 0;
            chunkDigits_ = 0;
            lineBytes_ = 0;
        }
        if (chunk_ == Chunk::Data || chunk_ == Chunk::TrailerStart)
        {
            chunkDigits_ = 0;
            lineBytes_ = 0;
        }
        ++i;
    }
}

void HttpReplyReader::finish(bool clean)
{
    if (!finished_)
    {
        finished_ = true;
        clean_ = clean;
    }
}

bool HttpReplyReader::endsBeforeClose() const
{
    if (state_ != State::Body)
    {
        return false;
    }
    switch (bodyEnd(head_, request_.isHead))
    {
    case BodyEnd::None:
        return true;
    case BodyEnd::Chunks:
        return chunk_ == Chunk::Done;
    case BodyEnd::Length:
        return body_ >= *head_.bodyLength();
    case BodyEnd::Close:
        break;
    }
    return false;
}

bool HttpReplyReader::complete() const
{
    if (state_ != State::Body)
    {
        return false;
    }
    if (endsBeforeClose())
    {
        return true;
    }
    // Framed by the close alone: only an end of stream says the body is whole.
    return bodyEnd(head_, request_.isHead) == BodyEnd::Close && finished_ && clean_;
}

bool HttpReplyReader::mayKeepHead() const
{
    if (!headReadable() || state_ != State::Body)
    {
        return false;
    }
    const int status = head_.status();
    if (!request_.isGet || request_.hasRange || request_.noStore || status < 200 || status == 206 || status == 304)
    {
        return false;
    }
    const CacheControl control = CacheControl::read(head_, CacheControl::Of::Reply);
    // "must-understand" asks caches that know the status to go by its rules instead of "no-store".
    const bool noStore = control.noStore && !(control.mustUnderstand && HttpFreshness::isUnderstood(status));
    const bool setsCookie = head_.fieldCount("Set-Cookie") > 0 || head_.fieldCount("Set-Cookie2") > 0;
    if (noStore || (setsCookie && !request_.firstUseOnly) || head_.fieldHasToken("Vary", "*"))
    {
        return false;
    }
    if (!HttpFreshness::cacheableByDefault(status) && !HttpFreshness::hasExplicitLifetime(head_) && !control.isPublic &&
        !control.isPrivate)
    {
        return false;
    }
    const bool encoded = head_.hasTransferEncoding();
    const bool tooLong = head_.bodyLength() && head_.length() + *head_.bodyLength() > MaxKeptSize;
    return !head_.hasBadLength() && !tooLong &&
           !(encoded && (head_.bodyLength() || !head_.isChunked() || head_.hasOtherTransferCoding()));
}

std::optional<int64_t> HttpReplyReader::plainBodyLeft() const
{
    if (state_ != State::Body || bodyEnd(head_, request_.isHead) == BodyEnd::None || head_.hasTransferEncoding() ||
        head_.hasBadLength())
    {
        return std::nullopt;
    }
    if (!head_.bodyLength())
    {
        return std::numeric_limits<int64_t>::max();
    }
    return std::max<int64_t>(0, *head_.bodyLength() - body_);
}

void HttpReplyReader::passedBy(int64_t count)
{
    if (count <= 0 || state_ != State::Body)
    {
        return;
    }
    bodyView_ = {};
    body_ += count;
    passedOn_ += count;
    if (head_.bodyLength() && body_ > *head_.bodyLength())
    {
        overrun_ = true;
    }
}

bool HttpReplyReader::mayKeep() const
{
    if (!mayKeepHead() || overrun_ || chunk_ == Chunk::Bad || !complete())
    {
        return false;
    }
    return passedOn_ <= MaxKeptSize;
}

} // namespace tarvello
