#pragma once

#include "lookahead/LookAheadController.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarvello
{

class AdFilter;
class DiskCache;
class DiskCacheReplyStore;
class ExtensionRules;
class HostTable;
class LinkLearning;
class LookAheadBudget;
class LookAheadHost;
class LookAheadSafety;
class OriginPool;
class Prefetcher;
class RecentNames;
class SettingsStore;

// Everything of the look-ahead that the Engine owns, put together in one object: the queue
// with its rules file "AHEADSET.INI", the extension and query rules ("FEXT", "GOHREFCGI"), the
// advertisement rules ("USEFUL_EXT_IMG_DOM", "USEFUL_EXT_IMG_RES"), the recent hosts and
// extensions, the address rules and the controller of the running fetches. It also holds what
// the look-ahead has learned of the user's clicks, in "LINKS.MEM" (LinkLearning; a damaged file
// is logged and started afresh), and the byte budget of each page read (LookAheadBudget).
//
// Construct it once the main settings are loaded (the rule objects add their missing default
// sections to them). The partial cache and the host table must outlive it: destroying it
// cancels the running fetches, whose parts go to the partial cache, then saves the rules file.
class LookAhead
{
public:
    struct Setup
    {
        LookAheadHost* host = nullptr;     // required
        SettingsStore* settings = nullptr; // the main settings, required
        std::filesystem::path applicationDirectory;
        HostTable* hostTable = nullptr;    // required
        DiskCache* partialCache = nullptr; // "TEMP"; none: no resume
        int maxQueue = 300;                // "_MAXAHEADS"
        OriginPool* originPool = nullptr;  // kept origin connections; none: one per request
    };

    explicit LookAhead(const Setup& setup);
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;
    ~LookAhead();

    // The proxy's own listening address and port, never looked ahead at.
    void setOwnAddress(const std::string& address, int port);

    [[nodiscard]] Prefetcher& prefetcher() { return *prefetcher_; }
    [[nodiscard]] ExtensionRules& extensionRules() { return *extensionRules_; }
    [[nodiscard]] RecentNames& recentNames() { return *recentNames_; }
    [[nodiscard]] LookAheadController& controller() { return *controller_; }
    [[nodiscard]] LinkLearning& learning() { return *learning_; }
    [[nodiscard]] LookAheadBudget& budget() { return *budget_; }
    // Writes "LINKS.MEM"; true when it is on disk.
    [[nodiscard]] bool saveLearning();

private:
    std::unique_ptr<ExtensionRules> extensionRules_;
    std::unique_ptr<AdFilter> adFilter_;
    std::unique_ptr<RecentNames> recentNames_;
    std::unique_ptr<LookAheadSafety> safety_;
    std::unique_ptr<DiskCacheReplyStore> partialStore_;
    std::string learningPath_;
    std::unique_ptr<LinkLearning> learning_;
    std::unique_ptr<LookAheadBudget> budget_;
    std::unique_ptr<Prefetcher> prefetcher_;
    std::unique_ptr<LookAheadController> controller_; // last: it goes first
};

} // namespace tarvello
