#pragma once

#include <cstdint>

namespace tarvello
{

class SettingsStore;

// The seven running counters of what the look-ahead saved, kept in section "BASE" of the main
// settings file. Every figure is computed in 32-bit unsigned arithmetic, each operation truncated
// (products wrap modulo 2^32, quotients truncate), left to right, as the stored values and the
// percentages shown to the user have always been computed.
class Statistics
{
public:
    // Setting names, in the order they are loaded and saved.
    static constexpr const char* KeyNames[7] = {"_DWTRANSIT",      "_DWPROXTRANSIT", "_DWFROMCACHE", "_DWURLTRANSIT",
                                                "_DWURLFROMCACHE", "_DWNETTIME",     "_DWCACHETIME"};

    uint32_t relayed = 0;       // T: network reply bytes accepted by sends to the browser
    uint32_t received = 0;      // P: every byte received from the network
    uint32_t fromCache = 0;     // C: sizes of look-ahead files served for the first time
    uint32_t urlsSent = 0;      // UT: browser requests sent to the network
    uint32_t urlsFromCache = 0; // UC: first servings of look-ahead files
    uint32_t networkMs = 0;     // NT: fetch start to completion, fresh network replies
    uint32_t cacheMs = 0;       // CT: serving start to completion, first look-ahead servings

    // Reads each counter from "BASE"; an absent key is written as 0. Values are read as decimal
    // text modulo 2^32, so both "4294967295" and "-1" read as the same counter.
    void load(SettingsStore& settings);
    // Writes each counter back as unsigned decimal text.
    void save(SettingsStore& settings) const;
    void reset();
    [[nodiscard]] bool operator==(const Statistics&) const = default;

    // Share of the delivered bytes that came from the look-ahead: (C * 100) / (C + T), 0 when C + T is 0.
    [[nodiscard]] uint32_t share() const;
    // ((C / CT) * NT / T) * share, 0 when CT or T is 0. Not bounded by 100.
    [[nodiscard]] uint32_t timeGained() const;
    // (UC * 100) / (UC + UT), 0 when UC + UT is 0.
    [[nodiscard]] uint32_t aheadUrlShare() const;
    // (P * 100) / (T + C), 0 when T + C is 0.
    [[nodiscard]] uint32_t proxyVolume() const;

    // Parses decimal text (optional blanks and sign) modulo 2^32; no digits read as 0.
    [[nodiscard]] static uint32_t parseCounter(const char* text);

private:
    [[nodiscard]] uint32_t* slot(int index);
    [[nodiscard]] const uint32_t* slot(int index) const;
};

} // namespace tarvello
