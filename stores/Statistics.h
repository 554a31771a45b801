#pragma once

#include <cstdint>

namespace tarvello
{

class SettingsStore;

// The running counters of what the look-ahead saved, kept in section "BASE" of the main settings
// file.
//
// Stored form: every counter is unsigned 64-bit decimal text under its key (KeyNames). The two
// times are microseconds when "_DWTIMEUNIT" is "us" (what save writes); a file without that key
// was written in milliseconds and its times are read as such (times 1000). A value written by an
// older, 32-bit run as a negative number ("-1") is that 32-bit value (4294967295). Absent keys
// are written as 0.
//
// Figures are computed without overflow (128-bit products, or long double for the times), so counters beyond 2^32 give
// true percentages. HTTPS tunnels can never be served from the look-ahead: they have their own counters and stay out of
// T, P and UT.
class Statistics
{
public:
    static constexpr int CounterCount = 10;
    // Setting names, in the order they are loaded and saved.
    static constexpr const char* KeyNames[CounterCount] = {
        "_DWTRANSIT", "_DWPROXTRANSIT", "_DWFROMCACHE", "_DWURLTRANSIT", "_DWURLFROMCACHE",
        "_DWNETTIME", "_DWCACHETIME",   "_DWAHEADNET",  "_DWTUNNELS",    "_DWTUNNELBYTES"};
    static constexpr const char* TimeUnitKey = "_DWTIMEUNIT";

    uint64_t relayed = 0;       // T: network reply bytes accepted by sends to the browser
    uint64_t received = 0;      // P: every byte received from the network (tunnels apart)
    uint64_t fromCache = 0;     // C: sizes of look-ahead files served for the first time
    uint64_t urlsSent = 0;      // UT: browser requests sent to the network
    uint64_t urlsFromCache = 0; // UC: first servings of look-ahead files
    uint64_t networkUs = 0;     // NT: fetch start to completion, fresh network replies
    uint64_t cacheUs = 0;       // CT: serving start to its last byte handed to the kernel
    uint64_t aheadReceived = 0; // bytes received by look-ahead fetches
    uint64_t tunnels = 0;       // HTTPS tunnels opened
    uint64_t tunnelBytes = 0;   // bytes relayed to the browser through tunnels

    void load(SettingsStore& settings);
    void save(SettingsStore& settings) const;
    void reset();
    [[nodiscard]] bool operator==(const Statistics&) const = default;

    // Share of the delivered bytes that came from the look-ahead: (C * 100) / (C + T), 0 when C + T is 0.
    [[nodiscard]] uint32_t share() const;
    // The time the look-ahead saved as a share of the time the pages would have taken from the
    // network: saved / (NT + NT / T * C) * 100, truncated, 0 to 100; 0 when nothing was saved.
    [[nodiscard]] uint32_t timeGained() const;
    // (UC * 100) / (UC + UT), 0 when UC + UT is 0.
    [[nodiscard]] uint32_t aheadUrlShare() const;
    // (P * 100) / (T + C), 0 when T + C is 0.
    [[nodiscard]] uint32_t proxyVolume() const;
    // Seconds saved: network time per byte times the bytes from the look-ahead, less the time
    // spent serving them; 0 when T is 0 or the result would be negative.
    [[nodiscard]] double secondsSaved() const;
    // Bytes fetched ahead and never served (yet): aheadReceived - C, at least 0.
    [[nodiscard]] uint64_t unseenAheadBytes() const;

    // Parses decimal text (optional blanks and sign); no digits read as 0; "-n" is the 32-bit
    // value 2^32 - n; values beyond 2^64 keep their low 64 bits.
    [[nodiscard]] static uint64_t parseCounter(const char* text);

private:
    // What the bytes served ahead would have taken from the network (NT / T * C), in µs; 0 when T is 0.
    [[nodiscard]] long double networkEstimateUs() const;
    // That estimate less the time serving them took (CT); negative when they came slower.
    [[nodiscard]] long double savedUs() const;
    [[nodiscard]] uint64_t* slot(int index);
    [[nodiscard]] const uint64_t* slot(int index) const;
};

} // namespace tarvello
