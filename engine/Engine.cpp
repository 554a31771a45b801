#include "engine/Engine.h"

#include "browser/BrowserChoice.h"
#include "browser/BrowserSet.h"
#include "cache/DiskCache.h"
#include "cache/DontsList.h"
#include "cache/RecordFile.h"
#include "engine/AliasStore.h"
#include "engine/DocumentsFolder.h"
#include "engine/EngineHost.h"
#include "engine/LookAhead.h"
#include "engine/LookAheadHost.h"
#include "engine/RequestRules.h"
#include "engine/SaveSchedule.h"
#include "engine/StorePageHost.h"
#include "engine/Tunnel.h"
#include "engine/UserGate.h"
#include "foundation/SettingsStore.h"
#include "pages/ControlPages.h"
#include "platform/EventLoop.h"
#include "prefetch/EmailStore.h"
#include "prefetch/HeaderValue.h"
#include "prefetch/Prefetcher.h"
#include "prefetch/RecentNames.h"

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
// A browser that reads slower than its origin sends makes the origin wait: reading from it pauses
// while this much is waiting for the browser, and resumes once it has fallen below the second.
constexpr int64_t RelayPauseAbove = 2 * 1024 * 1024;
constexpr int64_t RelayResumeBelow = 512 * 1024;
// The largest reply kept in the page cache: pages and their images are far smaller; a bigger
// download is relayed but not copied to disk.
constexpr int64_t MaxCachedReply = 64 * 1024 * 1024;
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

// Types of the documents the control pages ship with, beyond the classic ones above.
constexpr std::array<std::pair<const char*, const char*>, 5> ExtraMimeDefaults = {{
    {"css", "text/css"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"js", "text/javascript"},
}};

// Browser connections open at once; newcomers wait in the kernel's queue.
constexpr int MaxBrowserConnections = 64;
// When every slot is taken, a connection whose request header is still unfinished this long
// after it was accepted gives way to the ones waiting.
constexpr uint32_t GiveWayMs = 2000;
constexpr std::string_view TimeoutReply = "HTTP/1.0 408 Request Time-out\r\nContent-type: text/html\r\n\r\n"
                                          "<HTML><BODY><H1>Tarvello -- Tiempo de espera agotado</H1></BODY></HTML>";

// After a browser connects, the running look-ahead fetches wait at most this long for its
// request: a fetch of the very address it asks for is handed over instead of started again.
constexpr uint32_t TakeOverWaitMs = 200;

// Bytes of a cached page read at once while it is scanned for links.
constexpr size_t ScanChunk = 65536;

// The e-mail book and the shortcuts are saved this long after they change, the counters at most
// this often; a killed process loses no more than that.
constexpr uint32_t StoreSaveDelayMs = 2000;
constexpr uint32_t CounterSaveDelayMs = 60000;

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

// A reply fetched ahead that the browser could get later from the cache: not one that sets a
// cookie or that the site asked not to keep (the same rule as for the browser's own replies).
bool mayKeepAhead(const ByteBuffer& reply)
{
    if (reply.data() == nullptr)
    {
        return false;
    }
    const std::string_view bytes(reply.data(), static_cast<size_t>(reply.length()));
    const int64_t end = RequestRules::replyHeaderEnd(bytes.substr(0, std::min<size_t>(bytes.size(), 65536)));
    if (end < 0)
    {
        return false;
    }
    const std::string_view header = bytes.substr(0, static_cast<size_t>(end));
    if (headerValue(header, "Set-Cookie").has_value())
    {
        return false;
    }
    const std::optional<std::string> control = headerValue(header, "Cache-Control");
    return !control || !RequestRules::containsFolded(*control, "no-store");
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::string headerOf(const BrowserConnection& connection)
{
    const size_t length =
        connection.headerLength > 0 ? static_cast<size_t>(connection.headerLength) : connection.request.size();
    return connection.request.substr(0, length);
}

} // namespace

// The Engine as its look-ahead sees it.
class Engine::LookAheadSide : public LookAheadHost
{
public:
    explicit LookAheadSide(Engine& engine) : engine_(engine) {}

    void logLine(const std::string& text) override { engine_.logLine(text); }
    void reportActivity() override { engine_.reportActivity(); }
    void addNetworkBytes(int64_t count) override
    {
        engine_.statistics_.received += static_cast<uint64_t>(count);
        engine_.statistics_.aheadReceived += static_cast<uint64_t>(count);
    }
    int busyOutgoing() const override { return engine_.busyOutgoing_; }
    int maxOutgoing() const override { return engine_.maxOutgoing_; }
    SettingsStore& settings() override { return *engine_.settings_; }
    std::string userAgent() const override { return engine_.userAgent_; }
    bool cacheHolds(const Url& url) override
    {
        std::string path;
        return engine_.cache_ != nullptr && engine_.cache_->lookup(url, path);
    }
    void storeAhead(const Url& url, const ByteBuffer& reply, bool secondary) override
    {
        if (engine_.cache_ != nullptr && mayKeepAhead(reply))
        {
            (void)engine_.cache_->store(url, reply, true, secondary);
        }
    }
    bool dontListHolds(const std::string& address) override
    {
        return engine_.donts_ != nullptr && engine_.donts_->getValue(address) >= 0;
    }
    void addToDontList(const std::string& address) override
    {
        if (engine_.donts_ != nullptr)
        {
            (void)engine_.donts_->putValue(address, 0);
        }
    }

private:
    Engine& engine_;
};

// The Engine as its control pages see it: the stores through StorePageHost, the rest here.
class Engine::PageSide : public StorePageHost
{
public:
    explicit PageSide(Engine& engine) : engine_(engine)
    {
        Stores stores;
        stores.aliases = engine.aliases_.get();
        stores.emails = engine.emails_.get();
        stores.cache = engine.cache_.get();
        if (engine.lookAhead_ != nullptr)
        {
            stores.extensionRules = &engine.lookAhead_->extensionRules();
            stores.recentNames = &engine.lookAhead_->recentNames();
        }
        setStores(stores);
    }

    SettingsStore& settings() override { return *engine_.settings_; }
    void sendReplyAndComplete(int64_t handle, std::string_view reply) override
    {
        if (BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle)))
        {
            engine_.answer(*connection, reply);
        }
    }
    void sendFileWithHeader(int64_t handle, std::string_view header, const std::string& path, int64_t size,
                            bool deleteAfter) override
    {
        BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle));
        if (connection == nullptr)
        {
            return;
        }
        connection->filePath = path;
        connection->total = size;
        connection->sent = 0;
        connection->deleteFileAfter = deleteAfter;
        connection->state = ConnectionState::SendingFile;
        if (engine_.listener_)
        {
            (void)engine_.listener_->send(connection->socket, header.data(), static_cast<int64_t>(header.size()));
        }
    }
    int maxOutgoing() override { return engine_.maxOutgoing_; }
    void setMaxOutgoing(int value) override { engine_.maxOutgoing_ = value; }
    int queueLimit() override { return engine_.queueLimit_; }
    void setQueueLimit(int value) override
    {
        engine_.queueLimit_ = value;
        if (engine_.lookAhead_ != nullptr)
        {
            engine_.lookAhead_->prefetcher().setMaxQueue(value);
        }
    }
    int powerPercent() override
    {
        return engine_.lookAhead_ != nullptr ? engine_.lookAhead_->prefetcher().rules().powerPercent() : 0;
    }
    void setPowerPercent(int value) override
    {
        if (engine_.lookAhead_ != nullptr)
        {
            engine_.lookAhead_->prefetcher().rules().setPowerPercent(value);
        }
    }
    void setShown(bool shown) override
    {
        if (engine_.host_ != nullptr)
        {
            engine_.host_->setShown(shown);
        }
    }
    bool hasWindow() override { return engine_.host_ == nullptr || engine_.host_->hasWindow(); }
    void stopLookAhead() override { engine_.stopLookAhead(); }
    void resetStatistics() override { engine_.resetStatistics(); }
    TrafficFigures trafficFigures() override
    {
        const Statistics& counters = engine_.statistics_;
        TrafficFigures out;
        out.aheadVolume = static_cast<int>(counters.share());
        out.aheadUrls = static_cast<int>(counters.aheadUrlShare());
        out.proxyVolume = static_cast<int>(counters.proxyVolume());
        out.timeGained = static_cast<int>(counters.timeGained());
        out.browserBytes = counters.relayed + counters.fromCache;
        out.aheadBytes = counters.fromCache;
        out.unseenBytes = counters.unseenAheadBytes();
        out.aheadPages = counters.urlsFromCache;
        out.secondsSaved = counters.secondsSaved();
        out.tunnels = counters.tunnels;
        out.tunnelBytes = counters.tunnelBytes;
        return out;
    }

private:
    Engine& engine_;
};

Engine::Engine(EngineHost* host, const std::string& settingsPath, int port, SetBrowserDialogFactory* dialogs)
    : host_(host), port_(port), settings_(std::make_unique<SettingsStore>()), dialogs_(dialogs)
{
    appDir_ = std::filesystem::path(settingsPath).parent_path();
    if (dialogs_ != nullptr)
    {
        browserSet_ = std::make_unique<BrowserSet>();
        browserCatalogue_ = std::make_unique<BrowserSetCatalogue>(*browserSet_);
    }

    // A fresh application directory gets the documents of the control pages.
    if (ensureDocuments(appDir_, shippedDocumentsDirectory()) < 0)
    {
        logLine("***Cannot copy the documents to " + (appDir_ / "DOC").string());
    }

    (void)settings_->openOrCreate(settingsPath);
    loadSettingsWithDefaults();

    listener_ = std::make_unique<AsyncSocket>(this, std::string(), static_cast<uint32_t>(std::max(port, 0)),
                                              MaxBrowserConnections);

    aliases_ = std::make_unique<AliasStore>(appDir_.string());
    emails_ = std::make_unique<EmailStore>(appDir_.string());

    // The caches never outlive a run: whatever a previous run left is removed first.
    const std::string cacheDirectory = (appDir_ / "CACHE").string();
    const std::string partialDirectory = (appDir_ / "TEMP").string();
    (void)DiskCache::removeTree(cacheDirectory);
    cache_ = std::make_unique<DiskCache>(cacheDirectory);
    (void)DiskCache::removeTree(partialDirectory);
    partialCache_ = std::make_unique<DiskCache>(partialDirectory);

    // The look-ahead with its rule objects, which add their default sections to the settings.
    lookAheadSide_ = std::make_unique<LookAheadSide>(*this);
    LookAhead::Setup setup;
    setup.host = lookAheadSide_.get();
    setup.settings = settings_.get();
    setup.applicationDirectory = appDir_;
    setup.hostTable = &hostTable_;
    setup.partialCache = partialCache_.get();
    setup.maxQueue = queueLimit_;
    lookAhead_ = std::make_unique<LookAhead>(setup);

    int closedCleanly = 0;
    if (settings_->getBool(Base, "_CLOSEOK", closedCleanly) != 1)
    {
        closedCleanly = 0;
    }
    settings_->setBool(Base, "_CLOSEOK", false);
    settings_->save();
    // Rebuilt empty after a run that did not end through the destructor, or when it grew too large.
    donts_ = std::make_unique<RecordFile>(openDontsList((appDir_ / DontsFileName).string(), closedCleanly != 0));

    pageSide_ = std::make_unique<PageSide>(*this);
    pages_ = std::make_unique<ControlPages>(*pageSide_, ControlPages::makeToken());

    userGate_ = std::make_unique<UserGate>();
    saves_ = std::make_unique<SaveSchedule>();
    saves_->add([this] { return emails_ != nullptr && emails_->isModified(); }, [this] { (void)emails_->save(); },
                StoreSaveDelayMs);
    saves_->add([this] { return aliases_ != nullptr && aliases_->store().isModified(); },
                [this] { (void)aliases_->store().save(); }, StoreSaveDelayMs);
    auto savedCounters = std::make_shared<Statistics>(statistics_);
    saves_->add([this, savedCounters] { return !(statistics_ == *savedCounters); },
                [this, savedCounters]
                {
                    statistics_.save(*settings_);
                    if (settings_->save())
                    {
                        *savedCounters = statistics_;
                    }
                },
                CounterSaveDelayMs);
}

Engine::~Engine()
{
    // Connections go without completing: no log, no statistics; each origin socket goes with its
    // connection (and a reply on its way into the cache is dropped).
    connections_.clear();
    busyOutgoing_ = 0;
    stopLookAhead();
    // The configured browser gets its own proxy settings back.
    browserChoice_.reset();
    browserCatalogue_.reset();
    browserSet_.reset();
    pages_.reset();
    pageSide_.reset();
    // The look-ahead goes before the caches: what its cancelled fetches had received is written to
    // the partial cache as they go. Then its rules file is saved.
    lookAhead_.reset();
    lookAheadSide_.reset();
    cache_.reset();
    partialCache_.reset();
    donts_.reset();
    statistics_.save(*settings_);
    settings_->setBool(Base, "_CLOSEOK", true);
    settings_->save();
    listener_.reset();
    aliases_.reset();
    emails_.reset();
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
    queueLimit_ = readInt("_MAXAHEADS", 300);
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
    TunnelSettings::writeDefaults(*settings_);
    ensureString(Base, "_IDLETIMEOUT", "60");
    idleLimitMs_ = static_cast<uint32_t>(std::clamp(readInt("_IDLETIMEOUT", 60), 1, 86400)) * 1000u;
    // Only this user's connections are served unless every local user is let in.
    ensureFlag("_ANYUSER", false);
    for (const auto& [key, value] : MimeDefaults)
    {
        ensureString("MIME", key, value);
    }
    for (const auto& [key, value] : ExtraMimeDefaults)
    {
        ensureString("MIME", key, value);
    }
    for (const auto& [key, value] : TemplateDefaults)
    {
        ensureString("TEMPLATES", key, value);
    }
    // The browser start-up: first-run browser keys, then the choice dialog or the launch. The
    // listener does not exist yet: the browser's first request is served once the loop runs.
    if (dialogs_ != nullptr)
    {
        browserChoice_ = std::make_unique<BrowserChoice>(*settings_, browserCatalogue_.get(), port_, host_, dialogs_);
        browserChoice_->startup();
    }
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
        host_->showActivity(static_cast<int>(connections_.size()), busyOutgoing_, activeLookAheads(),
                            static_cast<int>(statistics_.timeGained()));
    }
}

bool Engine::quitRequested() const
{
    return quitRequested_ || (browserChoice_ != nullptr && browserChoice_->quitRequested());
}

SetBrowserDialog* Engine::browserDialog() const
{
    return browserChoice_ != nullptr ? browserChoice_->browserDialog() : nullptr;
}

void Engine::chooseBrowser()
{
    if (browserChoice_ != nullptr)
    {
        browserChoice_->chooseBrowser(false);
        settings_->save();
    }
}

int Engine::queueLength() const
{
    return lookAhead_ != nullptr ? lookAhead_->prefetcher().queueLength() : 0;
}

int Engine::activeLookAheads() const
{
    return lookAhead_ != nullptr ? lookAhead_->controller().activeCount() : 0;
}

void Engine::stopLookAhead()
{
    if (lookAhead_ != nullptr)
    {
        // Empties the queue, cancels every fetch and reports the activity.
        lookAhead_->controller().stopLookAhead();
        return;
    }
    reportActivity();
}

void Engine::resetStatistics()
{
    statistics_.reset();
    reportActivity();
}

void Engine::startLookAhead()
{
    if (lookAhead_ != nullptr)
    {
        // The port is known once the loop has started the listener.
        lookAhead_->setOwnAddress("127.0.0.1", listeningPort());
        lookAhead_->controller().startLookAhead();
    }
}

void Engine::cancelAllLookAhead()
{
    cancelDue_ = false;
    if (lookAhead_ != nullptr)
    {
        lookAhead_->controller().cancelAllLookAhead();
    }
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
    if (connection->tunnel != nullptr)
    {
        // The tunnel may end (completing the connection) inside either call.
        if (event == SocketEvent::Closed)
        {
            connection->tunnel->onBrowserClosed();
        }
        else if (event == SocketEvent::Writable)
        {
            connection->tunnel->onBrowserWritable();
        }
        return;
    }
    if (event == SocketEvent::Closed)
    {
        if (cancelDue_)
        {
            cancelAllLookAhead();
        }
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
            markDoneWhenFileSent(*connection);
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
    connections_.back()->acceptedMs = connections_.back()->lastHeardMs = platform::tickCount();
    if (userGate_ != nullptr && !readFlag("_ANYUSER"))
    {
        if (const std::optional<std::string> refusal = userGate_->refusal(handle))
        {
            // Nothing of its request is read: it waits for the client to close after the page.
            logLine(*refusal + ", socket " + std::to_string(handle));
            connections_.back()->ignored = connections_.back()->refused = true;
            const std::string& reply = UserGate::refusalReply();
            (void)listener_->send(handle, reply.data(), static_cast<int64_t>(reply.size()));
            return;
        }
    }
    idleSinceMs_ = 0;
    // The browser always comes before the look-ahead: the running fetches go as soon as the
    // request is known (or TakeOverWaitMs after the connection at the latest), once a fetch of
    // the very address asked for has been handed over to it.
    if (activeLookAheads() > 0 && !cancelDue_)
    {
        cancelDue_ = true;
        cancelDueMs_ = platform::tickCount() + TakeOverWaitMs;
    }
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
    connection.lastHeardMs = platform::tickCount();
    if (connection.tunnel != nullptr)
    {
        connection.tunnel->onBrowserData(bytes, length);
        return;
    }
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

bool Engine::isOwnAddress(const std::string& host, int port) const
{
    return port == listeningPort() && Tunnel::isLoopbackHost(host);
}

void Engine::openTunnel(BrowserConnection& connection, const std::string& target)
{
    cancelAllLookAhead();
    const TunnelSettings tunnelSettings = TunnelSettings::read(*settings_);
    Tunnel::Endpoint endpoint;
    const Tunnel::Verdict verdict =
        Tunnel::check(target, tunnelSettings.tunnelPorts, static_cast<uint32_t>(listeningPort()), endpoint);
    if (verdict == Tunnel::Verdict::BadTarget)
    {
        answer(connection, RequestRules::BadRequestReply);
        return;
    }
    if (verdict != Tunnel::Verdict::Allowed)
    {
        answer(connection, Tunnel::refusalPage(verdict, tunnelSettings.tunnelPorts));
        return;
    }
    // Tunnels have counters of their own: the look-ahead can never serve them.
    ++statistics_.tunnels;
    connection.url.assign("https://" + endpoint.text() + "/");
    logLine("Tunnel to " + endpoint.text() + ", socket " + std::to_string(connection.socket));
    const std::string early =
        connection.request.substr(std::min(connection.request.size(), static_cast<size_t>(connection.headerLength)));
    std::string().swap(connection.request);
    connection.tunnel =
        std::make_unique<Tunnel>(*this, *listener_, connection.socket, endpoint, tunnelSettings, hostTable_);
    if (connection.tunnel->start(early) == 0)
    {
        connection.tunnel.reset();
        answer(connection, RequestRules::SiteNotFoundReply);
    }
}

void Engine::onTunnelRelayed(Tunnel& /*tunnel*/, int64_t bytes)
{
    statistics_.tunnelBytes += static_cast<uint64_t>(bytes);
}

void Engine::onTunnelReceived(Tunnel& /*tunnel*/, int64_t /*bytes*/) {}

void Engine::onTunnelActivity(Tunnel& /*tunnel*/)
{
    // Bytes through a tunnel are the browser at work.
    idleSinceMs_ = 0;
    cancelAllLookAhead();
}

void Engine::onTunnelDone(Tunnel& tunnel)
{
    for (const auto& connection : connections_)
    {
        if (connection->tunnel.get() == &tunnel)
        {
            complete(*connection);
            return;
        }
    }
}

void Engine::dispatch(BrowserConnection& connection)
{
    std::string tunnelTarget;
    if (Tunnel::parseConnect(connection.request, tunnelTarget))
    {
        openTunnel(connection, tunnelTarget);
        return;
    }
    connection.isPost = RequestRules::startsWithFolded(connection.request, "POST");
    const std::string header = headerOf(connection);
    userAgent_ = headerValue(header, "User-Agent").value_or(std::string());
    connection.authorization = headerValue(header, "Authorization").value_or(std::string());
    connection.ifModifiedSince = headerValue(header, "If-Modified-Since").value_or(std::string());
    connection.cookie = headerValue(header, "Cookie").value_or(std::string());

    RequestRules::Decision decision = RequestRules::classify(connection.request);
    if (decision.route != RequestRules::Route::Proxy && cancelDue_)
    {
        cancelAllLookAhead();
    }
    if (decision.route == RequestRules::Route::Ignore)
    {
        // No reply: the connection stays until the browser closes it, and nothing more it sends
        // is kept.
        connection.ignored = true;
        std::string().swap(connection.request);
        return;
    }
    if (RequestRules::hasUserInfo(connection.request))
    {
        answer(connection, RequestRules::BadRequestReply);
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
        showInMenuFrame(connection, "CONFIG", nullptr);
        return;
    case RequestRules::Route::ControlPage:
    {
        if (pages_ == nullptr)
        {
            answer(connection, RequestRules::NotFoundReply);
            return;
        }
        // The page may complete (destroy) the connection: it reads copies.
        const std::string request = connection.request;
        const std::string path = connection.url.path();
        const std::string ifModifiedSince = connection.ifModifiedSince;
        ControlRequest control;
        control.connection = connection.socket;
        control.request = request;
        control.path = path;
        control.ifModifiedSince = ifModifiedSince;
        control.contentLength = static_cast<int>(std::min<int64_t>(connection.contentLength, INT32_MAX));
        pages_->dispatchControlRequest(control);
        return;
    }
    case RequestRules::Route::Shortcut:
    {
        const std::string& host = connection.url.host();
        static const std::string AllWords = "*";
        if (host == "!")
        {
            showInMenuFrame(connection, "CONFIG", nullptr);
        }
        else if (host == "?" || host == "??")
        {
            showInMenuFrame(connection, "AHEAD", nullptr);
        }
        else
        {
            showInMenuFrame(connection, host == "**" ? "EMAIL" : "ALIAS", &AllWords);
        }
        return;
    }
    case RequestRules::Route::OneWord:
        answerOneWordHost(connection);
        return;
    default:
        break;
    }

    // What the browser sends a host is what a look-ahead there may send (in memory only).
    hostTable_.rememberCookie(connection.url.host(), connection.cookie);
    if (lookAhead_ != nullptr)
    {
        lookAhead_->prefetcher().noteRequest(connection.url);
        lookAhead_->recentNames().noteRequest(
            connection.url, RecentNames::isNavigation(headerValue(header, "Sec-Fetch-Mode").value_or(std::string()),
                                                      headerValue(header, "Accept").value_or(std::string())));
    }
    if (donts_ != nullptr)
    {
        (void)donts_->removeKey(connection.url.text());
    }
    if (lookAhead_ != nullptr && readFlag("_NOADSHOW") && lookAhead_->controller().takeAdImage(connection.url.text()))
    {
        logLine("*** Ignoring image advertisement " + connection.url.text());
        if (pages_ == nullptr)
        {
            answer(connection, RequestRules::NotFoundReply);
            return;
        }
        const std::string ifModifiedSince = connection.ifModifiedSince;
        ControlRequest control;
        control.connection = connection.socket;
        control.ifModifiedSince = ifModifiedSince;
        pages_->serveLocalFile(control, "/blankbut.gif");
        return;
    }
    // A reload asks for a fresh copy: "no-cache" anywhere, or today's "Cache-Control: max-age=0".
    const bool noCache = RequestRules::asksFreshCopy(header);
    if (noCache)
    {
        logLine("***Asked \"no-cache\" for: " + connection.url.text());
    }
    std::string cachedPath;
    // Only a GET is answered from the cache: a stored reply carries a body, which a HEAD reply
    // must not.
    if (readFlag("_USECACHE") && !connection.isPost && !noCache && cache_ != nullptr &&
        RequestRules::equalsFolded(connection.method, "GET") && cache_->lookup(connection.url, cachedPath))
    {
        std::error_code error;
        if (!std::filesystem::is_regular_file(cachedPath, error))
        {
            answer(connection, RequestRules::NotFoundReply);
            return;
        }
        if (cancelDue_)
        {
            cancelAllLookAhead();
        }
        serveFromCache(connection, cachedPath);
        // A stored page goes out at once; waiting for the scheduler would cap cache hits at one
        // per pass.
        sendFilePart(connection);
        if (markDoneWhenFileSent(connection))
        {
            complete(connection);
        }
        return;
    }
    ++statistics_.urlsSent;
    connection.state = ConnectionState::WaitingOrigin;
    fetchForBrowser(connection);
}

void Engine::showInMenuFrame(BrowserConnection& connection, std::string_view page, const std::string* mask)
{
    if (pages_ == nullptr)
    {
        answer(connection, RequestRules::NotFoundReply);
        return;
    }
    ControlRequest control;
    control.connection = connection.socket;
    control.foreignHost = !RequestRules::isControlHost(connection.url.host());
    pages_->showInMenuFrame(control, page, mask);
}

void Engine::answerOneWordHost(BrowserConnection& connection)
{
    const std::string word = connection.url.host();
    int targets = 0;
    std::string first;
    if (aliases_ != nullptr)
    {
        aliases_->beginSearch(word);
        AliasStore::Date date;
        AliasStore::Time time;
        while (targets < 2)
        {
            std::optional<std::string> target = aliases_->nextTarget(date, time);
            if (!target)
            {
                break;
            }
            if (targets++ == 0)
            {
                first = std::move(*target);
            }
        }
    }
    if (targets == 1)
    {
        const std::string page = RequestRules::movedPage(first);
        logLine(page);
        answer(connection, page);
        return;
    }
    const std::string mask = targets == 0 ? "*" + word + "*" : word;
    showInMenuFrame(connection, "ALIAS", &mask);
}

void Engine::learnAlias(const BrowserConnection& connection)
{
    if (aliases_ != nullptr && readFlag("_MEMALIAS"))
    {
        aliases_->learn(connection.url);
    }
}

void Engine::serveFromCache(BrowserConnection& connection, const std::string& path)
{
    logLine("Serving " + connection.url.text() + " from cache (" + path + ")");
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    connection.total = error ? 0 : static_cast<int64_t>(size);
    connection.sent = 0;
    connection.filePath = path;
    connection.deleteFileAfter = false;
    connection.state = ConnectionState::SendingFile;

    // The stored page feeds the look-ahead as if it had just arrived.
    if (lookAhead_ != nullptr)
    {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> buffer(ScanChunk);
        cachedPageUrl_ = connection.url;
        HtmlScanner scanner(this);
        while (file && scanner.state() != HtmlScanner::Stopped)
        {
            file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = file.gcount();
            if (got <= 0)
            {
                break;
            }
            scanner.feed(buffer.data(), static_cast<size_t>(got));
        }
        cachedPageUrl_ = Url();
    }

    // The first serving of a page fetched ahead is what the look-ahead gained.
    if (!DiskCache::isViewedFile(path))
    {
        ++statistics_.urlsFromCache;
        statistics_.fromCache += static_cast<uint32_t>(connection.total);
        connection.startUs = platform::tickMicros();
        connection.fromCache = true;
        std::string viewed = cache_->markViewed(connection.url);
        if (!viewed.empty())
        {
            connection.filePath = std::move(viewed);
        }
    }
}

BrowserConnection* Engine::findByScanner(const HtmlScanner& scanner)
{
    for (const auto& connection : connections_)
    {
        if (connection->scanner.get() == &scanner)
        {
            return connection.get();
        }
    }
    return nullptr;
}

void Engine::startScanner(BrowserConnection& connection)
{
    connection.scanner = std::make_unique<HtmlScanner>(this);
}

int Engine::onHeader(HtmlScanner& scanner, int status)
{
    if (!isSuccess(status))
    {
        // Error replies are never cached.
        if (BrowserConnection* connection = findByScanner(scanner))
        {
            connection->cacheCopy.reset();
        }
    }
    return 1;
}

void Engine::onStop(HtmlScanner& /*scanner*/) {}

void Engine::onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context)
{
    BrowserConnection* connection = findByScanner(scanner);
    if (connection == nullptr)
    {
        if (lookAhead_ != nullptr)
        {
            lookAhead_->controller().onPageLink(cachedPageUrl_, link, context);
        }
        return;
    }
    bool isMailto = false;
    const std::vector<std::string> addresses = EmailStore::mailtoAddresses(link, isMailto);
    if (isMailto && emails_ != nullptr && readFlag("_MEMEMAIL"))
    {
        for (const std::string& address : addresses)
        {
            (void)emails_->addAddress(address, connection->url.text(), connection->title);
        }
        if (lookAhead_ != nullptr)
        {
            lookAhead_->controller().noteLastLink(link);
        }
        return;
    }
    if (lookAhead_ != nullptr)
    {
        lookAhead_->controller().onPageLink(connection->url, link, context);
    }
}

void Engine::onTitle(HtmlScanner& scanner, const std::string& title)
{
    if (BrowserConnection* connection = findByScanner(scanner))
    {
        connection->title = title;
    }
}

void Engine::onInline(HtmlScanner& scanner, const std::string& resource)
{
    if (lookAhead_ == nullptr)
    {
        return;
    }
    const BrowserConnection* connection = findByScanner(scanner);
    lookAhead_->controller().onPageInline(connection != nullptr ? connection->url : cachedPageUrl_, resource);
}

void Engine::followUp(BrowserConnection& connection)
{
    // A follow-up is framed and checked like a first request: a line break smuggled into its
    // request line, or an address with a user before the host, must not reach the origin, and an
    // announced body is waited for.
    const RequestRules::Frame frame = RequestRules::frame(connection.request);
    if (frame.status == RequestRules::Framing::NeedMore)
    {
        return;
    }
    if (frame.status == RequestRules::Framing::BadRequest || RequestRules::hasUserInfo(connection.request))
    {
        answer(connection, RequestRules::BadRequestReply);
        return;
    }
    // The origin socket serves one server: a follow-up for another address is refused rather than
    // sent to the wrong one.
    {
        const RequestRules::Decision next = RequestRules::classify(connection.request);
        if (next.route != RequestRules::Route::Ignore &&
            (next.route != RequestRules::Route::Proxy || next.url.host() != connection.url.host() ||
             next.url.port() != connection.url.port() || next.url.scheme() != connection.url.scheme()))
        {
            answer(connection, RequestRules::BadRequestReply);
            return;
        }
    }
    // The previous reply is kept only when it shows itself whole: its origin has not closed.
    storeForCache(connection, false);
    if (connection.scanner != nullptr)
    {
        startScanner(connection);
    }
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
    if (connection.origin != nullptr && connection.response.size() < RelayResumeBelow &&
        connection.origin->isReadingPaused(connection.origin->handle()))
    {
        connection.origin->setReadingPaused(connection.origin->handle(), false);
    }
    if (connection.response.empty() && connection.origin == nullptr)
    {
        connection.state = ConnectionState::Done;
    }
}

void Engine::holdOriginWhileBehind(BrowserConnection& connection)
{
    if (connection.state == ConnectionState::Relaying && connection.origin != nullptr &&
        connection.response.size() > RelayPauseAbove &&
        !connection.origin->isReadingPaused(connection.origin->handle()))
    {
        connection.origin->setReadingPaused(connection.origin->handle(), true);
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

bool Engine::markDoneWhenFileSent(BrowserConnection& connection)
{
    if (connection.state == ConnectionState::SendingFile && connection.sent == connection.total && connection.writable)
    {
        connection.state = ConnectionState::Done;
    }
    return connection.state == ConnectionState::Done;
}

std::unique_ptr<CacheWriter> Engine::newCacheCopy(const BrowserConnection& connection) const
{
    // Only replies to GET may be stored.
    if (cache_ == nullptr || !readFlag("_MEMCACHE") || !RequestRules::equalsFolded(connection.method, "GET"))
    {
        return nullptr;
    }
    return cache_->beginStore(connection.url, false, false);
}

void Engine::storeForCache(BrowserConnection& connection, bool complete)
{
    // Whatever is not committed here is dropped with the writer (its file removed).
    std::unique_ptr<CacheWriter> copy = std::move(connection.cacheCopy);
    if (copy == nullptr || !readFlag("_MEMCACHE") || copy->size() == 0 || !copy->headerComplete())
    {
        return;
    }
    const std::string_view header = copy->header();
    if (!isSuccess(RequestRules::replyStatus(header)) || !copy->mayBeStored())
    {
        return;
    }
    // A reply that announced its length is kept only when exactly that much came, even when the
    // origin closed (a reset connection closes too; a longer body is not the reply announced).
    const std::optional<std::string> announced = headerValue(header, "Content-Length");
    bool whole = complete && !announced;
    if (announced)
    {
        const std::string_view digits = std::string_view(*announced).substr(0, announced->find_first_of(" \t"));
        const bool numeric = !digits.empty() && digits.size() <= 18 &&
                             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        whole = numeric && copy->size() - static_cast<int64_t>(header.size()) == std::stoll(std::string(digits));
    }
    if (whole)
    {
        (void)copy->commit();
    }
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
    // The token of the control pages never reaches the log.
    const std::string shown = RequestRules::isControlHost(owned->url.host())
                                  ? ControlPages::withoutToken(owned->url.text())
                                  : owned->url.text();
    if (!owned->refused)
    {
        logLine("Completed " + shown + ", socket " + std::to_string(owned->socket));
    }
    const uint64_t now = platform::tickMicros();
    if (owned->fromCache)
    {
        statistics_.cacheUs += now - owned->startUs;
    }
    if (owned->fromNet)
    {
        statistics_.networkUs += now - owned->startUs;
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
    if (saves_ != nullptr)
    {
        saves_->poll(now);
    }
    if (cancelDue_ && static_cast<int32_t>(now - cancelDueMs_) >= 0)
    {
        cancelAllLookAhead();
    }
    dropIdleConnections(now);
    pumpPass();
    // An open tunnel that has been quiet for a while does not hold the look-ahead back: browsers
    // keep HTTPS connections open for minutes.
    const bool browserActive =
        std::any_of(connections_.begin(), connections_.end(),
                    [now](const auto& connection)
                    { return connection->tunnel == nullptr || connection->tunnel->blocksLookAhead(now); });
    if (browserActive)
    {
        idleSinceMs_ = now;
        return;
    }
    if (busyOutgoing_ != 0 && connections_.empty())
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

void Engine::dropIdleConnections(uint32_t now)
{
    const bool full = listener_ != nullptr && listener_->acceptedCount() >= MaxBrowserConnections;
    for (size_t i = 0; i < connections_.size();)
    {
        BrowserConnection& connection = *connections_[i];
        const uint32_t age = now - connection.acceptedMs;
        const uint32_t silent = now - connection.lastHeardMs;
        bool drop = false;
        if (connection.tunnel == nullptr && connection.state == ConnectionState::ReadingRequest)
        {
            // Silent, or a header that does not come to an end (a byte now and then).
            drop = silent > idleLimitMs_ || age > idleLimitMs_ || (full && age >= GiveWayMs);
        }
        else if (connection.tunnel == nullptr && connection.state == ConnectionState::ReadingBody)
        {
            // A large body may take long; only a stalled one is given up.
            drop = silent > idleLimitMs_;
        }
        if (!drop)
        {
            ++i;
            continue;
        }
        // complete takes the connection out of the list: the same index names the next one. A
        // request that could not be read gets no reply, as when it arrived.
        if (connection.ignored)
        {
            complete(connection);
        }
        else
        {
            answer(connection, TimeoutReply);
        }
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
            markDoneWhenFileSent(connection);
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
    // A look-ahead fetch receiving exactly this address hands its socket and what it has
    // received to the browser, instead of a new connection (the other fetches are cancelled).
    if (lookAhead_ != nullptr)
    {
        std::optional<LookAheadFetch::TakeOver> taken = lookAhead_->controller().takeOver(connection.url.text(), this);
        if (taken && taken->socket != nullptr)
        {
            ++busyOutgoing_;
            connection.origin = std::move(taken->socket);
            learnAlias(connection);
            startScanner(connection);
            connection.cacheCopy = newCacheCopy(connection);
            beginRelay(connection);
            std::string().swap(connection.outgoing);
            idleSinceMs_ = 0;
            reportActivity();
            if (!taken->received.empty())
            {
                onOriginData(connection, taken->received.data(), static_cast<int>(taken->received.size()), false);
            }
            return;
        }
    }
    connection.startUs = platform::tickMicros();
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
        if (isOwnAddress(address, proxyPort))
        {
            // An upstream proxy that is this proxy would pass the request round for ever.
            answer(connection, RequestRules::SiteNotFoundReply);
            return;
        }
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
            if (isOwnAddress(address, readInt("_PROXYPORT", 80)))
            {
                // A name that led back to this proxy.
                answer(connection, RequestRules::SiteNotFoundReply);
                return;
            }
            const char* proxyName = settings_->getString(Base, "_PROXYNAME");
            const std::string empty;
            hostTable_.remember(proxyName ? proxyName : "", address, &empty);
        }
        else
        {
            hostTable_.remember(connection.url.host(), address, &connection.authorization);
            learnAlias(connection);
        }
        startScanner(connection);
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
        onOriginData(*connection, bytes, length, true);
    }
}

void Engine::onOriginData(BrowserConnection& connection, const char* bytes, int length, bool fromNetwork)
{
    if (fromNetwork)
    {
        statistics_.received += static_cast<uint32_t>(length);
    }
    if (connection.scanner != nullptr)
    {
        connection.scanner->feed(bytes, static_cast<size_t>(length));
    }
    if (connection.cacheCopy != nullptr &&
        (connection.cacheCopy->append(bytes, length) == 0 || connection.cacheCopy->size() > MaxCachedReply))
    {
        // The writer failed (disk full...), or the reply is a download far larger than any page:
        // it is not kept, so that one big transfer neither fills the disk nor costs a second copy.
        connection.cacheCopy.reset();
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
            holdOriginWhileBehind(connection);
        }
        return;
    }
    connection.response.append(bytes, length);
    holdOriginWhileBehind(connection);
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
        learnAlias(connection);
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
