#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvello
{

// The offline mode's state: whether it is on, and the addresses asked for meanwhile that the
// cache could not answer, to be fetched ahead once it is off (at most MaxWaiting, the oldest
// giving way; each once).
class OfflineMode
{
public:
    static constexpr size_t MaxWaiting = 100;

    [[nodiscard]] bool isOn() const { return on_; }
    // Turns the mode on or off; false when it already was so. Turning it off hands over the
    // addresses waiting (into handedOver) and forgets them.
    bool set(bool on, std::vector<std::string>& handedOver);
    void noteWaiting(const std::string& address);
    [[nodiscard]] const std::vector<std::string>& waiting() const { return waiting_; }

private:
    bool on_ = false;
    std::vector<std::string> waiting_; // oldest first
};

} // namespace tarvello
