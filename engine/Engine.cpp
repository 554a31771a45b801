#include "engine/Engine.h"

#include "browser/BrowserChoice.h"
#include "browser/BrowserSet.h"
#include "cache/DiskCache.h"
#include "cache/DontsList.h"
#include "cache/PageFile.h"
#include "cache/RecordFile.h"
#include "cache/StoredReply.h"
#include "engine/AliasStore.h"
#include "engine/BrowserFetch.h"
#include "engine/DocumentsFolder.h"
#include "engine/EngineHost.h"
#include "engine/InterceptPolicy.h"
#include "engine/InterceptedConnection.h"
#include "engine/KeepAlive.h"
#include "engine/KeptPages.h"
#include "engine/LookAhead.h"
#include "engine/LookAheadHost.h"
#include "engine/OfflinePage.h"
#include "engine/RequestRules.h"
#include "engine/SaveSchedule.h"
#include "engine/StorePageHost.h"
#include "engine/Tunnel.h"
#include "engine/UserGate.h"
#include "foundation/AsciiFold.h"
#include "foundation/ByteBuffer.h"
#include "foundation/ByteRange.h"
#include "foundation/CacheControl.h"
#include "foundation/CacheUse.h"
#include "foundation/HttpFreshness.h"
#include "foundation/HttpReplyReader.h"
#include "foundation/SettingsStore.h"
#include "pages/ControlPages.h"
#include "pages/FormQuery.h"
#include "platform/DescriptorLimit.h"
#include "platform/EventLoop.h"
#include "platform/WallClock.h"
#include "prefetch/EmailStore.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/LookAheadBudget.h"
#include "prefetch/MailDate.h"
#include "prefetch/Prefetcher.h"
#include "prefetch/RecentNames.h"
#include "prefetch/ScanRecord.h"
#include "tls/Authority.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";
// The scheduler runs at most this often.
constexpr uint32_t SchedulerPeriodMs = 50;
// A reply still streaming to the browser this long after its request (a download, a media
// stream) no longer holds the look-ahead back.
constexpr uint32_t LongReplyMs = 3000;
// A connection kept open after a reply waits at most this long for the next request (less when
// "_IDLETIMEOUT" is shorter); browsers open a new one when it has gone.
constexpr uint32_t KeptIdleMs = 15000;
// Bytes of a next request held while the current one is served; the browser is not read beyond.
constexpr size_t NextRequestLimit = 64 * 1024;
// Bytes offered to the browser socket in one send: everything pending up to this, so that each
// system call moves as much as the socket takes.
constexpr int64_t RelayChunk = 4 * 1024 * 1024;
// A browser that reads slower than its origin sends makes the origin wait: reading from it pauses
// while this much is waiting for the browser, and resumes once it has fallen below the second.
constexpr int64_t RelayPauseAbove = 2 * 1024 * 1024;
constexpr int64_t RelayResumeBelow = 512 * 1024;
// Files are read and sent in chunks of this size from one shared buffer.
constexpr int64_t FileChunk = 32000;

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

// Browser connections open at once (fewer when descriptors are short); newcomers wait in the
// kernel's queue.
constexpr int MaxBrowserConnections = 64;
constexpr int MinBrowserConnections = 4;
// Descriptors of the proxy's own beside its browser connections (kept origin connections, the
// look-ahead's, the stores, the loop), and those one browser connection may hold.
constexpr uint64_t ReservedDescriptors = 64;
constexpr uint64_t DescriptorsPerBrowser = 6;
// When every slot is taken, a connection whose request header is still unfinished this long
// after it was accepted gives way to the ones waiting.
constexpr uint32_t GiveWayMs = 2000;
// Another local user's connection that sends no request is closed this long after its refusal.
constexpr uint32_t RefusedLingerMs = 1000;
constexpr std::string_view TimeoutReply = "HTTP/1.0 408 Request Time-out\r\nContent-type: text/html\r\n\r\n"
                                          "<HTML><BODY><H1>Tarvello -- Tiempo de espera agotado</H1></BODY></HTML>";

// After a browser connects, the running look-ahead fetches wait at most this long for its
// request: a fetch of the very address it asks for is handed over instead of started again.
constexpr uint32_t TakeOverWaitMs = 200;

// Bytes of a cached page read at once while it is scanned for links.
constexpr size_t ScanChunk = 65536;

// The e-mail book and the shortcuts are saved this long after they change, the counters and the
// look-ahead's learning at most this often; a killed process loses no more than that.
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

// The search sites of today, pieces of their host names: their result pages are addresses with a
// query, which only these may fetch ahead. A file's own section is kept as it is.
constexpr std::array<const char*, 9> SearchSites = {"duckduckgo", "google", "bing",  "wikipedia",   "startpage",
                                                    "ecosia",     "qwant",  "yahoo", "search.brave"};

// The local date as DailyFigures names days (YYYYMMDD).
int today()
{
    const LocalDateTime now = systemLocalTime();
    return now.year * 10000 + now.month * 100 + now.day;
}

constexpr std::string_view GatewayTimeoutReply =
    "HTTP/1.0 504 Gateway Timeout\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- No guardado"
    "</H1></BODY></HTML>";

// What the caching rules read of a kept reply (valid while stored lives).
CacheUse::Stored keptFacts(const StoredReply& stored, const std::string& path)
{
    CacheUse::Stored facts;
    facts.reply = &stored.head();
    facts.requestTime = stored.requestTime();
    facts.responseTime = stored.responseTime();
    facts.anticipated = !DiskCache::isViewedFile(path);
    facts.varyValue = [&stored](std::string_view name) { return stored.varyValue(name); };
    facts.sameCredentials = [&stored](const HttpHead& request) { return stored.sameCredentials(request); };
    return facts;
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
    void storeAhead(const Url& url, const ByteBuffer& page, bool secondary) override
    {
        if (engine_.cache_ != nullptr)
        {
            (void)engine_.cache_->store(url, page, true, secondary);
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
    bool saveSettings() override
    {
        // "_CACHEMB" as the configuration page leaves it, when it does, not read at every pass.
        if (engine_.cache_ != nullptr && engine_.cache_->limit() != engine_.cacheLimitBytes())
        {
            engine_.cache_->setLimit(engine_.cacheLimitBytes());
        }
        return engine_.saveStore(*engine_.settings_);
    }
    std::string unsavedFiles() override { return engine_.saveFaults_.describe(); }
    void sendReplyAndComplete(int64_t handle, std::string_view reply) override
    {
        if (BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle)))
        {
            engine_.answer(*connection, reply);
        }
    }
    void sendFileWithHeader(int64_t handle, std::string_view header, const std::string& path, int64_t size) override
    {
        BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle));
        if (connection == nullptr)
        {
            return;
        }
        connection->filePath = path;
        connection->file.reset();
        connection->total = size;
        connection->sent = 0;
        connection->state = ConnectionState::SendingFile;
        if (engine_.listener_)
        {
            (void)engine_.listener_->send(connection->socket, header.data(), static_cast<int64_t>(header.size()));
        }
    }
    void sendPage(int64_t handle, std::string reply) override
    {
        // Sent as a file's head with no file behind it: the pump and Writable events take it out.
        BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle));
        if (connection == nullptr)
        {
            return;
        }
        connection->filePath.clear();
        connection->file.reset();
        connection->fileBodyAt = 0;
        connection->total = static_cast<int64_t>(reply.size());
        connection->fileHead = std::move(reply);
        connection->sent = 0;
        connection->state = ConnectionState::SendingFile;
        engine_.sendFilePart(*connection);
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
    std::optional<std::string> authorityCertificate(std::string& fingerprint) override
    {
        if (!engine_.readFlag("_HTTPSCACHE") || engine_.interceptContext() == nullptr)
        {
            return std::nullopt;
        }
        const tls::Authority& authority = *engine_.intercept_->authority();
        fingerprint = authority.fingerprint();
        return authority.certificatePem();
    }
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
        out.fetchedAheadBytes = counters.aheadReceived;
        if (engine_.lookAhead_ != nullptr)
        {
            LookAheadBudget& budget = engine_.lookAhead_->budget();
            out.budgetPerRead = budget.perRead();
            out.budgetLeft = std::max<int64_t>(budget.left(), 0);
            out.budgetSite = engine_.lookAhead_->learning().currentSite();
        }
        return out;
    }
    std::vector<DayTraffic> recentDays() override
    {
        engine_.recordDay();
        std::vector<DayTraffic> out;
        for (const DailyFigures::Day& day : engine_.daily_.lastDays(today()))
        {
            out.push_back({day.date % 100, day.date / 100 % 100, day.date / 10000, day.aheadBytes, day.networkBytes,
                           day.secondsSaved()});
        }
        return out;
    }

private:
    Engine& engine_;
};

int Engine::browserSlotsFor(uint64_t descriptors)
{
    const uint64_t spare = descriptors > ReservedDescriptors ? descriptors - ReservedDescriptors : 0;
    return static_cast<int>(
        std::clamp<uint64_t>(spare / DescriptorsPerBrowser, MinBrowserConnections, MaxBrowserConnections));
}

Engine::Engine(EngineHost* host, const std::string& settingsPath, int port, SetBrowserDialogFactory* dialogs)
    : host_(host), port_(port), settings_(std::make_unique<SettingsStore>()), dialogs_(dialogs)
{
    appDir_ = std::filesystem::path(settingsPath).parent_path();
    originPool_ =
        std::make_unique<OriginPool>(OriginPool::Limits{}, [this](const std::string& line) { logLine(line); });
    if (dialogs_ != nullptr)
    {
        browserSet_ = std::make_unique<BrowserSet>();
        browserCatalogue_ = std::make_unique<BrowserSetCatalogue>(*browserSet_);
    }

    // A fresh application directory gets the documents of the control pages; an older copy is
    // brought up to date with the program's.
    if (updateDocuments(appDir_, shippedDocumentsDirectory()) < 0)
    {
        logLine("***Cannot copy the documents to " + (appDir_ / "DOC").string());
    }

    (void)settings_->openOrCreate(settingsPath);
    loadSettingsWithDefaults();

    // A soft limit below the hard one would starve the browser connections of descriptors.
    browserSlots_ = browserSlotsFor(platform::raiseDescriptorLimit());
    listener_ =
        std::make_unique<AsyncSocket>(this, std::string(), static_cast<uint32_t>(std::max(port, 0)), browserSlots_);

    aliases_ = std::make_unique<AliasStore>(appDir_.string());
    emails_ = std::make_unique<EmailStore>(appDir_.string());

    // The page cache outlives a run only when the user asks for it; the interrupted look-ahead
    // downloads never do: whatever a previous run left of them is removed first.
    const std::string cacheDirectory = (appDir_ / "CACHE").string();
    const std::string partialDirectory = (appDir_ / "TEMP").string();
    const bool keepCache = readFlag("_KEEPCACHE");
    if (!keepCache)
    {
        (void)DiskCache::removeTree(cacheDirectory);
    }
    cache_ = std::make_unique<DiskCache>(cacheDirectory, keepCache, cacheLimitBytes());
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
    setup.originPool = originPool_.get();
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
    saves_->add([this] { return emails_ != nullptr && emails_->isModified(); }, [this] { (void)saveStore(*emails_); },
                StoreSaveDelayMs);
    saves_->add([this] { return aliases_ != nullptr && aliases_->store().isModified(); },
                [this] { (void)saveStore(aliases_->store()); }, StoreSaveDelayMs);
    saves_->add([this] { return lookAhead_ != nullptr && lookAhead_->learning().isModified(); },
                [this] { (void)lookAhead_->saveLearning(); }, CounterSaveDelayMs);
    auto savedCounters = std::make_shared<Statistics>(statistics_);
    saves_->add([this, savedCounters] { return !(statistics_ == *savedCounters); },
                [this, savedCounters]
                {
                    recordDay();
                    daily_.save(*settings_);
                    statistics_.save(*settings_);
                    if (saveStore(*settings_))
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
    if (cache_ != nullptr)
    {
        cache_->setKept(readFlag("_KEEPCACHE")); // as the user left it
    }
    cache_.reset();
    partialCache_.reset();
    donts_.reset();
    recordDay();
    daily_.save(*settings_);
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
    daily_.load(*settings_, statistics_, today());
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
    // HTTPS pages go through the cache and the look-ahead only when the user turns it on (the
    // user's own authority then opens them), and never for the hosts listed.
    ensureFlag("_HTTPSCACHE", false);
    ensureString(Base, "_NOINTERCEPT", "");
    // The page cache is this run's unless the user keeps it; it stays within its size either way.
    ensureFlag("_KEEPCACHE", false);
    ensureString(Base, "_CACHEMB", "500");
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
        browserChoice_->setAuthority(
            [this] { return interceptContext() != nullptr ? intercept_->certificateFile() : std::string(); },
            [this](const std::string& line) { logLine(line); });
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

bool Engine::saveStore(SettingsStore& store)
{
    return saveFaults_.save(store, [this](const std::string& line) { logLine(line); });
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

void Engine::recordDay()
{
    daily_.record(statistics_, today());
}

void Engine::resetStatistics()
{
    recordDay(); // the days keep what the counters held
    statistics_.reset();
    if (lookAhead_ != nullptr)
    {
        // What was learned of the clicks goes with the figures it produced.
        lookAhead_->learning().reset();
    }
    reportActivity();
}

void Engine::startLookAhead()
{
    if (lookAhead_ != nullptr && !offline_.isOn())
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
        // A reply the browser left is not read to its end, so it is not kept either.
        connection->state = ConnectionState::Done;
        connection->keepOpen = false;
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
    connections_.push_back(std::make_unique<BrowserConnection>(handle));
    connections_.back()->acceptedMs = connections_.back()->lastHeardMs = platform::tickCount();
    if (userGate_ != nullptr && !readFlag("_ANYUSER"))
    {
        if (const std::optional<std::string> refusal = userGate_->refusal(handle))
        {
            // Closed once its request has come (read and dropped: a close with bytes unread would
            // reset the connection and could lose the page), or RefusedLingerMs after it was
            // accepted, whichever is first.
            logLine(*refusal + ", socket " + std::to_string(handle));
            connections_.back()->ignored = connections_.back()->refused = true;
            const std::string& reply = UserGate::refusalReply();
            (void)listener_->send(handle, reply.data(), static_cast<int64_t>(reply.size()));
            return;
        }
    }
    noteBrowserArrival();
    reportActivity();
}

void Engine::noteBrowserArrival()
{
    idleSinceMs_ = 0;
    // The browser always comes before the look-ahead: the running fetches go as soon as the
    // request is known (or TakeOverWaitMs after it began at the latest), once a fetch of the very
    // address asked for has been handed over to it.
    if (activeLookAheads() > 0 && !cancelDue_)
    {
        cancelDue_ = true;
        cancelDueMs_ = platform::tickCount() + TakeOverWaitMs;
    }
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
    if (connection.refused)
    {
        // Its request has been read (and dropped), so closing now ends the connection cleanly
        // after the refusal page: it holds none of the owner's slots.
        complete(connection);
        return;
    }
    if (connection.ignored)
    {
        return;
    }
    switch (connection.state)
    {
    case ConnectionState::ReadingRequest:
        if (connection.waiting)
        {
            connection.waiting = false;
            noteBrowserArrival();
        }
        connection.request.append(bytes, static_cast<size_t>(length));
        takeRequestBytes(connection);
        return;
    case ConnectionState::ReadingBody:
        connection.request.append(bytes, static_cast<size_t>(length));
        if (static_cast<int64_t>(connection.request.size()) >= connection.headerLength + connection.contentLength)
        {
            dispatch(connection);
        }
        return;
    default:
    {
        // The rest of a body goes to its fetch; what follows the request as framed is the next
        // one, held until this one is answered.
        std::string_view rest(bytes, static_cast<size_t>(length));
        if (connection.fetch != nullptr && connection.fetch->bodyLeft() > 0)
        {
            rest.remove_prefix(connection.fetch->sendBody(rest));
            if (connection.fetch->pendingRequest() > BrowserFetch::PendingLimit && listener_)
            {
                listener_->setReadingPaused(connection.socket, true);
            }
        }
        if (!rest.empty())
        {
            connection.next.append(rest);
            if (connection.next.size() > NextRequestLimit && listener_)
            {
                listener_->setReadingPaused(connection.socket, true);
            }
        }
        return;
    }
    }
}

void Engine::takeRequestBytes(BrowserConnection& connection)
{
    RequestRules::Frame frame = RequestRules::frame(connection.request);
    if (frame.status == RequestRules::Framing::BadRequest)
    {
        answer(connection, RequestRules::BadRequestReply);
        return;
    }
    if (!frame.headComplete)
    {
        return;
    }
    connection.headerLength = frame.headerLength;
    connection.contentLength = frame.contentLength;
    connection.head = std::move(frame.head);
    // A control page reads its whole form at once; a body for the network is streamed to it
    // as it comes (dispatch starts the fetch now).
    if (frame.status == RequestRules::Framing::NeedMore &&
        RequestRules::classify(connection.request).route != RequestRules::Route::Proxy)
    {
        if (frame.contentLength > RequestRules::MaxBodyLength)
        {
            answer(connection, RequestRules::BadRequestReply);
            return;
        }
        connection.state = ConnectionState::ReadingBody;
        return;
    }
    dispatch(connection);
}

tls::InterceptContext* Engine::interceptContext()
{
    if (intercept_ == nullptr)
    {
        intercept_ = std::make_unique<InterceptPolicy>(appDir_.string());
    }
    std::string note;
    tls::InterceptContext* context = intercept_->context(note);
    if (!note.empty())
    {
        logLine(note);
        // A pair made anew replaces one the browsers may still trust from an earlier run.
        if (intercept_->madeNew() && browserSet_ != nullptr)
        {
            browserSet_->forgetAuthority();
        }
    }
    return context;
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
    if (InterceptPolicy::opens(*settings_, endpoint.host) &&
        (intercept_ == nullptr || !intercept_->passedThrough(endpoint.host, endpoint.port)))
    {
        if (tls::InterceptContext* context = interceptContext(); context != nullptr)
        {
            // The requests inside are counted, cached and looked ahead as plain ones are.
            connection.url.assign(InterceptedConnection::origin(endpoint) + "/");
            logLine("Opening " + endpoint.text() + ", socket " + std::to_string(connection.socket));
            const std::string early = connection.request.substr(
                std::min(connection.request.size(), static_cast<size_t>(connection.headerLength)));
            std::string().swap(connection.request);
            connection.tunnel = std::make_unique<InterceptedConnection>(
                *this, *listener_, connection.socket, endpoint, *context, static_cast<uint32_t>(listeningPort()));
            if (connection.tunnel->start(early) == 0)
            {
                connection.tunnel.reset();
                answer(connection, RequestRules::SiteNotFoundReply);
            }
            return;
        }
    }
    if (offline_.isOn())
    {
        logLine("***Offline, no tunnel to " + endpoint.text());
        answer(connection, OfflinePage::tunnelRefusedReply());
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

void Engine::onTunnelDone(BrowserTunnel& tunnel)
{
    for (const auto& connection : connections_)
    {
        if (connection->tunnel.get() == &tunnel)
        {
            connection->cut = tunnel.endsCut();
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
    connection.requestMs = platform::tickCount();
    quietWait_.noteRequest(
        connection.requestMs,
        RecentNames::isNavigation(connection.head.field("Sec-Fetch-Mode").value_or(std::string_view()),
                                  connection.head.field("Accept").value_or(std::string_view())));
    // Bytes past this request (its head and announced body) are the next request.
    const auto requestEnd = static_cast<size_t>(connection.headerLength + connection.contentLength);
    if (connection.request.size() > requestEnd)
    {
        connection.next.insert(0, connection.request, requestEnd);
        connection.request.resize(requestEnd);
    }
    connection.isPost = RequestRules::startsWithFolded(connection.request, "POST");
    const HttpHead& head = connection.head;
    userAgent_ = std::string(head.field("User-Agent").value_or(std::string_view()));
    connection.authorization = std::string(head.field("Authorization").value_or(std::string_view()));
    connection.ifModifiedSince = std::string(head.field("If-Modified-Since").value_or(std::string_view()));
    connection.cookie = std::string(head.field("Cookie").value_or(std::string_view()));

    // With HTTPS through the cache, the proxy's own TLS connections ask for https addresses.
    const bool httpsCache = readFlag("_HTTPSCACHE");
    RequestRules::Decision decision = RequestRules::classify(connection.request, httpsCache);
    if (httpsCache && decision.route != RequestRules::Route::Proxy &&
        decision.route != RequestRules::Route::UnsupportedScheme && decision.url.scheme() == "https://")
    {
        // The control pages and shortcuts are plain HTTP only: no site's TLS may reach them.
        answer(connection, RequestRules::NotInsideTlsReply);
        return;
    }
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
        const std::string page = RequestRules::configurePage("127.0.0.1", port_ != 0 ? port_ : listeningPort());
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
        if (const std::string_view page = std::string_view(path).substr(0, path.find('?'));
            ascii::equalsFold(page, "/OFFLINE"))
        {
            showOfflinePage(connection, std::string_view(path).substr(page.size()));
            return;
        }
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
    hostTable_.rememberCookie(HostTable::cookieKey(connection.url), connection.cookie);
    hostTable_.rememberAcceptEncoding(HostTable::cookieKey(connection.url),
                                      std::string(head.field("Accept-Encoding").value_or(std::string_view())));
    if (lookAhead_ != nullptr)
    {
        const bool navigation = RecentNames::isNavigation(head.field("Sec-Fetch-Mode").value_or(std::string_view()),
                                                          head.field("Accept").value_or(std::string_view()));
        lookAhead_->prefetcher().noteRequest(connection.url, navigation);
        lookAhead_->recentNames().noteRequest(connection.url, navigation);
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
    if (RequestRules::asksFreshCopy(head.text()))
    {
        logLine("***Asked \"no-cache\" for: " + connection.url.text());
    }
    if (answerFromCache(connection))
    {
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

bool Engine::answerFromCache(BrowserConnection& connection)
{
    // Only a GET (methods are case-sensitive) without a body is answered from the cache: a stored
    // reply carries a body, which a HEAD reply must not.
    const bool asksCache = readFlag("_USECACHE") && cache_ != nullptr && connection.method == "GET" &&
                           !connection.isPost && connection.contentLength == 0;
    const HttpHead& request = connection.head;
    const bool onlyIfCached = CacheControl::read(request, CacheControl::Of::Request).onlyIfCached;
    std::string path;
    if (!asksCache || !cache_->lookup(connection.url, path))
    {
        if (offline_.isOn())
        {
            answerOffline(connection, std::string(), nullptr, nullptr);
            return true;
        }
        if (onlyIfCached)
        {
            answer(connection, GatewayTimeoutReply);
            return true;
        }
        return false;
    }
    std::unique_ptr<PageFile> file;
    std::shared_ptr<KeptPages::Page> page = keptPages_->open(path, file);
    if (page == nullptr)
    {
        // Missing or unreadable (a run killed mid-change, a damaged file): never served, and
        // dropped; the origin's reply takes its place.
        logLine("***Dropping damaged cache entry " + connection.url.text() + " (" + path + ")");
        (void)cache_->remove(connection.url);
        if (offline_.isOn())
        {
            answerOffline(connection, std::string(), nullptr, nullptr);
            return true;
        }
        return false;
    }
    if (offline_.isOn())
    {
        answerOffline(connection, path, std::move(page), std::move(file));
        return true;
    }
    const CacheUse::Stored facts = keptFacts(page->reply, path);
    switch (CacheUse::choose(facts, request, platform::wallSeconds()).choice)
    {
    case CacheUse::Choice::Serve:
        if (cancelDue_)
        {
            cancelAllLookAhead();
        }
        if (!serveKept(connection, path, std::move(page), std::move(file)))
        {
            answer(connection, RequestRules::NotFoundReply);
        }
        return true;
    case CacheUse::Choice::Unavailable:
        answer(connection, GatewayTimeoutReply);
        return true;
    case CacheUse::Choice::Revalidate:
        connection.revalidating = true;
        break;
    case CacheUse::Choice::Fetch:
        break;
    }
    connection.kept = page->reply;
    connection.keptPath = path;
    return false;
}

bool Engine::serveKept(BrowserConnection& connection, const std::string& path, std::shared_ptr<KeptPages::Page> page,
                       std::unique_ptr<PageFile> file)
{
    if (page == nullptr || file == nullptr)
    {
        page = keptPages_->open(path, file);
    }
    if (page == nullptr || static_cast<uint64_t>(file->size()) < page->reply.headLength())
    {
        return false;
    }
    const StoredReply* const stored = &page->reply;
    const auto size = static_cast<uint64_t>(file->size());
    const int64_t now = platform::wallSeconds();
    const int64_t age = HttpFreshness(stored->head(), stored->requestTime(), stored->responseTime()).age(now);
    if (CacheUse::conditionMet(stored->head(), connection.head, now))
    {
        logLine("Not modified " + connection.url.text() + " from cache (" + path + ")");
        const bool keep = KeepAlive::asked(connection.head);
        answer(connection, KeepAlive::withDecision(stored->notModified(age), keep, keep), keep);
        return true;
    }
    const auto bodyLength = static_cast<int64_t>(size - stored->headLength());
    // A kept reply, and a part of it, always carries its length.
    connection.keepOpen = KeepAlive::asked(connection.head);
    connection.fileHead =
        KeepAlive::withDecision(stored->served(age, bodyLength), connection.keepOpen, connection.keepOpen);
    connection.fileBodyAt = static_cast<int64_t>(stored->headLength());
    // A part asked for of a whole reply is cut from it (with If-Range the whole reply answers).
    const std::optional<std::string_view> range = connection.head.field("Range");
    const std::optional<ByteRange> part =
        range && stored->head().status() == 200 && connection.head.fieldCount("If-Range") == 0
            ? ByteRange::parse(*range, bodyLength)
            : std::nullopt;
    if (part)
    {
        connection.fileHead = KeepAlive::withDecision(stored->servedPart(age, part->first, part->last, bodyLength),
                                                      connection.keepOpen, connection.keepOpen);
        connection.fileBodyAt += part->first;
    }
    serveFromCache(connection, path, std::move(file));
    if ((stored->head().fieldCount("Set-Cookie") > 0 || stored->head().fieldCount("Set-Cookie2") > 0) &&
        cache_ != nullptr)
    {
        // Its cookies are handed out once: the file open for this answer still reads whole.
        (void)cache_->remove(connection.url);
    }
    if (part)
    {
        connection.total = static_cast<int64_t>(connection.fileHead.size()) + part->size();
    }
    // A stored page goes out at once; waiting for the scheduler would cap cache hits at one per
    // pass. The look-ahead reads it after its first part left: the browser waits for no scan.
    sendFilePart(connection);
    feedLookAhead(connection, *page);
    if (markDoneWhenFileSent(connection))
    {
        complete(connection);
    }
    return true;
}

void Engine::setOffline(bool offline)
{
    std::vector<std::string> waiting;
    if (!offline_.set(offline, waiting))
    {
        return;
    }
    if (offline)
    {
        cancelAllLookAhead();
        logLine("Working offline: nothing goes to the network");
    }
    else
    {
        logLine("Working online again; " + std::to_string(waiting.size()) +
                " pages asked for offline go to the look-ahead");
        if (lookAhead_ != nullptr)
        {
            for (const std::string& address : waiting)
            {
                const Url url(address);
                lookAhead_->prefetcher().offerPart(url, url);
            }
        }
    }
    reportActivity();
}

void Engine::answerOffline(BrowserConnection& connection, const std::string& path,
                           std::shared_ptr<KeptPages::Page> page, std::unique_ptr<PageFile> file)
{
    if (page != nullptr && CacheUse::mayServeDisconnected(keptFacts(page->reply, path), connection.head))
    {
        if (cancelDue_)
        {
            cancelAllLookAhead();
        }
        if (serveKept(connection, path, std::move(page), std::move(file)))
        {
            return;
        }
    }
    const std::string address = connection.url.text();
    const bool waits = connection.method == "GET" && !connection.isPost;
    if (waits)
    {
        offline_.noteWaiting(address);
    }
    connection.endLine = "***Offline, not kept: " + address + ", socket " + std::to_string(connection.socket);
    answer(connection, OfflinePage::notKeptReply(address, waits));
}

void Engine::showOfflinePage(BrowserConnection& connection, std::string_view query)
{
    OfflinePage::View view;
    view.offline = offline_.isOn();
    view.token = pages_ != nullptr ? pages_->token() : std::string();
    view.waiting = offline_.waiting();
    OfflinePage::Answer answered = OfflinePage::answer(query, std::move(view), cache_.get());
    if (answered.switchTo)
    {
        setOffline(*answered.switchTo);
    }
    if (answered.generated)
    {
        pageSide_->sendPage(static_cast<int64_t>(connection.socket), std::move(answered.reply));
        return;
    }
    answer(connection, answered.reply);
}

int64_t Engine::cacheLimitBytes() const
{
    constexpr int64_t Megabyte = 1000 * 1000;
    return std::clamp<int64_t>(readInt("_CACHEMB", 500), 1, 1000 * 1000) * Megabyte;
}

void Engine::invalidate(const Url& url, const HttpHead& reply)
{
    if (cache_ == nullptr)
    {
        return;
    }
    (void)cache_->remove(url);
    for (const std::string_view name : {"Location", "Content-Location"})
    {
        const std::optional<std::string_view> named = reply.field(name);
        Url target;
        if (named && resolveLink(url, *named, target) == 1 && target.isParsed() &&
            ascii::equalsFold(target.host(), url.host()))
        {
            (void)cache_->remove(target);
        }
    }
}

void Engine::serveFromCache(BrowserConnection& connection, const std::string& path, std::unique_ptr<PageFile> file)
{
    logLine("Serving " + connection.url.text() + " from cache (" + path + ")");
    const int64_t body = file->size() - connection.fileBodyAt;
    connection.total = static_cast<int64_t>(connection.fileHead.size()) + std::max<int64_t>(body, 0);
    connection.sent = 0;
    connection.filePath = path;
    connection.file = std::move(file);
    connection.state = ConnectionState::SendingFile;
    const int64_t modifiedNs = connection.file->identity().modifiedNs;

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
    // The least recently used pages are the first to go when the cache is full.
    cache_->noteUse(connection.filePath, modifiedNs);
}

void Engine::feedLookAhead(const BrowserConnection& connection, KeptPages::Page& page)
{
    // The stored page feeds the look-ahead as if it had just arrived; what a page gave once it
    // gives again while its file stays the same.
    if (lookAhead_ == nullptr || connection.file == nullptr)
    {
        return;
    }
    cachedPageUrl_ = connection.url;
    if (page.links != nullptr)
    {
        page.links->replay(*replayScanner_, *this);
    }
    else
    {
        auto links = std::make_shared<ScanRecord>(this);
        HtmlScanner scanner(links.get());
        scanner.start(page.reply.head());
        auto at = static_cast<int64_t>(page.reply.headLength());
        while (scanner.state() != HtmlScanner::Stopped)
        {
            const std::string_view part = connection.file->read(at, ScanChunk);
            if (part.empty())
            {
                break;
            }
            scanner.feed(part.data(), part.size());
            at += static_cast<int64_t>(part.size());
        }
        links->setComplete();
        if (links->complete())
        {
            keptPages_->noteLinks(page, std::move(links));
        }
    }
    cachedPageUrl_ = Url();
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

int Engine::onHeader(HtmlScanner& /*scanner*/, int /*status*/)
{
    // Whether a reply is kept is the reply reader's decision (BrowserFetch), not the scanner's.
    return 1;
}

void Engine::onStop(HtmlScanner& scanner)
{
    if (scanner.codingFailed())
    {
        const BrowserConnection* connection = findByScanner(scanner);
        logLine("***Links read in part, coded page cut or damaged: " +
                (connection != nullptr ? connection->url.text() : cachedPageUrl_.text()));
    }
}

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

void Engine::onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind)
{
    if (lookAhead_ == nullptr)
    {
        return;
    }
    const BrowserConnection* connection = findByScanner(scanner);
    lookAhead_->controller().onPageInline(connection != nullptr ? connection->url : cachedPageUrl_, resource, kind);
}

void Engine::answer(BrowserConnection& connection, std::string_view reply, bool keep)
{
    const auto length = static_cast<int64_t>(reply.size());
    connection.keepOpen =
        keep && connection.writable && listener_ && listener_->send(connection.socket, reply.data(), length) == length;
    if (!keep && listener_)
    {
        (void)listener_->send(connection.socket, reply.data(), length);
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
    if (connection.pipe != nullptr && connection.response.empty())
    {
        drainPipe(connection);
    }
    const bool pipeEmpty = connection.pipe == nullptr || connection.pipe->held() == 0;
    if (connection.fetch != nullptr && connection.response.size() < RelayResumeBelow && pipeEmpty &&
        connection.fetch->isReadingPaused())
    {
        connection.fetch->setReadingPaused(false);
    }
    if (connection.response.empty() && pipeEmpty && connection.fetch == nullptr)
    {
        connection.state = ConnectionState::Done;
    }
}

void Engine::drainPipe(BrowserConnection& connection)
{
    platform::SplicePipe& pipe = *connection.pipe;
    while (connection.writable && pipe.held() > 0)
    {
        const int64_t accepted = listener_ ? listener_->sendFromPipe(connection.socket, pipe) : -1;
        if (accepted > 0)
        {
            statistics_.relayed += static_cast<uint32_t>(accepted);
            connection.sent += accepted;
        }
        if (accepted <= 0 || pipe.held() > 0)
        {
            // Taken in part: Writable follows. A browser that is gone is seen closing.
            connection.writable = false;
        }
    }
}

void Engine::spliceWhenPlain(BrowserConnection& connection)
{
    const bool scanned = connection.scanner != nullptr && connection.scanner->state() != HtmlScanner::Stopped;
    if (connection.pipe != nullptr || connection.fetch == nullptr || scanned || !connection.response.empty() ||
        !connection.fetch->maySplice())
    {
        return;
    }
    auto pipe = std::make_unique<platform::SplicePipe>();
    if (pipe->isOpen() && connection.fetch->spliceRest(*pipe))
    {
        connection.pipe = std::move(pipe);
    }
}

void Engine::onFetchSpliced(BrowserFetch& fetch, int64_t /*count*/)
{
    BrowserConnection* connection = findByFetch(fetch);
    if (connection == nullptr)
    {
        return;
    }
    relay(*connection);
    holdOriginWhileBehind(*connection);
}

void Engine::holdOriginWhileBehind(BrowserConnection& connection)
{
    const bool pipeBehind = connection.pipe != nullptr && connection.pipe->held() > 0;
    if (connection.state == ConnectionState::Relaying && connection.fetch != nullptr &&
        (connection.response.size() > RelayPauseAbove || pipeBehind) && !connection.fetch->isReadingPaused())
    {
        connection.fetch->setReadingPaused(true);
    }
}

void Engine::sendFilePart(BrowserConnection& connection)
{
    if (connection.sent == connection.total || !connection.writable)
    {
        return;
    }
    const auto headSize = static_cast<int64_t>(connection.fileHead.size());
    // A generated page is all head: no file behind it.
    if (connection.file == nullptr && connection.total > headSize)
    {
        connection.file = PageFile::open(connection.filePath, static_cast<size_t>(FileChunk));
        if (connection.file == nullptr)
        {
            connection.total = connection.sent = 0;
            connection.keepOpen = false;
            return;
        }
    }
    while (connection.writable && connection.sent != connection.total)
    {
        // What is left of a kept reply's head goes with the next bytes of its body from the file,
        // in one send: a small reply leaves in one segment.
        const int64_t headLeft = std::max<int64_t>(headSize - connection.sent, 0);
        const int64_t bodyDone = std::max<int64_t>(connection.sent - headSize, 0);
        const int64_t wanted = std::min<int64_t>(FileChunk, connection.total - connection.sent - headLeft);
        std::string_view body;
        if (wanted > 0)
        {
            body = connection.file->read(connection.fileBodyAt + bodyDone, static_cast<size_t>(wanted));
            if (body.empty())
            {
                // A read error, or the file ended before total: the connection ends with what was
                // sent.
                connection.total = connection.sent = 0;
                connection.keepOpen = false;
                return;
            }
        }
        const auto got = static_cast<int64_t>(body.size());
        const std::string_view head =
            std::string_view(connection.fileHead).substr(static_cast<size_t>(headSize - headLeft));
        const int64_t accepted = listener_ ? listener_->send(connection.socket, head, body) : 0;
        if (accepted < headLeft + got)
        {
            connection.writable = false;
        }
        connection.sent += std::max<int64_t>(accepted, 0);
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

void Engine::complete(BrowserConnection& connection)
{
    const auto position = std::find_if(connections_.begin(), connections_.end(),
                                       [&connection](const auto& item) { return item.get() == &connection; });
    if (position == connections_.end())
    {
        return;
    }
    std::unique_ptr<BrowserConnection> owned = std::move(*position);
    const SocketHandle handle = owned->socket;
    // A reply that told the browser the connection stays and went out whole: the connection
    // starts over in its place, with whatever the browser sent after the request.
    const bool keep = owned->keepOpen && owned->state == ConnectionState::Done && listener_ != nullptr;
    BrowserConnection* fresh = nullptr;
    if (keep)
    {
        *position = std::make_unique<BrowserConnection>(handle);
        fresh = position->get();
        fresh->served = owned->served + 1;
        fresh->waiting = owned->next.empty();
        fresh->unframed = !owned->next.empty();
        fresh->request = std::move(owned->next);
        fresh->writable = owned->writable;
        fresh->acceptedMs = fresh->lastHeardMs = platform::tickCount();
    }
    else
    {
        connections_.erase(position);
    }
    // The token of the control pages never reaches the log.
    const std::string shown = RequestRules::isControlHost(owned->url.host())
                                  ? ControlPages::withoutToken(owned->url.text())
                                  : owned->url.text();
    // A kept connection that goes before its next request began was logged with its last reply.
    if (!owned->refused && !owned->waiting)
    {
        logLine(owned->endLine.empty() ? "Completed " + shown + ", socket " + std::to_string(owned->socket)
                                       : owned->endLine);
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
    if (owned->fetch != nullptr)
    {
        owned->fetch.reset();
        --busyOutgoing_;
        // The freed socket may let a waiting fetch start.
        pumpPass();
    }
    reportActivity();
    const bool cut = owned->cut;
    owned.reset();
    if (!keep)
    {
        if (listener_ && cut)
        {
            listener_->abortAccepted(handle);
        }
        else if (listener_)
        {
            listener_->closeAccepted(handle);
        }
        return;
    }
    if (listener_->isReadingPaused(handle))
    {
        listener_->setReadingPaused(handle, false);
    }
    // Bytes of the next request are framed at once, unless this completion is itself part of
    // framing one (a run of pipelined requests answered from the cache): the scheduler's pass
    // takes those, so that the stack does not grow with the run.
    fresh = findBySocket(handle);
    if (fresh != nullptr && fresh->unframed && !framingNext_)
    {
        fresh->unframed = false;
        framingNext_ = true;
        takeRequestBytes(*fresh);
        framingNext_ = false;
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
    // Requests in progress hold the look-ahead back, not open connections: browsers keep idle
    // connections and HTTPS tunnels open for minutes, and a reply that streams on for seconds
    // (a download) is not the browser waiting for a page.
    const bool browserActive =
        std::any_of(connections_.begin(), connections_.end(),
                    [now](const auto& connection)
                    {
                        if (connection->tunnel != nullptr)
                        {
                            return connection->tunnel->blocksLookAhead(now);
                        }
                        // Kept after a reply, or opened ahead of a request
                        // (browsers connect early): no request yet.
                        if (connection->waiting ||
                            (connection->state == ConnectionState::ReadingRequest && connection->request.empty()))
                        {
                            return false;
                        }
                        const bool replying = connection->state == ConnectionState::Relaying ||
                                              connection->state == ConnectionState::SendingFile;
                        return !replying || now - connection->requestMs <= LongReplyMs;
                    });
    if (browserActive)
    {
        idleSinceMs_ = now;
        quietWait_.noteBusy();
        return;
    }
    quietWait_.noteQuiet(now);
    if (busyOutgoing_ != 0 && connections_.empty())
    {
        busyOutgoing_ = 0;
        reportActivity();
    }
    if (idleSinceMs_ == 0)
    {
        idleSinceMs_ = now;
    }
    else if (now - idleSinceMs_ >= quietWait_.waitMs())
    {
        startLookAhead();
    }
}

void Engine::dropIdleConnections(uint32_t now)
{
    const bool full = listener_ != nullptr && listener_->acceptedCount() >= browserSlots_;
    for (size_t i = 0; i < connections_.size();)
    {
        BrowserConnection& connection = *connections_[i];
        const uint32_t age = now - connection.acceptedMs;
        const uint32_t silent = now - connection.lastHeardMs;
        bool drop = false;
        if (connection.refused)
        {
            drop = age >= RefusedLingerMs;
        }
        else if (connection.waiting)
        {
            // Kept open after a reply: it gives way at once when every slot is taken.
            drop = silent > std::min(idleLimitMs_, KeptIdleMs) || (full && age >= GiveWayMs);
        }
        else if (connection.tunnel == nullptr && connection.state == ConnectionState::ReadingRequest)
        {
            // Silent, or a header that does not come to an end (a byte now and then).
            drop = silent > idleLimitMs_ || age > idleLimitMs_ || (full && age >= GiveWayMs);
        }
        else if (connection.tunnel == nullptr && connection.state == ConnectionState::ReadingBody)
        {
            // A large body may take long; only a stalled one is given up.
            drop = silent > idleLimitMs_;
        }
        else if (connection.fetch != nullptr && connection.fetch->bodyLeft() > 0 && listener_ &&
                 !listener_->isReadingPaused(connection.socket))
        {
            // A body on its way to the origin that the browser stopped sending (not one that waits
            // for the origin to take it).
            drop = silent > idleLimitMs_;
        }
        if (!drop)
        {
            ++i;
            continue;
        }
        // complete takes the connection out of the list: the same index names the next one. A
        // request that could not be read gets no reply, as when it arrived; neither does a kept
        // connection that no request came on.
        connection.keepOpen = false;
        if (connection.ignored || connection.sent > 0 || connection.waiting)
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
        case ConnectionState::ReadingRequest:
            if (connection.unframed && !framingNext_)
            {
                // A pipelined request left by the completion before (it may complete at once).
                connection.unframed = false;
                framingNext_ = true;
                takeRequestBytes(connection);
                framingNext_ = false;
                return;
            }
            break;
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
    if (connection.fetch != nullptr)
    {
        return;
    }
    // A look-ahead fetch receiving exactly this address hands its connection and what it has
    // received to the browser, instead of a new connection (the other fetches are cancelled).
    if (lookAhead_ != nullptr)
    {
        std::optional<LookAheadFetch::TakeOver> taken = lookAhead_->controller().takeOver(connection.url.text());
        if (taken && taken->connector != nullptr)
        {
            ++busyOutgoing_;
            connection.fetch =
                std::make_unique<BrowserFetch>(*this, hostTable_, connection.url, std::move(taken->connector),
                                               std::move(taken->received), originPool_.get());
            startScanner(connection);
            beginRelay(connection);
            idleSinceMs_ = 0;
            reportActivity();
            (void)connection.fetch->start();
            return;
        }
    }
    connection.startUs = platform::tickMicros();
    connection.fromNet = true;
    idleSinceMs_ = 0;
    cancelAllLookAhead();

    OriginConnector::Options options;
    options.settings = OriginSettings::read(*settings_);
    options.ownPort = static_cast<uint32_t>(std::max(listeningPort(), 0));
    // A typical page comes in one or two receives rather than the classic 1 KiB doubling (six of
    // them, each relayed with its own send, for a 20 KiB page).
    options.initialReadSize = AsyncSocket::MaxReadSize;
    options.maxReadSize = AsyncSocket::MaxReadSize;
    BrowserFetch::Request request;
    request.url = connection.url;
    request.head = connection.head;
    request.bodyLength = connection.contentLength;
    request.credentials = connection.authorization;
    request.browserKeeps = KeepAlive::asked(connection.head);
    request.pool = originPool_.get();
    if (connection.revalidating && connection.kept)
    {
        // Asked with the kept reply's validators; the browser's own conditions are judged here
        // against what the origin then confirms.
        const HttpHead& kept = connection.kept->head();
        for (const auto& [field, sent] : {std::pair<std::string_view, std::string_view>{"ETag", "If-None-Match"},
                                          {"Last-Modified", "If-Modified-Since"}})
        {
            if (const std::optional<std::string_view> value = kept.field(field))
            {
                request.validators.append(sent).append(": ").append(*value).append("\r\n");
            }
        }
    }
    const size_t bodyStart = std::min(connection.request.size(), static_cast<size_t>(connection.headerLength));
    request.body = connection.request.substr(bodyStart, static_cast<size_t>(connection.contentLength));
    // The request lives in its fetch from now on; a body is held only once.
    std::string().swap(connection.request);
    const bool useProxy = options.settings.useProxy;
    if (useProxy)
    {
        connection.state = ConnectionState::ProxyConnecting;
        logLine("Ask " + connection.url.text() + ", socket " + std::to_string(connection.socket));
    }
    else
    {
        connection.state = ConnectionState::DirectConnecting;
        logLine(connection.url.text());
    }
    connection.fetch = std::make_unique<BrowserFetch>(*this, hostTable_, std::move(request), options);
    switch (connection.fetch->start())
    {
    case OriginConnector::Start::Started:
        ++busyOutgoing_;
        startScanner(connection);
        reportActivity();
        return;
    case OriginConnector::Start::NoSocket:
        // The connection keeps its state without a fetch and ends when the browser closes it.
        connection.fetch.reset();
        logLine("***Invalid outway");
        return;
    }
}

BrowserConnection* Engine::findByFetch(const BrowserFetch& fetch)
{
    for (const auto& connection : connections_)
    {
        if (connection->fetch.get() == &fetch)
        {
            return connection.get();
        }
    }
    return nullptr;
}

void Engine::onSocketEvent(AsyncSocket& socket, SocketEvent event)
{
    if (&socket == listener_.get() && event == SocketEvent::Failed)
    {
        logLine("***Cannot listen on port " + std::to_string(port_));
    }
}

void Engine::onSocketData(AsyncSocket& /*socket*/, const char* /*bytes*/, int /*length*/) {}

void Engine::onFetchConnected(BrowserFetch& fetch)
{
    BrowserConnection* connection = findByFetch(fetch);
    if (connection == nullptr)
    {
        return;
    }
    if (connection->state == ConnectionState::ProxyConnecting)
    {
        connection->state = ConnectionState::ProxyHeader;
        return;
    }
    beginRelay(*connection);
}

void Engine::onFetchReceived(BrowserFetch& /*fetch*/, int64_t count)
{
    statistics_.received += static_cast<uint32_t>(count);
}

void Engine::onFetchReply(BrowserFetch& fetch, std::string_view bytes)
{
    BrowserConnection* found = findByFetch(fetch);
    if (found == nullptr)
    {
        return;
    }
    BrowserConnection& connection = *found;
    if (connection.state != ConnectionState::Relaying)
    {
        // The upstream proxy's reply head has come (and was not its 400).
        beginRelay(connection);
    }
    const auto length = static_cast<int64_t>(bytes.size());
    if (connection.response.empty() && connection.writable && listener_)
    {
        // Nothing is waiting: send straight from the bytes received and keep only what the
        // browser did not take (one copy less per chunk on a fast road).
        const int64_t accepted = std::max<int64_t>(listener_->send(connection.socket, bytes.data(), length), 0);
        statistics_.relayed += static_cast<uint32_t>(accepted);
        connection.sent += accepted;
        if (accepted < length)
        {
            connection.writable = false;
            connection.response.append(bytes.data() + accepted, length - accepted);
            holdOriginWhileBehind(connection);
        }
    }
    else
    {
        connection.response.append(bytes.data(), length);
        holdOriginWhileBehind(connection);
        relay(connection);
    }
    // The page is read for its links once its bytes are on their way: what the look-ahead makes
    // of them (a cache question per link) does not hold the browser up.
    if (connection.scanner != nullptr)
    {
        // The scanner reads the reply as its reader read it: the head, then the body only.
        if (connection.scanner->state() == HtmlScanner::WaitingHeader)
        {
            connection.scanner->start(fetch.reply().head());
        }
        connection.scanner->feed(fetch.reply().body());
    }
    spliceWhenPlain(connection);
}

void Engine::onFetchDrained(BrowserFetch& fetch)
{
    BrowserConnection* connection = findByFetch(fetch);
    if (connection != nullptr && listener_ && listener_->isReadingPaused(connection->socket))
    {
        listener_->setReadingPaused(connection->socket, false);
    }
}

bool Engine::onFetchHead(BrowserFetch& fetch, const HttpHead& head)
{
    BrowserConnection* connection = findByFetch(fetch);
    if (connection == nullptr)
    {
        return false;
    }
    const int status = head.status();
    if (CacheUse::isUnsafe(connection->method) && status >= 200 && status <= 399)
    {
        invalidate(connection->url, head);
    }
    // A shortcut names a site the user reached: the origin answered, through a verified
    // connection, with a page or a redirect (not an error of its own or of an upstream proxy).
    if (status >= 200 && status <= 399)
    {
        learnAlias(*connection);
    }
    if (!connection->kept || cache_ == nullptr)
    {
        return false;
    }
    if (connection->revalidating && status == 304)
    {
        // Still true: the kept reply takes the 304's fields and times, and is what the browser gets.
        const std::string refreshed = connection->kept->refreshed(head, fetch.requestTime(), fetch.responseTime());
        if (connection->kept->rewriteHead(*cache_, connection->url, connection->keptPath,
                                          !DiskCache::isViewedFile(connection->keptPath), refreshed) != 1)
        {
            logLine("***Cannot refresh " + connection->url.text());
        }
        else if (std::optional<StoredReply> now = StoredReply::read(refreshed))
        {
            // The file's head as it is now: served without reading it back.
            connection->kept = std::move(now);
        }
        return true;
    }
    return status >= 500 && CacheUse::mayServeOnError(keptFacts(*connection->kept, connection->keptPath),
                                                      connection->head, platform::wallSeconds());
}

std::unique_ptr<CacheWriter> Engine::newCacheCopy(BrowserFetch& fetch)
{
    const BrowserConnection* connection = findByFetch(fetch);
    // Only replies to GET may be stored (the reader checks the rest at the end).
    if (connection == nullptr || cache_ == nullptr || !readFlag("_MEMCACHE") || connection->method != "GET")
    {
        return nullptr;
    }
    return cache_->beginStore(connection->url, false, false);
}

void Engine::onFetchRetry(BrowserFetch& fetch)
{
    // Every attempt is logged as the first one is, after why the one before failed.
    if (const BrowserConnection* connection = findByFetch(fetch))
    {
        logLine("***" +
                failureText(fetch.failure(), fetch.url().host(), fetch.port(),
                            OriginSettings::read(*settings_).timeoutSeconds) +
                ", trying again");
        logLine(fetch.throughProxy()
                    ? "Ask " + connection->url.text() + ", socket " + std::to_string(connection->socket)
                    : connection->url.text());
    }
}

bool Engine::mayAttemptAgain(BrowserFetch& /*fetch*/)
{
    // A failed attempt waits while every origin socket is busy (this fetch holds one of them).
    return busyOutgoing_ <= maxOutgoing_;
}

void Engine::passThroughSite(const Url& url)
{
    uint32_t port = 443;
    if (url.port().size() > 1)
    {
        port = static_cast<uint32_t>(std::clamp(std::atoi(url.port().c_str() + 1), 0, 65535));
    }
    if (intercept_ == nullptr || !intercept_->passThrough(url.host(), port))
    {
        return;
    }
    logLine("***" + url.host() + ":" + std::to_string(port) +
            " asks for a client certificate: its HTTPS goes through as a plain tunnel from now on");
    // Its open connections end after the reply on their way, so that the next request comes on a
    // CONNECT of its own.
    for (const auto& connection : connections_)
    {
        auto* intercepted = dynamic_cast<InterceptedConnection*>(connection->tunnel.get());
        if (intercepted != nullptr && intercepted->target().port == port &&
            ascii::equalsFold(intercepted->target().host, url.host()))
        {
            intercepted->endAfterReply();
        }
    }
}

void Engine::onFetchEnded(BrowserFetch& fetch, Outcome outcome)
{
    if (fetch.tlsFailure() == tls::TlsFailure::ClientCertificate)
    {
        passThroughSite(fetch.url());
    }
    BrowserConnection* found = findByFetch(fetch);
    if (found == nullptr)
    {
        return;
    }
    BrowserConnection& connection = *found;
    const bool nothingPassed = fetch.passedOn() == 0;
    // Kept open only for a reply that went whole with the head's promise, after a request whose
    // body was all read (what follows is then the next request).
    connection.keepOpen = outcome == Outcome::Whole && fetch.keepsBrowser() && fetch.bodyLeft() == 0;
    // Why it is not whole, read before the fetch goes.
    const uint32_t seconds = OriginSettings::read(*settings_).timeoutSeconds;
    const std::string failedLine = failureText(fetch.failure(), fetch.url().host(), fetch.port(), seconds);
    const std::string failedPage = outcome == Outcome::Failed && nothingPassed
                                       ? RequestRules::fetchFailedPage(fetch.failure(), connection.url.text(),
                                                                       fetch.url().host(), fetch.port(), seconds)
                                       : std::string();
    const std::string cutCause(fetch.cutCause());
    connection.fetch.reset();
    --busyOutgoing_;
    const bool failedWithKept = outcome == Outcome::Failed && nothingPassed && connection.kept;
    const CacheUse::Stored keptNow =
        failedWithKept ? keptFacts(*connection.kept, connection.keptPath) : CacheUse::Stored();
    // An origin that cannot be reached at all: the kept copy, however stale, is better than
    // nothing (unless it forbids it).
    const bool disconnected = failedWithKept && meansDisconnected(fetch.failure()) &&
                              CacheUse::mayServeDisconnected(keptNow, connection.head);
    const bool standsIn = disconnected || (failedWithKept && CacheUse::mayServeOnError(keptNow, connection.head,
                                                                                       platform::wallSeconds()));
    if (disconnected)
    {
        logLine("Serving stale " + connection.url.text() + " (origin unreachable: " + failedLine + ")");
    }
    if (outcome == Outcome::Stored || standsIn)
    {
        // The kept reply answers: refreshed by a 304, or standing in for an origin that failed.
        const std::string path = connection.keptPath;
        // A refreshed head was written as a new file: the page is read anew, once, and kept.
        if (!serveKept(connection, path))
        {
            answer(connection, RequestRules::SiteNotFoundReply);
        }
        pumpPass();
        return;
    }
    if (outcome == Outcome::Failed && nothingPassed)
    {
        connection.endLine =
            "***" + failedLine + ": " + connection.url.text() + ", socket " + std::to_string(connection.socket);
        answer(connection, failedPage);
        pumpPass();
        return;
    }
    if (outcome != Outcome::Whole)
    {
        // Whatever part went on, the browser must see that it is not the whole reply.
        connection.cut = true;
        connection.endLine = "***Reply cut short (" + cutCause + "): " + connection.url.text() + ", socket " +
                             std::to_string(connection.socket);
    }
    if (connection.state != ConnectionState::Relaying)
    {
        beginRelay(connection);
    }
    relay(connection);
    if (connection.state == ConnectionState::Done)
    {
        complete(connection);
    }
    pumpPass();
}

} // namespace tarvello
