#pragma once

#include "cache/PageFile.h"
#include "foundation/CacheUse.h"
#include "front/ServedPages.h"

#include <memory>
#include <string>

namespace tarvello
{

class BrowserConnection;
class ExchangeOwner;
class HttpHead;
class StoredReply;
struct ExchangeParts;

// The page cache's side of one browser request: whether a kept reply answers it, and the sending
// of that reply (whole, a part of it, or 304 for the browser's own conditions), which the
// look-ahead then reads for its links as if it had just arrived. Made for one use on a
// connection; each answer may complete (destroy) the connection.
class CacheAnswer
{
public:
    CacheAnswer(BrowserConnection& connection, ExchangeOwner& owner);

    // What the caching rules read of a kept reply (valid while stored lives).
    [[nodiscard]] static CacheUse::Stored facts(const StoredReply& stored, const std::string& path);

    // True when the request was answered from the cache (or with 504 for "only-if-cached", or,
    // offline, with the page saying it is not kept); otherwise the kept reply to revalidate or to
    // fall back on is noted on the connection and the request goes to the network.
    [[nodiscard]] bool answer();
    // Sends the kept reply at path (fresh by the rules, or standing in), or 304 when it meets the
    // browser's own conditions; page and openFile: the page and its file when just opened. False
    // when the file cannot be read.
    [[nodiscard]] bool serveKept(const std::string& path, std::shared_ptr<ServedPages::Page> page = nullptr,
                                 std::unique_ptr<PageFile> openFile = nullptr);
    // A successful unsafe request: the URL's kept reply, and those its reply names on the same
    // host ("Location", "Content-Location"), are removed.
    void invalidate(const HttpHead& reply);

private:
    // While offline: the kept reply at path stands in, else the page saying it is not kept.
    void answerOffline(const std::string& path, std::shared_ptr<ServedPages::Page> page,
                       std::unique_ptr<PageFile> openFile);
    // Makes the open page file at path the reply (fileHead, fileBodyAt set).
    void serveFromCache(const std::string& path, std::unique_ptr<PageFile> openFile);
    // The look-ahead reads the page file being served for its links.
    void feedLookAhead(ServedPages::Page& page);

    BrowserConnection& connection_;
    ExchangeOwner& owner_;
    const ExchangeParts& parts_;
};

} // namespace tarvello
