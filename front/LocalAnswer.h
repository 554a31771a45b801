#pragma once

#include "front/RequestRules.h"

#include <string>
#include <string_view>

namespace tarvello
{

class BrowserConnection;
class ExchangeOwner;
struct ExchangeParts;

// The requests the proxy answers itself, by their route: the page for a browser that takes the
// proxy for a web server, other schemes, the control pages and their menu frame, the shortcuts
// and the one-word hosts, and the blank image in place of an advertisement. Made for one use on a
// connection; each answer may complete (destroy) the connection.
class LocalAnswer
{
public:
    LocalAnswer(BrowserConnection& connection, ExchangeOwner& owner);

    // Every route but Proxy and Ignore.
    void answer(RequestRules::Route route);
    void answerBlankImage();

private:
    void showInMenuFrame(std::string_view page, const std::string* mask);
    void answerOneWordHost();
    // The page "http://tarvello/OFFLINE" with its query (the switch, the search).
    void showOfflinePage(std::string_view query);

    BrowserConnection& connection_;
    ExchangeOwner& owner_;
    const ExchangeParts& parts_;
};

} // namespace tarvello
