#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace tarvello
{

class LinkLearning;

// The bytes the look-ahead may still fetch for the page read last: the learned budget of its
// site (LinkLearning::currentBudget) at each new page read, less every byte the look-ahead
// receives from then on, as it comes over the wire (a page's inline parts included, since they
// come through fetches of their own).
//
// - mayStart: the first fetch after a page read always starts; a further one only while the
//   bytes left cover a typical page for it and for each fetch still running (their pages are
//   still to come), so that fetches side by side do not overrun the budget together. The
//   typical page is the mean of the bodies announced lately, RunningReserve before any.
// - fits: a page already known to be larger than the budget waits for a page read whose budget
//   holds it, and is then taken only as that read's first fetch, when all of it is left (big
//   pages go last, or not at all when the budget never grows to them).
// - mayReceive: a reply whose announced body is larger than what is left is cut at its head,
//   and its size is remembered (at most MaxBigPages addresses, the oldest forgotten first). The
//   cut spends the rest of the budget: an origin sends on until it sees the close, often the
//   whole page, so trying one page after another there would cost more than the budget.
class LookAheadBudget
{
public:
    // A page of text with its markup: what a running fetch is taken to still bring.
    static constexpr int64_t RunningReserve = int64_t{64} << 10;
    static constexpr size_t MaxBigPages = 256;

    explicit LookAheadBudget(const LinkLearning& learning);

    [[nodiscard]] bool mayStart(int running);
    void noteStarted() { ++started_; }
    [[nodiscard]] bool fits(const std::string& address);
    // The mean announced body, for a fetch not started yet.
    [[nodiscard]] int64_t typicalPage() const { return typical_; }
    void noteBytes(int64_t count);
    [[nodiscard]] bool mayReceive(const std::string& address, int64_t bodyLeft);

    // Bytes the look-ahead may still fetch for this page read (negative when it overran).
    [[nodiscard]] int64_t left();
    // The budget of this page read.
    [[nodiscard]] int64_t perRead();

private:
    // A new page read renews the budget.
    void renew();

    const LinkLearning& learning_;
    uint64_t readsSeen_;
    int64_t budget_;
    int64_t spent_ = 0;
    int started_ = 0;
    int64_t typical_ = RunningReserve;
    std::deque<std::pair<std::string, int64_t>> bigPages_;
};

} // namespace tarvello
