#pragma once

#include "foundation/SettingsStore.h"
#include "prefetch/PrefetchEntry.h"

#include <string>
#include <string_view>

namespace tarvello
{

// The arithmetic of the look-ahead ranking, with its weights in the rules file "AHEADSET.INI".
// Weights are read from the store at every use, so an edit through the store counts at once.
//
// File content (each section is written with these defaults only when the section is missing;
// an existing section is never completed key by key):
//   [NEW_REQUEST]      Same_Domain = 1/1,1   Same_Dir = 1/1,2   Same_Ext = 1/1,3
//                      Same_PageContext = 1/1,5
//   [NEW_HREF_INPAGE]  Moderator = 1/1,-10   Base_Priority = 100   Same_Domain_Priority = 106
//                      Same_Dir_Priority = 108
//   [_POWERPERCENT]    _POWERPERCENT = 20
// A rule "m/d,a" maps a priority p to m * p / d + a (division truncating toward zero, results
// clamped to 32 bits). It is read as far as it matches that form: a missing key gives 1/1,0 (no
// change), "2" gives 2/1,0, and a divisor of 0 counts as 1.
class PrefetchRules
{
public:
    struct Rule
    {
        int multiplier = 1;
        int divisor = 1;
        int addend = 0;
        [[nodiscard]] int apply(int priority) const;
    };

    // Opens the rules file (load, else create), writes the missing default sections and saves
    // when anything was added.
    explicit PrefetchRules(const std::string& path);
    PrefetchRules(const PrefetchRules&) = delete;
    PrefetchRules& operator=(const PrefetchRules&) = delete;
    ~PrefetchRules(); // saves and closes the file

    // Starting priority of a link found on page: 50 when the address is on the don'ts list;
    // Base_Priority for another host (byte-exact), Same_Dir_Priority for the page's directory,
    // else Same_Domain_Priority.
    [[nodiscard]] int initialPriority(const Url& link, const Url& page, bool onDontList) const;
    // Ages every entry whose address differs from linkText by the Moderator rule.
    void applyModerator(PrefetchQueue& queue, std::string_view linkText) const;
    // Raises the entries of the requested host that lie near the requested address.
    void rerankForRequest(PrefetchQueue& queue, const Url& requested, const PageContext& reference) const;
    // Likeness of two paths, 0 when either is empty; two equal paths of length n give
    // (2n + 1) * 100 / n.
    [[nodiscard]] static int pathSimilarity(std::string_view a, std::string_view b);

    // The configuration page's power value, clamped to 0..100 (the clamped value is stored back).
    [[nodiscard]] int powerPercent();
    void setPowerPercent(int value);

    [[nodiscard]] Rule readRule(std::string_view section, std::string_view key) const;
    [[nodiscard]] static Rule parseRule(std::string_view text);

    [[nodiscard]] SettingsStore& store() { return store_; }

private:
    [[nodiscard]] int readInt(std::string_view key, int fallback) const;

    SettingsStore store_;
};

} // namespace tarvello
