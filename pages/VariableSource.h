#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// Where a template's loops draw their values from. Operations in slot order.
class VariableSource
{
public:
    // Prepares the values of the named loop.
    virtual void beginLoop(std::string_view loopName) = 0;
    // The next value of the loop, or none when it is over (a name the source does not know is
    // over at once). May also set further variables of the template being expanded.
    [[nodiscard]] virtual std::optional<std::string> nextValue(std::string_view loopName) = 0;
    virtual ~VariableSource() = default;
};

} // namespace tarvello
