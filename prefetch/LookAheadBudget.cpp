/*
 * Meters look-ahead bytes against one page read. Budget decisions pass through renew(), so the
 * first one after the learning's page-read clock moves starts afresh, while the typical size and
 * the remembered big pages carry over. noteStarted() does not renew, so it belongs after
 * mayStart(). The learning is held by reference and must outlive this object.
 */
#include "prefetch/LookAheadBudget.h"

#include "prefetch/LinkLearning.h"

#include <algorithm>
#include <climits>

namespace tarvello
{

LookAheadBudget::LookAheadBudget(const LinkLearning& learning)
    : learning_(learning), readsSeen_(learning.pageReads()), budget_(learning.currentBudget())
{
}

void LookAheadBudget::renew()
{
    if (learning_.pageReads() == readsSeen_)
    {
        return;
    }
    readsSeen_ = learning_.pageReads();
    budget_ = learning_.currentBudget();
    spent_ = 0;
    started_ = 0;
}

int64_t LookAheadBudget::left()
{
    renew();
    return budget_ - spent_;
}

int64_t LookAheadBudget::perRead()
{
    renew();
    return budget_;
}

bool LookAheadBudget::mayStart(int running)
{
    const int64_t rest = left();
    // With typical_ at 65536 and two fetches running, a third needs 196608 bytes left.
    return started_ == 0 || rest >= (int64_t{std::max(running, 0)} + 1) * typical_;
}

bool LookAheadBudget::fits(const std::string& address)
{
    renew();
    const auto known = std::find_if(bigPages_.begin(), bigPages_.end(),
                                    [&address](const auto& page) { return page.first == address; });
    return known == bigPages_.end() || (started_ == 0 && known->second <= budget_);
}

void LookAheadBudget::noteBytes(int64_t count)
{
    renew();
    spent_ = count > 0 && spent_ < INT64_MAX - count ? spent_ + count : spent_;
}

bool LookAheadBudget::mayReceive(const std::string& address, int64_t bodyLeft)
{
    // A body read to the close (INT64_MAX) announces no length: it is let come.
    if (bodyLeft == INT64_MAX)
    {
        return true;
    }
    // Moves an eighth of the way to the new size: from 65536, a body of 131072 gives 73728.
    typical_ += (std::max<int64_t>(bodyLeft, 0) - typical_) / 8;
    if (bodyLeft <= left())
    {
        return true;
    }
    std::erase_if(bigPages_, [&address](const auto& page) { return page.first == address; });
    if (bigPages_.size() >= MaxBigPages)
    {
        bigPages_.pop_front();
    }
    bigPages_.emplace_back(address, bodyLeft);
    // left() is then at most 0, so once a fetch is counted, mayStart() refuses until the next
    // read.
    spent_ = std::max(spent_, budget_);
    return false;
}

} // namespace tarvello
