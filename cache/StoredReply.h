#pragma once

#include "foundation/HttpHead.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

class DiskCache;
class Url;

// The head of a page file of the main cache, and what the caching rules need with it.
//
// A page file holds a reply as the browser gets it, then the body:
//   HTTP/1.0 ddd reason                  the origin's status and reason, the proxy's version
//   <field>: <value>                     the reply's fields in their order, without the
//                                        connection's fields (ReplyHeadWriter::forBrowser) and
//                                        without any "X-Tarvello-" field the origin sent
//   X-Tarvello-Request-Time: <seconds>   when the request that brought it went out
//   X-Tarvello-Response-Time: <seconds>  when its head arrived (seconds since 1970, UTC)
//   X-Tarvello-Vary-<name>: <value>      for each request field that the reply's "Vary" names
//                                        and that the request had: its value (all its fields
//                                        joined by ", "); a field the request lacked has no line
//   (empty line)
//   <body>                               the body as sent, de-chunked; its length is the file's
//                                        size less the head's
// Lines end with CR LF. The "X-Tarvello-" lines are the cache's own: they never reach the
// browser. A page file whose head cannot be read, or lacks either time, is not used (the request
// goes to the origin and its reply replaces the file). Files of the partial cache ("TEMP") hold
// the reply's bytes as received instead.
class StoredReply
{
public:
    static constexpr std::string_view Reserved = "X-Tarvello-";

    // The page file's head for a reply whose head just arrived, to a request.
    [[nodiscard]] static std::string compose(const HttpHead& reply, const HttpHead& request, int64_t requestTime,
                                             int64_t responseTime);
    // The same for a reply fetched by the look-ahead, whose request is not at hand: no Vary
    // value is recorded (a request that has the field then never matches).
    [[nodiscard]] static std::string compose(const HttpHead& reply, int64_t requestTime, int64_t responseTime);

    // Reads a page file's head from the start of its bytes.
    [[nodiscard]] static std::optional<StoredReply> read(std::string_view bytes);
    // Reads the head of the page file at path; none when it is missing or unreadable.
    [[nodiscard]] static std::optional<StoredReply> load(const std::string& path);

    [[nodiscard]] const HttpHead& head() const { return head_; }
    [[nodiscard]] size_t headLength() const { return head_.length(); }
    [[nodiscard]] int64_t requestTime() const { return requestTime_; }
    [[nodiscard]] int64_t responseTime() const { return responseTime_; }
    // The value recorded for a request field named by "Vary"; none when the request lacked it.
    [[nodiscard]] std::optional<std::string> varyValue(std::string_view name) const;
    // Whether request speaks for whom the one that brought the reply spoke for: the same cookies
    // and credentials, none with none (a copy fetched ahead answers only such a request under
    // its first-use rule). They are recorded as a digest, never in the clear; a page file without
    // the record matches no request.
    [[nodiscard]] bool sameCredentials(const HttpHead& request) const;

    // The head the browser gets when this reply is served: the kept fields without the cache's
    // own, "Age" (replacing any) and, unless the status has no body, "Content-Length" of the body.
    [[nodiscard]] std::string served(int64_t age, int64_t bodyLength) const;
    // A "206 Partial Content" of the bytes first to last (inclusive) of a body of bodyLength.
    [[nodiscard]] std::string servedPart(int64_t age, int64_t first, int64_t last, int64_t bodyLength) const;
    // A "304 Not Modified" answering the browser's own conditional request from this reply.
    [[nodiscard]] std::string notModified(int64_t age) const;
    // This head refreshed by a 304 that arrived for it (its times are the 304's).
    [[nodiscard]] std::string refreshed(const HttpHead& notModified, int64_t requestTime, int64_t responseTime) const;

    // Replaces the head of the page file of url (at path, this reply's file) with head, keeping the
    // body: 1 done, 0 failed (the file as it was).
    [[nodiscard]] int rewriteHead(DiskCache& cache, const Url& url, const std::string& path, bool anticipated,
                                  const std::string& head) const;

private:
    HttpHead head_;
    int64_t requestTime_ = 0;
    int64_t responseTime_ = 0;
};

} // namespace tarvello
