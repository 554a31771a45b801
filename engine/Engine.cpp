#include "engine/Engine.h"

#include "engine/EngineHost.h"
#include "engine/RequestRules.h"
#include "foundation/SettingsStore.h"
#include "platform/EventLoop.h"
#include "prefetch/HeaderValue.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";
// The scheduler runs at most this often.
constexpr uint32_t SchedulerPeriodMs = 50;
// The look-ahead starts after this long without any browser connection.
constexpr uint32_t IdleBeforeLookAheadMs = 1000;
// Bytes offered to the browser socket in one send: everything pending up to this, so that each
// system call moves as much as the socket takes.
constexpr int64_t RelayChunk = 4 * 1024 * 1024;
// Files are read and sent in chunks of this size from one shared buffer.
constexpr int64_t FileChunk = 32000;
// Bytes a browser may send on a connection whose request has already been dispatched.
constexpr size_t MaxPendingFollowUp = RequestRules::MaxHeaderLength;
// Longest upstream proxy reply header looked at for its status.
constexpr size_t MaxReplyHeader = RequestRules::MaxHeaderLength;

constexpr std::array<std::pair<const char*, const char*>, 12> MimeDefaults = {{
    {"(default)", "application/octet-stream"},
    {"(CGI output)", "text/html"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"exe", "application/octet-stream"},
    {"bin", "application/octet-stream"},
    {"sit", "application/x-stuffit"},
    {"min", "x-application/x-min"},
}};

constexpr std::array<std::pair<const char*, const char*>, 7> TemplateDefaults = {{
    {"MENU", "menu.ht"},
    {"AHEAD", "ahead.ht"},
    {"ALIAS", "alias.ht"},
    {"EMAIL", "email.ht"},
    {"CONFIG", "config.ht"},
    {"UNKNOWN", "unknown.ht"},
    {"_CONFIRM", "_confirm.ht"},
}};

constexpr std::array<const char*, 9> SearchSites = {"infoseek", "altavista", "excite",     "lycos", "yahoo",
                                                    "hotbot",   "magellan",  "cyberhound", "ecila"};

// The decimal port of a URL's ":digits" part; 80 when there is none, 0 (never connectable) when
// it is not a port number.
uint32_t portOf(const Url& url)
{
    if (url.port().size() < 2)
    {
        return 80;
    }
    uint32_t port = 0;
    for (size_t i = 1; i < url.port().size(); ++i)
    {
        const char c = url.port()[i];
        if (c < '0' || c > '9' || port > 65535)
        {
            return 0;
        }
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    return port > 65535 ? 0 : port;
}

std::string headerOf(const BrowserConnection& connection)
{
    const size_t length =
        connection.headerLength > 0 ? static_cast<size_t>(connection.headerLength) : connection.request.size();
    return connection.request.substr(0, length);
}

} // namespace

Engine::Engine(EngineHost* host, const std::string& settingsPath, int port)
    : host_(host), port_(port), settings_(std::make_unique<SettingsStore>())
{
    appDir_ = std::filesystem::path(settingsPath).parent_path();
    // Plug-in: the browser set (detection of the installed browsers) is created here.

    (void)settings_->openOrCreate(settingsPath);
    loadSettingsWithDefaults();

    listener_ = std::make_unique<AsyncSocket>(this, std::string(), static_cast<uint32_t>(std::max(port, 0)), 64);

    // Plug-in: the alias and e-mail stores on the application directory.
    // Plug-in: the page cache on appDir_/"CACHE" and the partial cache on appDir_/"TEMP", each
    // directory removed with its content first.
    // Plug-in: the extension and advertisement rules on the main settings.

    int closedCleanly = 0;
    if (settings_->getBool(Base, "_CLOSEOK", closedCleanly) != 1)
    {
        closedCleanly = 0;
    }
    settings_->setBool(Base, "_CLOSEOK", false);
    settings_->save();
    // Plug-in: the don'ts list "DONTS.X", rebuilt empty when closedCleanly is 0 or the file is
    // larger than 2097152 bytes; then the extension rules are handed to the prefetcher.
    (void)closedCleanly;
}

Engine::~Engine()
{
    // Connections go without completing: no log, no statistics; each origin socket goes with its
    // connection.
    connections_.clear();
    busyOutgoing_ = 0;
    stopLookAhead();
    // Plug-in: the browser set (restoring the browser's proxy settings), the caches (removing their
    // directories), the rule objects and the don'ts list are destroyed here.
    statistics_.save(*settings_);
    settings_->setBool(Base, "_CLOSEOK", true);
    settings_->save();
    listener_.reset();
    // Plug-in: the alias and e-mail stores are destroyed (and saved) here.
}

void Engine::ensureString(std::string_view section, std::string_view key, std::string_view value)
{
    if (settings_->getString(section, key) == nullptr)
    {
        settings_->setString(section, key, value);
    }
}

void Engine::ensureFlag(std::string_view key, bool value)
{
    if (settings_->getString(Base, key) == nullptr)
    {
        settings_->setBool(Base, key, value);
    }
}

void Engine::loadSettingsWithDefaults()
{
    ensureString(Base, "_OUTSOCKNO", "6");
    maxOutgoing_ = readInt("_OUTSOCKNO", 6);
    ensureString(Base, "_MAXAHEADS", "300");
    // Plug-in: "_MAXAHEADS" becomes the prefetcher's queue limit.
    ensureString(Base, "_TIMEOUT", "30");
    ensureString(Base, "_RETRY", "3");
    ensureFlag("_MEMALIAS", true);
    ensureFlag("_MEMEMAIL", true);
    ensureFlag("_MEMCACHE", true);
    ensureFlag("_USECACHE", true);
    ensureFlag("_NOADSHOW", false);
    ensureFlag("_NOADAHEAD", true);
    ensureFlag("_USEDONTS", true);
    statistics_.load(*settings_);
    ensureFlag("_SHOW", false);
    if (host_ != nullptr)
    {
        host_->setShown(readFlag("_SHOW"));
    }
    if (settings_->keyCount("GOHREFCGI") == 0)
    {
        for (const char* site : SearchSites)
        {
            settings_->setBool("GOHREFCGI", site, true);
        }
    }
    ensureString(Base, "DOC", (appDir_ / "DOC").string());
    ensureString(Base, "HOME", "index.htm");
    for (const auto& [key, value] : MimeDefaults)
    {
        ensureString("MIME", key, value);
    }
    for (const auto& [key, value] : TemplateDefaults)
    {
        ensureString("TEMPLATES", key, value);
    }
    // Plug-in: the browser start-up (first-run browser keys, choice dialog or launch).
}

int Engine::listeningPort() const
{
    return listener_ ? static_cast<int>(listener_->localPort()) : 0;
}

bool Engine::readFlag(std::string_view name) const
{
    int value = 0;
    return settings_->getBool(Base, name, value) == 1 && value != 0;
}

int Engine::readInt(std::string_view name, int fallback) const
{
    int value = 0;
    return settings_->getInt(Base, name, value) == 1 ? value : fallback;
}

void Engine::logLine(const std::string& text)
{
    if (host_ != nullptr)
    {
        host_->addLogLine(text);
    }
}

void Engine::reportActivity()
{
    if (host_ != nullptr)
    {
        // Plug-in: the third figure is the number of active look-ahead fetches.
        host_->showActivity(static_cast<int>(connections_.size()), busyOutgoing_, 0,
                            static_cast<int>(statistics_.timeGained()));
    }
}

void Engine::stopLookAhead()
{
    // Plug-in: clear the prefetcher's queue.
    cancelAllLookAhead();
    reportActivity();
}

void Engine::resetStatistics()
{
    statistics_.reset();
    reportActivity();
}

void Engine::startLookAhead()
{
    // Plug-in: with no origin socket busy and fewer than maxOutgoing_ fetches active, the
    // prefetcher's next candidate becomes a look-ahead fetch.
}

void Engine::cancelAllLookAhead()
{
    // Plug-in: every active look-ahead fetch is destroyed and its candidates made available again.
}

BrowserConnection* Engine::connectionAt(int index)
{
    return index >= 0 && index < static_cast<int>(connections_.size()) ? connections_[static_cast<size_t>(index)].get()
                                                                       : nullptr;
}

BrowserConnection* Engine::findBySocket(SocketHandle handle)
{
    for (const auto& connection : connections_)
    {
        if (connection->socket == handle)
        {
            return connection.get();
        }
    }
    return nullptr;
}

BrowserConnection* Engine::findByOrigin(const AsyncSocket* origin)
{
    if (origin == nullptr)
    {
        return nullptr;
    }
    for (const auto& connection : connections_)
    {
        if (connection->origin.get() == origin)
        {
            return connection.get();
        }
    }
    return nullptr;
}

// --- browser side -------------------------------------------------------------------------------

void Engine::onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle)
{
    if (&socket != listener_.get())
    {
        return;
    }
    if (event == SocketEvent::Accepted)
    {
        accept(handle);
        return;
    }
    BrowserConnection* connection = findBySocket(handle);
    if (connection == nullptr)
    {
        return;
    }
    if (event == SocketEvent::Closed)
    {
        storeForCache(*connection, false);
        connection->state = ConnectionState::Done;
        complete(*connection);
    }
    else if (event == SocketEvent::Writable)
    {
        connection->writable = true;
        if (connection->state == ConnectionState::Relaying)
        {
            relay(*connection);
        }
        else if (connection->state == ConnectionState::SendingFile)
        {
            sendFilePart(*connection);
        }
        else
        {
            return;
        }
        if (connection->state == ConnectionState::Done)
        {
            complete(*connection);
        }
    }
}

void Engine::accept(SocketHandle handle)
{
    if (findBySocket(handle) != nullptr)
    {
        logLine("*** Phantom connexion on server socket " + std::to_string(handle) + " already used,  rejecting ***");
        return;
    }
    connections_.push_back(std::make_unique<BrowserConnection>(handle, readInt("_RETRY", 3)));
    idleSinceMs_ = 0;
    // The browser always comes before the look-ahead.
    cancelAllLookAhead();
    reportActivity();
}

void Engine::onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle)
{
    if (&socket != listener_.get() || length <= 0)
    {
        return;
    }
    BrowserConnection* found = findBySocket(handle);
    if (found == nullptr)
    {
        return;
    }
    BrowserConnection& connection = *found;
    if (connection.ignored)
    {
        return;
    }
    switch (connection.state)
    {
    case ConnectionState::ReadingRequest:
    {
        connection.request.append(bytes, static_cast<size_t>(length));
        const RequestRules::Frame frame = RequestRules::frame(connection.request);
        if (frame.status == RequestRules::Framing::BadRequest)
        {
            answer(connection, RequestRules::BadRequestReply);
            return;
        }
        connection.headerLength = frame.headerLength;
        connection.contentLength = frame.contentLength;
        if (frame.hasBody)
        {
            connection.state = ConnectionState::ReadingBody;
        }
        if (frame.status == RequestRules::Framing::Complete)
        {
            dispatch(connection);
        }
        return;
    }
    case ConnectionState::ReadingBody:
        connection.request.append(bytes, static_cast<size_t>(length));
        if (static_cast<int64_t>(connection.request.size()) >= connection.headerLength + connection.contentLength)
        {
            dispatch(connection);
        }
        return;
    case ConnectionState::Relaying:
        if (connection.origin == nullptr ||
            connection.request.size() + static_cast<size_t>(length) > MaxPendingFollowUp)
        {
            return;
        }
        connection.request.append(bytes, static_cast<size_t>(length));
        if (connection.request.find("\r\n\r\n") != std::string::npos &&
            !RequestRules::startsWithFolded(connection.request, "POST"))
        {
            followUp(connection);
        }
        return;
    default:
        // Bytes after the request are not looked at.
        return;
    }
}

void Engine::dispatch(BrowserConnection& connection)
{
    connection.isPost = RequestRules::startsWithFolded(connection.request, "POST");
    const std::string header = headerOf(connection);
    userAgent_ = headerValue(header, "User-Agent").value_or(std::string());
    connection.authorization = headerValue(header, "Authorization").value_or(std::string());
    connection.ifModifiedSince = headerValue(header, "If-Modified-Since").value_or(std::string());
    connection.cookie = headerValue(header, "Cookie").value_or(std::string());

    RequestRules::Decision decision = RequestRules::classify(connection.request);
    if (decision.route == RequestRules::Route::Ignore)
    {
        // No reply: the connection stays until the browser closes it, and nothing more it sends
        // is kept.
        connection.ignored = true;
        std::string().swap(connection.request);
        return;
    }
    connection.method = std::move(decision.method);
    connection.url = std::move(decision.url);
    switch (decision.route)
    {
    case RequestRules::Route::ConfigurePage:
    {
        const std::string page = RequestRules::configurePage("http://localhost", port_ != 0 ? port_ : listeningPort());
        logLine(page);
        answer(connection, page);
        return;
    }
    case RequestRules::Route::UnsupportedScheme:
    {
        const std::string page = RequestRules::unsupportedSchemePage(connection.url.scheme());
        logLine(page);
        answer(connection, page);
        return;
    }
    case RequestRules::Route::ControlMenu:
    case RequestRules::Route::ControlPage:
    case RequestRules::Route::Shortcut:
    case RequestRules::Route::OneWord:
        // Plug-in: the control pages (menu frame, page dispatcher) and the alias store (redirect
        // or list) answer these.
        answer(connection, RequestRules::NotFoundReply);
        return;
    default:
        break;
    }

    // Plug-in: the prefetcher, the recent sites and the don'ts list note the request; a known
    // advertisement image (with "_NOADSHOW") is replaced by the blank image.
    const bool noCache = RequestRules::containsFolded(header, "no-cache");
    if (noCache)
    {
        logLine("***Asked \"no-cache\" for: " + connection.url.text());
    }
    // Plug-in: with "_USECACHE", a GET without "no-cache" that the page cache holds is served
    // from it (404 when its file is gone).
    ++statistics_.urlsSent;
    connection.state = ConnectionState::WaitingOrigin;
    fetchForBrowser(connection);
}

void Engine::followUp(BrowserConnection& connection)
{
    storeForCache(connection, true);
    connection.response.clear();
    const RequestRules::Decision decision = RequestRules::classify(connection.request);
    if (decision.route == RequestRules::Route::Ignore)
    {
        return;
    }
    connection.method = decision.method;
    connection.url = decision.url;
    connection.cacheCopy = newCacheCopy(connection);
    connection.outgoing = readFlag("_USEPROXY") ? RequestRules::upstreamRequest(connection.request)
                                                : RequestRules::originRequest(connection.request, connection.url);
    connection.outgoingSent = 0;
    beginRelay(connection);
    sendOutgoing(connection);
}

void Engine::answer(BrowserConnection& connection, std::string_view reply)
{
    if (listener_)
    {
        (void)listener_->send(connection.socket, reply.data(), static_cast<int64_t>(reply.size()));
    }
    complete(connection);
}

void Engine::beginRelay(BrowserConnection& connection)
{
    connection.state = ConnectionState::Relaying;
    std::string().swap(connection.request);
    connection.sent = 0;
}

void Engine::relay(BrowserConnection& connection)
{
    while (connection.writable && !connection.response.empty())
    {
        const std::string_view pending = connection.response.pending();
        if (pending.empty())
        {
            break; // the spooled part could not be read back now
        }
        const int64_t offered = std::min<int64_t>(RelayChunk, static_cast<int64_t>(pending.size()));
        const int64_t accepted = listener_ ? listener_->send(connection.socket, pending.data(), offered) : 0;
        if (accepted > 0)
        {
            statistics_.relayed += static_cast<uint32_t>(accepted);
            connection.sent += accepted;
            connection.response.consume(accepted);
        }
        if (accepted < offered)
        {
            connection.writable = false;
        }
    }
    if (connection.response.empty() && connection.origin == nullptr)
    {
        connection.state = ConnectionState::Done;
    }
}

void Engine::sendFilePart(BrowserConnection& connection)
{
    if (connection.sent == connection.total || !connection.writable)
    {
        return;
    }
    static std::vector<char> buffer(static_cast<size_t>(FileChunk));
    std::ifstream file(connection.filePath, std::ios::binary);
    if (!file)
    {
        connection.total = connection.sent = 0;
        return;
    }
    while (connection.writable && connection.sent != connection.total)
    {
        file.seekg(connection.sent);
        const int64_t wanted = std::min<int64_t>(FileChunk, connection.total - connection.sent);
        file.read(buffer.data(), wanted);
        const int64_t got = file.gcount();
        if (got <= 0)
        {
            // A read error, or the file ended before total: the connection ends with what was sent.
            connection.total = connection.sent = 0;
            return;
        }
        file.clear();
        const int64_t accepted = listener_ ? listener_->send(connection.socket, buffer.data(), got) : 0;
        if (accepted < got)
        {
            connection.writable = false;
        }
        if (accepted > 0)
        {
            connection.sent += accepted;
        }
    }
}

std::unique_ptr<CacheCopy> Engine::newCacheCopy(const BrowserConnection& connection) const
{
    // Only replies to GET may be stored.
    if (!RequestRules::equalsFolded(connection.method, "GET"))
    {
        return nullptr;
    }
    // Plug-in: with the page cache present (and "_MEMCACHE"), the copy is kept here: a CacheCopy,
    // or the cache's streaming writer in its place (same use: append every byte received, then
    // store or drop in storeForCache).
    return nullptr;
}

void Engine::storeForCache(BrowserConnection& connection, bool complete)
{
    if (!readFlag("_MEMCACHE") || connection.cacheCopy == nullptr)
    {
        return;
    }
    if (connection.cacheCopy->empty() || !connection.cacheCopy->usable())
    {
        connection.cacheCopy.reset();
        return;
    }
    // Plug-in: a complete copy (or, when incomplete, one whose Content-Length is all there) is
    // stored in the page cache under connection.url, as a page fetched for the browser.
    (void)complete;
    connection.cacheCopy.reset();
}

void Engine::complete(BrowserConnection& connection)
{
    const auto position = std::find_if(connections_.begin(), connections_.end(),
                                       [&connection](const auto& item) { return item.get() == &connection; });
    if (position == connections_.end())
    {
        return;
    }
    std::unique_ptr<BrowserConnection> owned = std::move(*position);
    connections_.erase(position);
    logLine("Completed " + owned->url.text() + ", socket " + std::to_string(owned->socket));
    const uint32_t now = platform::tickCount();
    if (owned->fromCache)
    {
        statistics_.cacheMs += now - owned->startMs;
    }
    if (owned->fromNet)
    {
        statistics_.networkMs += now - owned->startMs;
    }
    if (owned->origin != nullptr)
    {
        owned->origin.reset();
        --busyOutgoing_;
        // The freed socket may let a waiting fetch start.
        pumpPass();
    }
    reportActivity();
    const SocketHandle handle = owned->socket;
    const bool deleteFile = owned->deleteFileAfter;
    const std::string filePath = owned->filePath;
    owned.reset();
    if (deleteFile && !filePath.empty())
    {
        std::error_code ignored;
        std::filesystem::remove(filePath, ignored);
    }
    if (listener_)
    {
        listener_->closeAccepted(handle);
    }
}

// --- scheduler ----------------------------------------------------------------------------------

void Engine::onTick(AsyncSocket& /*socket*/)
{
    const uint32_t now = platform::tickCount();
    if (now - lastTickMs_ < SchedulerPeriodMs)
    {
        return;
    }
    lastTickMs_ = now;
    schedule(now);
}

void Engine::schedule(uint32_t now)
{
    pumpPass();
    if (!connections_.empty())
    {
        idleSinceMs_ = now;
        return;
    }
    if (busyOutgoing_ != 0)
    {
        busyOutgoing_ = 0;
        reportActivity();
    }
    if (idleSinceMs_ == 0)
    {
        idleSinceMs_ = now;
    }
    else if (now - idleSinceMs_ > IdleBeforeLookAheadMs)
    {
        startLookAhead();
    }
}

void Engine::pumpPass()
{
    for (size_t i = 0; i < connections_.size(); ++i)
    {
        BrowserConnection& connection = *connections_[i];
        if (connection.state == ConnectionState::Done)
        {
            complete(connection);
            return;
        }
        switch (connection.state)
        {
        case ConnectionState::WaitingOrigin:
            if (busyOutgoing_ < maxOutgoing_)
            {
                fetchForBrowser(connection);
            }
            break;
        case ConnectionState::SendingFile:
            sendFilePart(connection);
            if (connection.sent == connection.total && connection.writable)
            {
                connection.state = ConnectionState::Done;
            }
            break;
        case ConnectionState::Relaying:
            relay(connection);
            break;
        default:
            break;
        }
        if (connection.state == ConnectionState::Done)
        {
            complete(connection);
            return;
        }
    }
}

// --- origin side --------------------------------------------------------------------------------

void Engine::fetchForBrowser(BrowserConnection& connection)
{
    // Plug-in: a look-ahead fetch receiving exactly connection.url is taken over here (its socket
    // becomes the origin, the bytes it has received are relayed first).
    connection.startMs = platform::tickCount();
    connection.fromNet = true;
    idleSinceMs_ = 0;
    cancelAllLookAhead();

    int timeout = readInt("_TIMEOUT", 30);
    if (timeout <= 0)
    {
        timeout = 30;
    }
    const int proxyPort = readInt("_PROXYPORT", 80);
    std::string credentials;
    const bool useProxy = readFlag("_USEPROXY");
    if (connection.outgoing.empty())
    {
        // Rewritten once, at the first attempt; the received request is released so that a large
        // body is held only once.
        connection.outgoing = useProxy ? RequestRules::upstreamRequest(connection.request)
                                       : RequestRules::originRequest(connection.request, connection.url);
        std::string().swap(connection.request);
    }
    connection.outgoingSent = 0;
    if (useProxy)
    {
        connection.state = ConnectionState::ProxyConnecting;
        const char* proxyName = settings_->getString(Base, "_PROXYNAME");
        const std::string address = hostTable_.lookup(proxyName ? proxyName : "", credentials);
        connection.origin = std::make_unique<AsyncSocket>(this, address, std::string(),
                                                          static_cast<uint32_t>(std::clamp(proxyPort, 0, 65535)),
                                                          static_cast<uint32_t>(timeout));
        logLine("Ask " + connection.url.text() + ", socket " + std::to_string(connection.socket));
    }
    else
    {
        logLine(connection.url.text());
        connection.state = ConnectionState::DirectConnecting;
        const std::string address = hostTable_.lookup(connection.url.host(), credentials);
        connection.origin = std::make_unique<AsyncSocket>(this, address, std::string(), portOf(connection.url),
                                                          static_cast<uint32_t>(timeout));
    }
    if (!connection.origin->isValid())
    {
        // The connection keeps its state without an origin and ends when the browser closes it.
        connection.origin.reset();
        logLine("***Invalid outway");
        return;
    }
    ++busyOutgoing_;
    reportActivity();
}

void Engine::sendOutgoing(BrowserConnection& connection)
{
    while (connection.origin != nullptr && connection.outgoingSent < static_cast<int64_t>(connection.outgoing.size()))
    {
        const int64_t offered = static_cast<int64_t>(connection.outgoing.size()) - connection.outgoingSent;
        const int64_t accepted = connection.origin->send(connection.origin->handle(),
                                                         connection.outgoing.data() + connection.outgoingSent, offered);
        if (accepted > 0)
        {
            connection.outgoingSent += accepted;
        }
        if (accepted < offered)
        {
            // The rest goes at the origin's next Writable.
            return;
        }
    }
    std::string().swap(connection.outgoing);
    connection.outgoingSent = 0;
}

void Engine::onSocketEvent(AsyncSocket& socket, SocketEvent event)
{
    if (&socket == listener_.get())
    {
        if (event == SocketEvent::Failed)
        {
            logLine("***Cannot listen on port " + std::to_string(port_));
        }
        return;
    }
    BrowserConnection* connection = findByOrigin(&socket);
    if (connection != nullptr)
    {
        onOriginEvent(*connection, event);
    }
}

void Engine::onOriginEvent(BrowserConnection& connection, SocketEvent event)
{
    switch (event)
    {
    case SocketEvent::LookupFailed:
    case SocketEvent::Failed:
        if (--connection.attemptsLeft == 0)
        {
            answer(connection, RequestRules::SiteNotFoundReply);
            return;
        }
        // "_RETRY" of 0 or less never reaches 0: attempts repeat until the browser gives up.
        connection.attemptsLeft = std::max(connection.attemptsLeft, -1);
        connection.origin.reset();
        --busyOutgoing_;
        reportActivity();
        connection.state = ConnectionState::WaitingOrigin;
        return;
    case SocketEvent::Connected:
    {
        std::string address;
        (void)connection.origin->peerAddress(connection.origin->handle(), address);
        if (connection.state == ConnectionState::ProxyConnecting)
        {
            const char* proxyName = settings_->getString(Base, "_PROXYNAME");
            const std::string empty;
            hostTable_.remember(proxyName ? proxyName : "", address, &empty);
        }
        else
        {
            hostTable_.remember(connection.url.host(), address, &connection.authorization);
            hostTable_.rememberCookie(connection.url.host(), connection.cookie);
            // Plug-in: with "_MEMALIAS", the alias store learns connection.url.
        }
        // Plug-in: a new page scanner reporting to the Engine's page-scan events.
        connection.cacheCopy = newCacheCopy(connection);
        return;
    }
    case SocketEvent::Writable:
        if (connection.state == ConnectionState::ProxyConnecting)
        {
            connection.state = ConnectionState::ProxyHeader;
            sendOutgoing(connection);
        }
        else if (connection.state == ConnectionState::DirectConnecting)
        {
            sendOutgoing(connection);
            beginRelay(connection);
        }
        else
        {
            // A request that the platform took only in part goes on.
            sendOutgoing(connection);
        }
        return;
    case SocketEvent::Closed:
        storeForCache(connection, true);
        connection.origin.reset();
        --busyOutgoing_;
        if (connection.state != ConnectionState::Relaying)
        {
            // The origin closed before a usable header: relay what came, if anything.
            beginRelay(connection);
        }
        relay(connection);
        if (connection.state == ConnectionState::Done)
        {
            complete(connection);
        }
        pumpPass();
        return;
    default:
        return;
    }
}

void Engine::onSocketData(AsyncSocket& socket, const char* bytes, int length)
{
    BrowserConnection* connection = findByOrigin(&socket);
    if (connection != nullptr && length > 0)
    {
        onOriginData(*connection, bytes, length);
    }
}

void Engine::onOriginData(BrowserConnection& connection, const char* bytes, int length)
{
    statistics_.received += static_cast<uint32_t>(length);
    // Plug-in: the page scanner is fed here.
    if (connection.cacheCopy != nullptr)
    {
        connection.cacheCopy->append(bytes, length);
    }
    if (connection.state == ConnectionState::Relaying && connection.response.empty() && connection.writable &&
        listener_)
    {
        // Nothing is waiting: send straight from the bytes received and keep only what the
        // browser did not take (one copy less per chunk on a fast road).
        const int64_t accepted = std::max<int64_t>(listener_->send(connection.socket, bytes, length), 0);
        statistics_.relayed += static_cast<uint32_t>(accepted);
        connection.sent += accepted;
        if (accepted < length)
        {
            connection.writable = false;
            connection.response.append(bytes + accepted, length - accepted);
        }
        return;
    }
    connection.response.append(bytes, length);
    if (connection.state == ConnectionState::ProxyHeader)
    {
        const size_t room = MaxReplyHeader - std::min(MaxReplyHeader, connection.replyHeader.size());
        connection.replyHeader.append(bytes, std::min(room, static_cast<size_t>(length)));
        const bool ended = RequestRules::replyHeaderEnd(connection.replyHeader) >= 0;
        if (!ended && connection.replyHeader.size() < MaxReplyHeader)
        {
            return;
        }
        if (ended && RequestRules::replyStatus(connection.replyHeader) == 400)
        {
            answer(connection, RequestRules::SiteNotFoundReply);
            return;
        }
        std::string().swap(connection.replyHeader);
        // Plug-in: with "_MEMALIAS", the alias store learns connection.url.
        beginRelay(connection);
        relay(connection);
        return;
    }
    if (connection.state == ConnectionState::Relaying)
    {
        relay(connection);
    }
}

} // namespace tarvello
