#pragma once

#include "front/BrowserConnection.h"
#include "front/ExchangeOwner.h"
#include "front/OfflineMode.h"
#include "front/QuietWait.h"
#include "front/ServedPages.h"
#include "front/Tunnel.h"
#include "net/AsyncSocket.h"
#include "net/SocketEventSink.h"
#include "origin/HostTable.h"
#include "origin/OriginPool.h"
#include "stores/DailyFigures.h"
#include "stores/SaveFaults.h"
#include "stores/Statistics.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

namespace tls
{
class InterceptContext;
} // namespace tls

class AliasStore;
class BrowserChoice;
class BrowserSet;
class BrowserSetCatalogue;
class CacheWriter;
class ControlPages;
class DiskCache;
class EmailStore;
class EngineHost;
class InterceptPolicy;
class LookAhead;
class RecordFile;
class SaveSchedule;
class SetBrowserDialog;
class SetBrowserDialogFactory;
class SettingsStore;
class StoredReply;
class UserGate;
struct ControlRequest;

// The proxy: the main settings, the listener on 127.0.0.1 and its user gate, the set of browser
// connections and their scheduler, the host table and the statistics.
//
// Construction loads the main settings file (creating it when it cannot be loaded), writes every
// missing default, starts listening, writes "_CLOSEOK" FALSE and saves the file. Destruction drops
// the connections, writes the counters and "_CLOSEOK" TRUE, saves the file and closes the
// listener. Both happen on the loop's thread, outside any socket callback.
//
// It also owns the page cache ("CACHE": emptied at start and removed at exit unless "_KEEPCACHE"
// keeps it for the next run; within "_CACHEMB" either way) and the store of interrupted look-ahead
// downloads ("TEMP", emptied at start and removed at exit), the don'ts list "DONTS.X", the look-ahead (queue,
// rules and fetches), the shortcut store "ALIAS.MEM", the e-mail book "EMAIL.MEM" and the control
// pages. A sub-object that could not be made is absent, and every use of it is skipped.
//
// Each browser connection drives its own exchange (BrowserConnection); the Engine accepts them,
// checks their user, holds them and their shared parts (ExchangeOwner), and runs the scheduler.
class Engine : public SocketEventSink, public TunnelOwner, public ExchangeOwner
{
public:
    // host may be null (no log, no activity display). port 0 lets the system choose (tests).
    // dialogs: where the browser choice dialog is made; with it the Engine detects the installed
    // browsers, runs the browser start-up at the end of its settings work (first-run keys, the
    // dialog or the configured launch) and restores the browser's proxy settings at destruction.
    // Without it (null) no browser is looked at.
    Engine(EngineHost* host, const std::string& settingsPath, int port, SetBrowserDialogFactory* dialogs = nullptr);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() override;

    // Browser connections open at once when the process may hold descriptors files and sockets
    // open: each may hold its socket, an origin's, a splice pipe and two files, beside what the
    // proxy keeps for itself; at most 64 (newcomers wait in the kernel's queue), at least 4.
    [[nodiscard]] static int browserSlotsFor(uint64_t descriptors);

    // The boolean "BASE" setting name; false when absent.
    [[nodiscard]] bool readFlag(std::string_view name) const;
    // The integer "BASE" setting name, or fallback when absent.
    [[nodiscard]] int readInt(std::string_view name, int fallback) const;
    void logLine(const std::string& text);
    // showActivity on the host with (connections, busy origin sockets, active look-ahead fetches,
    // time-gained percentage).
    void reportActivity();
    void stopLookAhead();
    void resetStatistics();
    // Books the counters' growth since the last time on today's local date.
    void recordDay();
    // Entries in the look-ahead queue.
    [[nodiscard]] int queueLength() const;
    // Look-ahead fetches running.
    [[nodiscard]] int activeLookAheads() const;

    // The offline mode: while it is on nothing goes to the network (no fetch, no tunnel, no
    // look-ahead); kept pages are served as they are, and the addresses asked for that the cache
    // cannot answer wait (OfflineMode) to be fetched ahead once the mode is turned off.
    static constexpr size_t MaxWaiting = OfflineMode::MaxWaiting;
    void setOffline(bool offline) override;
    [[nodiscard]] bool offline() const { return offline_.isOn(); }

    // Set when the user cancelled the browser choice at start-up (or it could not be shown).
    [[nodiscard]] bool quitRequested() const;
    // The browser choice dialog while it is open, else null.
    [[nodiscard]] SetBrowserDialog* browserDialog() const;
    // The browser choice from the menu; the settings are saved afterwards.
    void chooseBrowser();
    // The browser start-up's state (null without a browser set).
    [[nodiscard]] const BrowserChoice* browserChoice() const { return browserChoice_.get(); }
    [[nodiscard]] const Statistics& statistics() const { return statistics_; }
    [[nodiscard]] SettingsStore& settings() { return *settings_; }
    [[nodiscard]] HostTable& hostTable() { return hostTable_; }
    // The port actually listened on once the loop has started the listener (0 before, or when
    // listening failed); equals configuredPort() unless that is 0.
    [[nodiscard]] int listeningPort() const;
    // True once the listener is bound and listening.
    [[nodiscard]] bool isListening() const { return listeningPort() > 0; }
    [[nodiscard]] int connectionCount() const { return static_cast<int>(connections_.size()); }
    [[nodiscard]] int busyOutgoing() const { return busyOutgoing_; }
    // "_OUTSOCKNO": a failed attempt waits while this many origin sockets are busy; also the most
    // look-ahead fetches at once.
    [[nodiscard]] int maxOutgoing() const { return maxOutgoing_; }
    // The members below may be null (not made); they live as long as the Engine.
    [[nodiscard]] RecordFile* donts() { return donts_.get(); }
    [[nodiscard]] LookAhead* lookAhead() { return lookAhead_.get(); }
    [[nodiscard]] AliasStore* aliases() { return aliases_.get(); }
    [[nodiscard]] ControlPages* controlPages() { return pages_.get(); }

    // Ends the connection's exchange: it goes, or the connection for its next request takes
    // its place. Nothing may touch it afterwards.
    void complete(BrowserConnection& connection) override;
    // The open connections in arrival order; nullptr past the end.
    [[nodiscard]] BrowserConnection* connectionAt(int index);
    [[nodiscard]] BrowserConnection* findBySocket(SocketHandle handle);

    // SocketEventSink.
    void onTick(AsyncSocket& socket) override;
    void onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle) override;
    void onSocketEvent(AsyncSocket& socket, SocketEvent event) override;
    void onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle) override;
    void onSocketData(AsyncSocket& socket, const char* bytes, int length) override;

    // TunnelOwner: the HTTPS tunnels of CONNECT requests.
    void onTunnelRelayed(Tunnel& tunnel, int64_t bytes) override;
    void onTunnelReceived(Tunnel& tunnel, int64_t bytes) override;
    void onTunnelActivity(Tunnel& tunnel) override;
    void onTunnelDone(BrowserTunnel& tunnel) override;

    // ExchangeOwner: what the connections reach.
    [[nodiscard]] const ExchangeParts& parts() const override { return parts_; }
    [[nodiscard]] int configuredPort() const override { return port_; }
    void requestKnown(bool all) override;
    void browserArrived() override;
    void browserAtWork(bool cancelLookAhead) override;
    [[nodiscard]] bool outgoingFree() const override;
    void takeOutgoing() override;
    void releaseOutgoing() override;
    [[nodiscard]] bool mayRetryOutgoing() const override;
    [[nodiscard]] tls::InterceptContext* interceptContext() override;
    void passThroughSite(const Url& url) override;

    // The scheduler without its 50 ms gate: one pump pass, then the idle bookkeeping.
    void schedule(uint32_t now);

private:
    class LookAheadSide;
    class PageSide;

    void loadSettingsWithDefaults();
    void ensureString(std::string_view section, std::string_view key, std::string_view value);
    void ensureFlag(std::string_view key, bool value);

    void accept(SocketHandle handle);
    void pumpPass();
    // Closes browser connections whose request does not come ("_IDLETIMEOUT"), and, when every
    // slot is taken, those whose header is still unfinished after a few seconds.
    void dropIdleConnections(uint32_t now);
    void startLookAhead();
    void cancelAllLookAhead();
    // "_CACHEMB" in bytes.
    [[nodiscard]] int64_t cacheLimitBytes() const;

    EngineHost* host_;
    bool quitRequested_ = false;
    int maxOutgoing_ = 6;
    int busyOutgoing_ = 0;
    Statistics statistics_;
    DailyFigures daily_; // the counters' growth day by day, for the statistics page's chart
    int port_;
    int browserSlots_ = 0; // browserSlotsFor the descriptor limit raised at start
    std::filesystem::path appDir_;
    // Kept TLS connections to origins; outlives every fetch that may hand one back.
    std::unique_ptr<OriginPool> originPool_;
    std::unique_ptr<AsyncSocket> listener_;
    std::vector<std::unique_ptr<BrowserConnection>> connections_; // in arrival order
    std::unique_ptr<SettingsStore> settings_;
    uint32_t lastTickMs_ = 0;
    HostTable hostTable_;
    uint32_t idleSinceMs_ = 0;
    // How long the look-ahead waits once no request is in progress, from this user's page loads.
    QuietWait quietWait_;
    // Set while the bytes of a reused connection's next request are framed from complete().
    bool framingNext_ = false;
    int queueLimit_ = 300;
    // A browser connected while fetches ran: they are cancelled once its request is known, or at
    // cancelDueMs_ at the latest.
    uint32_t idleLimitMs_ = 60000;
    bool cancelDue_ = false;
    uint32_t cancelDueMs_ = 0;
    // The page files served lately, and the idle scanner in whose name their links are told again.
    std::unique_ptr<ServedPages> servedPages_ = std::make_unique<ServedPages>();
    std::unique_ptr<HtmlScanner> replayScanner_ = std::make_unique<HtmlScanner>();
    std::unique_ptr<BrowserSet> browserSet_;
    std::unique_ptr<BrowserSetCatalogue> browserCatalogue_;
    std::unique_ptr<BrowserChoice> browserChoice_;
    SetBrowserDialogFactory* dialogs_ = nullptr;
    std::unique_ptr<DiskCache> cache_;
    std::unique_ptr<DiskCache> partialCache_;
    OfflineMode offline_;
    std::unique_ptr<RecordFile> donts_;
    std::unique_ptr<LookAheadSide> lookAheadSide_;
    std::unique_ptr<LookAhead> lookAhead_;
    std::unique_ptr<AliasStore> aliases_;
    std::unique_ptr<EmailStore> emails_;
    std::unique_ptr<PageSide> pageSide_;
    std::unique_ptr<ControlPages> pages_;
    // Connections of other local users are refused unless "_ANYUSER" is TRUE.
    std::unique_ptr<UserGate> userGate_;
    // HTTPS pages through the cache ("_HTTPSCACHE"): the user's authority, made at first need.
    std::unique_ptr<InterceptPolicy> intercept_;
    // The e-mail book, the shortcuts and the counters are saved while the proxy runs.
    std::unique_ptr<SaveSchedule> saves_;
    // What the connections reach, set once the parts are made.
    ExchangeParts parts_;
    // Files that could not be written lately: logged once, shown on the pages.
    SaveFaults saveFaults_;
    bool saveStore(SettingsStore& store);
};

} // namespace tarvello
