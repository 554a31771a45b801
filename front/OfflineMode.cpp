#include "front/OfflineMode.h"

#include <algorithm>

namespace tarvello
{

bool OfflineMode::set(bool on, std::vector<std::string>& handedOver)
{
    if (on == on_)
    {
        return false;
    }
    on_ = on;
    if (!on_)
    {
        handedOver = std::move(waiting_);
        waiting_.clear();
    }
    return true;
}

void OfflineMode::noteWaiting(const std::string& address)
{
    if (std::find(waiting_.begin(), waiting_.end(), address) != waiting_.end())
    {
        return;
    }
    if (waiting_.size() >= MaxWaiting)
    {
        waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(address);
}

} // namespace tarvello
