#include "engine/Engine.h"

#include "browser/BrowserChoice.h"
#include "browser/BrowserSet.h"
#include "cache/DiskCache.h"
#include "cache/DontsList.h"
#include "cache/RecordFile.h"
#include "engine/EngineHost.h"
#include "engine/StorePageHost.h"
#include "foundation/AsciiFold.h"
#include "foundation/ByteBuffer.h"
#include "foundation/SettingsStore.h"
#include "front/OfflinePage.h"
#include "front/ServedPages.h"
#include "front/Tunnel.h"
#include "front/UserGate.h"
#include "lookahead/LookAhead.h"
#include "lookahead/LookAheadHost.h"
#include "net/SocketTransport.h"
#include "origin/InterceptPolicy.h"
#include "pages/ControlPages.h"
#include "platform/DescriptorLimit.h"
#include "platform/EventLoop.h"
#include "platform/WallClock.h"
#include "prefetch/EmailStore.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/LookAheadBudget.h"
#include "prefetch/Prefetcher.h"
#include "stores/AliasStore.h"
#include "stores/DocumentsFolder.h"
#include "stores/SaveSchedule.h"
#include "tls/Authority.h"

#include <algorithm>
#include <array>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";
// The scheduler runs at most this often.
constexpr uint32_t SchedulerPeriodMs = 50;
// A connection kept open after a reply waits at most this long for the next request (less when
// "_IDLETIMEOUT" is shorter); browsers open a new one when it has gone.
constexpr uint32_t ReuseWaitMs = 15000;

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
    std::string userAgent() const override { return engine_.hostTable_.userAgent(); }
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
            connection->answer(reply);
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
        (void)connection->transport().send(header);
    }
    void sendPage(int64_t handle, std::string reply) override
    {
        if (BrowserConnection* connection = engine_.findBySocket(static_cast<SocketHandle>(handle)))
        {
            connection->sendPage(std::move(reply));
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
    parts_.settings = settings_.get();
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

    if (host_ != nullptr)
    {
        parts_.logLine = [host = host_](const std::string& line) { host->addLogLine(line); };
    }
    parts_.statistics = &statistics_;
    parts_.cache = cache_.get();
    parts_.servedPages = servedPages_.get();
    parts_.replayScanner = replayScanner_.get();
    parts_.lookAhead = lookAhead_.get();
    parts_.hostTable = &hostTable_;
    parts_.originPool = originPool_.get();
    parts_.aliases = aliases_.get();
    parts_.emails = emails_.get();
    parts_.pages = pages_.get();
    parts_.donts = donts_.get();
    parts_.offline = &offline_;
    parts_.quietWait = &quietWait_;
    parts_.tunnels = this;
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
    return parts_.flag(name);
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
    if (event == SocketEvent::Closed)
    {
        connection->onClosed();
    }
    else if (event == SocketEvent::Writable)
    {
        connection->onWritable();
    }
}

void Engine::accept(SocketHandle handle)
{
    if (findBySocket(handle) != nullptr)
    {
        logLine("*** Phantom connexion on server socket " + std::to_string(handle) + " already used,  rejecting ***");
        return;
    }
    connections_.push_back(std::make_unique<BrowserConnection>(*this, *listener_, handle,
                                                               std::make_unique<SocketTransport>(*listener_, handle)));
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
    browserArrived();
    reportActivity();
}

void Engine::browserArrived()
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
    BrowserConnection* connection = findBySocket(handle);
    if (connection == nullptr)
    {
        return;
    }
    if (connection->refused)
    {
        // Its request has been read (and dropped), so closing now ends the connection cleanly
        // after the refusal page: it holds none of the owner's slots.
        complete(*connection);
        return;
    }
    connection->onData(bytes, length);
}

tls::InterceptContext* Engine::interceptContext()
{
    if (intercept_ == nullptr)
    {
        intercept_ = std::make_unique<InterceptPolicy>(appDir_.string());
        parts_.intercept = intercept_.get();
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

int64_t Engine::cacheLimitBytes() const
{
    constexpr int64_t Megabyte = 1000 * 1000;
    return std::clamp<int64_t>(readInt("_CACHEMB", 500), 1, 1000 * 1000) * Megabyte;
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
    BrowserConnection::Finished finished = owned->finish();
    BrowserConnection* const fresh = finished.next.get();
    if (fresh != nullptr)
    {
        *position = std::move(finished.next);
    }
    else
    {
        connections_.erase(position);
    }
    if (finished.freedSlot)
    {
        // The freed socket may let a waiting fetch start.
        --busyOutgoing_;
        pumpPass();
    }
    reportActivity();
    owned.reset();
    if (finished.closing != nullptr)
    {
        finished.closing->close(finished.cut);
        return;
    }
    if (fresh == nullptr || std::none_of(connections_.begin(), connections_.end(),
                                         [fresh](const auto& item) { return item.get() == fresh; }))
    {
        return;
    }
    if (fresh->transport().isReadingPaused())
    {
        fresh->transport().setReadingPaused(false);
    }
    // Bytes of the next request are framed at once, unless this completion is itself part of
    // framing one (a run of pipelined requests answered from the cache): the scheduler's pass
    // takes those, so that the stack does not grow with the run.
    if (fresh->unframed && !framingNext_)
    {
        fresh->unframed = false;
        framingNext_ = true;
        fresh->takeRequestBytes();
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
    const bool browserActive = std::any_of(connections_.begin(), connections_.end(),
                                           [now](const auto& connection) { return connection->blocksLookAhead(now); });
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
            drop = silent > std::min(idleLimitMs_, ReuseWaitMs) || (full && age >= GiveWayMs);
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
        connection.staysOpen = false;
        if (connection.ignored || connection.sent > 0 || connection.waiting)
        {
            complete(connection);
        }
        else
        {
            connection.answer(TimeoutReply);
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
        if (connection.state == ConnectionState::ReadingRequest && connection.unframed && !framingNext_)
        {
            // A pipelined request left by the completion before (it may complete at once).
            connection.unframed = false;
            framingNext_ = true;
            connection.takeRequestBytes();
            framingNext_ = false;
            return;
        }
        connection.pump();
        if (connection.state == ConnectionState::Done)
        {
            complete(connection);
            return;
        }
    }
}

// --- origin side --------------------------------------------------------------------------------

void Engine::onSocketEvent(AsyncSocket& socket, SocketEvent event)
{
    if (&socket == listener_.get() && event == SocketEvent::Failed)
    {
        logLine("***Cannot listen on port " + std::to_string(port_));
    }
}

void Engine::onSocketData(AsyncSocket& /*socket*/, const char* /*bytes*/, int /*length*/) {}

void Engine::passThroughSite(const Url& url)
{
    const uint32_t port = url.port();
    if (intercept_ == nullptr || !intercept_->passThrough(url.host(), port))
    {
        return;
    }
    logLine("***" + url.host() + ":" + std::to_string(port) +
            " asks for a client certificate: its HTTPS goes through as a plain tunnel from now on");
    // Its open connections end after the reply on their way (at once between replies), so that
    // the next request comes on a CONNECT of its own.
    std::vector<BrowserConnection*> idle;
    for (const auto& connection : connections_)
    {
        if (connection->tlsOrigin().empty())
        {
            continue;
        }
        if (const Url site(connection->tlsOrigin() + "/");
            site.port() == port && ascii::equalsFold(site.host(), url.host()))
        {
            connection->endAfterReply();
            if (connection->waiting)
            {
                idle.push_back(connection.get());
            }
        }
    }
    for (BrowserConnection* connection : idle)
    {
        complete(*connection);
    }
}

// --- what the connections reach -------------------------------------------------------------------

void Engine::requestKnown(bool all)
{
    if (all || cancelDue_)
    {
        cancelAllLookAhead();
    }
}

void Engine::browserAtWork(bool cancelLookAhead)
{
    idleSinceMs_ = 0;
    if (cancelLookAhead)
    {
        cancelAllLookAhead();
    }
}

bool Engine::outgoingFree() const
{
    return busyOutgoing_ < maxOutgoing_;
}

void Engine::takeOutgoing()
{
    ++busyOutgoing_;
    reportActivity();
}

void Engine::releaseOutgoing()
{
    --busyOutgoing_;
    pumpPass();
}

bool Engine::mayRetryOutgoing() const
{
    // A failed attempt waits while every origin socket is busy (this fetch holds one of them).
    return busyOutgoing_ <= maxOutgoing_;
}

} // namespace tarvello
