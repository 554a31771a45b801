#include "origin/FetchFailure.h"

namespace tarvello
{

bool meansDisconnected(FetchFailure failure)
{
    return failure == FetchFailure::NameUnknown || failure == FetchFailure::Refused ||
           failure == FetchFailure::Unreachable || failure == FetchFailure::TimedOut;
}

std::string failureText(FetchFailure failure, std::string_view host, uint32_t port, uint32_t seconds)
{
    const std::string where = std::string(host) + ":" + std::to_string(port);
    switch (failure)
    {
    case FetchFailure::NameUnknown:
        return "Name not found: " + std::string(host);
    case FetchFailure::Refused:
        return "Connection refused by " + where;
    case FetchFailure::TimedOut:
        return "No reply from " + where + " within " + std::to_string(seconds) + " s";
    case FetchFailure::ProxyFailed:
        return "Upstream proxy failed for " + where;
    case FetchFailure::OwnAddress:
        return where + " is this proxy itself";
    case FetchFailure::Coding:
        return "Unsupported transfer coding from " + where;
    case FetchFailure::Closed:
        return where + " closed the connection without a reply";
    case FetchFailure::None:
    case FetchFailure::Unreachable:
        break;
    }
    return "Cannot reach " + where;
}

} // namespace tarvello
