#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvello
{

// How long the browser must have had no request in progress before the look-ahead starts,
// learnt from this user's own page loads.
//
// A page load is not one burst: a script asks for more a little after the page seemed done, a
// lazy image when it scrolls into view. Such a pause, ended by a request for a part of the page
// (not by the next page, which is the user reading), is noted; the wait is a little longer than
// all but the longest of the last Kept pauses, so that the look-ahead starts as soon as this
// user's pages are usually done and seldom has to give way to their stragglers. It never exceeds
// LongestMs: beyond that the quiet is the user reading. Without pauses noted it is FirstMs.
class QuietWait
{
public:
    static constexpr uint32_t FirstMs = 300;
    static constexpr uint32_t ShortestMs = 200;
    static constexpr uint32_t LongestMs = 1000;
    static constexpr uint32_t MarginMs = 100;
    static constexpr size_t Kept = 16;

    // The scheduler's view: the browser has a request in progress, or has none (since now, if it
    // had one until then).
    void noteBusy() { quiet_ = false; }
    void noteQuiet(uint32_t now);
    // A request begins: after a quiet, a part of a page is noted as a pause of the page's load;
    // a navigation is the user reading, not noted.
    void noteRequest(uint32_t now, bool navigation);
    // The browser asked for a part of a page after ms of quiet.
    void notePause(uint32_t ms);
    [[nodiscard]] uint32_t waitMs() const;

private:
    bool quiet_ = false;
    uint32_t quietSinceMs_ = 0;
    std::array<uint32_t, Kept> pauses_{};
    size_t count_ = 0; // pauses noted, at most Kept held
    size_t next_ = 0;  // where the next one goes
};

} // namespace tarvello
