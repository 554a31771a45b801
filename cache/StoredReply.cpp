/*
 * Builds the head text that is stored in front of a cached body, reads it back, and derives from
 * it the heads a browser is sent. Both compose overloads turn a reply's head into stored lines,
 * and read and load accept such a head only when it is complete and both its times parse. The
 * resulting object is a parsed head plus two numbers; served, servedPart, notModified and
 * refreshed leave it unchanged and return new text. For a refresh, the text from refreshed is what
 * rewriteHead can put before the existing body.
 */
#include "cache/StoredReply.h"

#include "cache/DiskCache.h"
#include "foundation/AsciiFold.h"
#include "foundation/CacheUse.h"
#include "foundation/ReplyHeadWriter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

namespace tarvello
{

namespace
{

// Each of these names begins with StoredReply::Reserved. A name that did not would slip past
// isReserved and be sent to the browser by served and servedPart.
constexpr std::string_view RequestTimeField = "X-Tarvello-Request-Time";
constexpr std::string_view ResponseTimeField = "X-Tarvello-Response-Time";
constexpr std::string_view VaryPrefix = "X-Tarvello-Vary-";
constexpr std::string_view CredentialsField = "X-Tarvello-Credentials-Digest";

// The SHA-256 in hex of whom a request speaks for: its cookies and its credentials (each
// "Cookie" and "Authorization" field joined; a request without them has a digest too); empty
// when the digest cannot be made.
std::string credentialsDigest(const HttpHead& request)
{
    std::string who;
    for (const std::string_view name : {"Cookie", "Authorization"})
    {
        const std::optional<std::string> value = CacheUse::joinedField(request, name);
        // A present field is marked "=" and a missing one "-", so an empty cookie and no cookie
        // give different digests. The NUL ends each part, keeping the two fields apart: a request
        // with cookie a=1 and no credentials gives Cookie=a=1, NUL, Authorization-, NUL.
        who.append(name).append(value ? "=" : "-").append(value.value_or(std::string())).append(1, '\0');
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(who.data(), who.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
    {
        // The high half of the byte goes first, so 0x3f becomes "3f".
        out += Hex[digest[i] >> 4];
        out += Hex[digest[i] & 0xf];
    }
    return out;
}

// Reads plain decimal digits only: a sign, a blank or an empty text gives none. The limit of 18
// digits keeps the largest value, 10^18 - 1, below the int64_t maximum of about 9.2 * 10^18, so
// the sum below cannot overflow.
std::optional<int64_t> number(std::optional<std::string_view> text)
{
    if (!text || text->empty() || text->size() > 18)
    {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : *text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// head (ending in its empty line) with lines inserted before that empty line.
std::string withLines(std::string head, std::string_view lines)
{
    // The last two bytes are the CR LF of the empty line. The head must therefore end in it, and
    // lines must bring their own line ends, or the head would close too early or too late.
    head.insert(head.size() - 2, lines);
    return head;
}

// Written as bare decimals because number reads them back; a negative time would be refused there
// and the whole head with it.
std::string timeLines(int64_t requestTime, int64_t responseTime)
{
    std::string out;
    out.append(RequestTimeField).append(": ").append(std::to_string(requestTime)).append("\r\n");
    out.append(ResponseTimeField).append(": ").append(std::to_string(responseTime)).append("\r\n");
    return out;
}

// The fields of head as lines, without those for which drop holds.
template <typename Drop> std::string fieldsWithout(const HttpHead& head, Drop drop)
{
    std::string out;
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (!drop(field.name))
        {
            out.append(field.name).append(": ").append(field.value).append("\r\n");
        }
    }
    return out;
}

// The status line with its line end. Without any line feed, npos + 1 wraps to 0 and the result is
// empty.
std::string firstLine(const HttpHead& head)
{
    const std::string_view text = head.text();
    return std::string(text.substr(0, text.find('\n') + 1));
}

bool isReserved(std::string_view name)
{
    return ascii::startsWithFold(name, StoredReply::Reserved);
}

// Mode "r+b" neither creates nor truncates the file, so the body after the head survives. The head
// must be exactly as long as the one it covers: a longer one would run into the body, a shorter
// one would leave old bytes before it.
bool overwriteHead(const std::string& path, const std::string& head)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
    {
        return false;
    }
    // Unbuffered: the head goes in the one write it is.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size();
    // fclose stands first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && written;
}

} // namespace

std::string StoredReply::compose(const HttpHead& reply, const HttpHead& request, int64_t requestTime,
                                 int64_t responseTime)
{
    std::string lines = timeLines(requestTime, responseTime);
    const std::optional<std::string> vary = CacheUse::joinedField(reply, "Vary");
    // A view into vary's string, which has to stay unchanged until the loop ends.
    std::string_view rest = vary ? std::string_view(*vary) : std::string_view();
    while (!rest.empty())
    {
        const size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        {
            name.remove_prefix(1);
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        {
            name.remove_suffix(1);
        }
        // Empty list items are skipped: "Accept, ,User-Agent" looks up "Accept" and "User-Agent"
        // only.
        const std::optional<std::string> value = name.empty() ? std::nullopt : CacheUse::joinedField(request, name);
        if (value)
        {
            lines.append(VaryPrefix).append(name).append(": ").append(*value).append("\r\n");
        }
    }
    // When no digest can be made the line is left out, and sameCredentials then refuses every
    // request for this head.
    if (const std::string digest = credentialsDigest(request); !digest.empty())
    {
        lines.append(CredentialsField).append(": ").append(digest).append("\r\n");
    }
    return withLines(ReplyHeadWriter::forBrowser(reply, Reserved), lines);
}

// No credentials line is written here either, so sameCredentials is false for a head made this
// way.
std::string StoredReply::compose(const HttpHead& reply, int64_t requestTime, int64_t responseTime)
{
    return withLines(ReplyHeadWriter::forBrowser(reply, Reserved), timeLines(requestTime, responseTime));
}

std::optional<StoredReply> StoredReply::read(std::string_view bytes)
{
    StoredReply stored;
    stored.head_ = HttpHead::parse(bytes, HttpHead::Kind::Reply);
    const std::optional<int64_t> requestTime = number(stored.head_.field(RequestTimeField));
    const std::optional<int64_t> responseTime = number(stored.head_.field(ResponseTimeField));
    if (!stored.head_.complete() || !requestTime || !responseTime)
    {
        return std::nullopt;
    }
    stored.requestTime_ = *requestTime;
    stored.responseTime_ = *responseTime;
    return stored;
}

std::optional<StoredReply> StoredReply::load(const std::string& path)
{
    // Most heads end within the first few KiB: read that much, and more only while the head's
    // end is not among the bytes read (up to HttpHead::MaxLength).
    std::ifstream file(path, std::ios::binary);
    std::string bytes;
    size_t want = 4096;
    while (file)
    {
        const size_t had = bytes.size();
        bytes.resize(want);
        file.read(bytes.data() + had, static_cast<std::streamsize>(want - had));
        // Cuts the string back to the bytes that really arrived, since the resize above padded it
        // with zeros. A short read also sets the stream's fail state, which ends the loop at the
        // end of the file.
        bytes.resize(had + static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        if (HttpHead::findEnd(bytes) || want >= HttpHead::MaxLength)
        {
            break;
        }
        // Grows from 4096 to 16384, 65536 and so on, capped at the limit so that the test above is
        // certain to stop the loop. Each round reads only the bytes after those already held.
        want = std::min(want * 4, HttpHead::MaxLength);
    }
    if (bytes.empty())
    {
        return std::nullopt;
    }
    return read(bytes);
}

std::optional<std::string> StoredReply::varyValue(std::string_view name) const
{
    const std::optional<std::string_view> value = head_.field(std::string(VaryPrefix) + std::string(name));
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool StoredReply::sameCredentials(const HttpHead& request) const
{
    const std::optional<std::string_view> recorded = head_.field(CredentialsField);
    // The test for empty matters because credentialsDigest returns an empty string on failure;
    // without it an empty record would match such a request.
    return recorded && !recorded->empty() && *recorded == credentialsDigest(request);
}

std::string StoredReply::served(int64_t age, int64_t bodyLength) const
{
    const int status = head_.status();
    std::string out = firstLine(head_);
    // The stored Age and Content-Length are dropped because both are written anew below; keeping
    // them would send each twice.
    out += fieldsWithout(
        head_, [](std::string_view name)
        { return isReserved(name) || ascii::equalsFold(name, "Age") || ascii::equalsFold(name, "Content-Length"); });
    out.append("Age: ").append(std::to_string(age)).append("\r\n");
    if (status != 204 && status != 304)
    {
        out.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    }
    return out.append("\r\n");
}

// The range is not checked here: the caller has to pass 0 <= first <= last < bodyLength. Both ends
// count, so bytes 0 to 499 of 1234 give "bytes 0-499/1234" and a Content-Length of 500.
std::string StoredReply::servedPart(int64_t age, int64_t first, int64_t last, int64_t bodyLength) const
{
    std::string out = "HTTP/1.0 206 Partial Content\r\n";
    out += fieldsWithout(head_,
                         [](std::string_view name)
                         {
                             return isReserved(name) || ascii::equalsFold(name, "Age") ||
                                    ascii::equalsFold(name, "Content-Length") ||
                                    ascii::equalsFold(name, "Content-Range");
                         });
    out.append("Age: ").append(std::to_string(age)).append("\r\n");
    out.append("Content-Range: bytes ")
        .append(std::to_string(first))
        .append("-")
        .append(std::to_string(last))
        .append("/")
        .append(std::to_string(bodyLength))
        .append("\r\n");
    out.append("Content-Length: ").append(std::to_string(last - first + 1)).append("\r\n");
    return out.append("\r\n");
}

std::string StoredReply::notModified(int64_t age) const
{
    // The fields a 304 carries for the reply it stands for.
    static constexpr std::array<std::string_view, 7> Kept = {"Cache-Control", "Content-Location", "Date", "ETag",
                                                             "Expires",       "Last-Modified",    "Vary"};
    std::string out = "HTTP/1.0 304 Not Modified\r\n";
    // Works from a list of what to keep, so the cache's own lines fall out without a test of
    // isReserved.
    out += fieldsWithout(head_,
                         [](std::string_view name)
                         {
                             for (const std::string_view kept : Kept)
                             {
                                 if (ascii::equalsFold(name, kept))
                                 {
                                     return false;
                                 }
                             }
                             return true;
                         });
    out.append("Age: ").append(std::to_string(age)).append("\r\n");
    return out.append("\r\n");
}

std::string StoredReply::refreshed(const HttpHead& notModified, int64_t requestTime, int64_t responseTime) const
{
    const HttpHead merged =
        HttpHead::parse(ReplyHeadWriter::merged(head_, notModified, Reserved), HttpHead::Kind::Reply);
    std::string out = firstLine(merged);
    // Only the two time lines are dropped, to be replaced by the new ones. The cache's other lines
    // in the merged head, such as the Vary values and the credentials digest, pass through, so the
    // result can be stored again.
    out += fieldsWithout(
        merged, [](std::string_view name)
        { return ascii::equalsFold(name, RequestTimeField) || ascii::equalsFold(name, ResponseTimeField); });
    out += timeLines(requestTime, responseTime);
    return out.append("\r\n");
}

int StoredReply::rewriteHead(DiskCache& cache, const Url& url, const std::string& path, bool anticipated,
                             const std::string& head) const
{
    if (head.size() == headLength())
    {
        // A 304 that refreshes dates and times usually leaves the head as long as it was: it is
        // written over in place and the body stays where it is, instead of a copy of the whole
        // file. A connection sending the body meanwhile reads the same bytes either way.
        return overwriteHead(path, head) ? 1 : 0;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return 0;
    }
    // With a head of another length the body has to move, so a new copy is stored through the
    // cache: head first, then the body. Each failure below returns before commit.
    const std::unique_ptr<CacheWriter> writer = cache.beginStore(url, anticipated, false);
    if (writer == nullptr || writer->append(head.data(), static_cast<int64_t>(head.size())) != 1)
    {
        return 0;
    }
    // The body begins right after the old head, so this object must have been read from the file
    // at path.
    file.seekg(static_cast<std::streamoff>(headLength()));
    std::vector<char> buffer(64 * 1024);
    while (file)
    {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        // The last piece is usually shorter than the buffer and puts the stream in a failed state,
        // yet its bytes count; they are appended before the loop tests the stream.
        if (got > 0 && writer->append(buffer.data(), got) != 1)
        {
            return 0;
        }
    }
    // The loop also ends on a read error. Only the end of the file proves that the body was copied
    // whole, so anything else must not be committed.
    if (!file.eof())
    {
        return 0;
    }
    return writer->commit();
}

} // namespace tarvello
