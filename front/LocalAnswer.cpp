#include "front/LocalAnswer.h"

#include "foundation/AsciiFold.h"
#include "front/BrowserConnection.h"
#include "front/ExchangeOwner.h"
#include "front/OfflineMode.h"
#include "front/OfflinePage.h"
#include "pages/ControlPages.h"
#include "stores/AliasStore.h"

#include <algorithm>
#include <cstdint>

namespace tarvello
{

LocalAnswer::LocalAnswer(BrowserConnection& connection, ExchangeOwner& owner)
    : connection_(connection), owner_(owner), parts_(owner.parts())
{
}

void LocalAnswer::answer(RequestRules::Route route)
{
    switch (route)
    {
    case RequestRules::Route::ConfigurePage:
    {
        const std::string page = RequestRules::configurePage(
            "127.0.0.1", owner_.configuredPort() != 0 ? owner_.configuredPort() : connection_.listener().localPort());
        parts_.log(page);
        connection_.answer(page);
        return;
    }
    case RequestRules::Route::UnsupportedScheme:
    {
        const std::string page = RequestRules::unsupportedSchemePage(connection_.url.scheme());
        parts_.log(page);
        connection_.answer(page);
        return;
    }
    case RequestRules::Route::ControlMenu:
        showInMenuFrame("CONFIG", nullptr);
        return;
    case RequestRules::Route::ControlPage:
    {
        if (parts_.pages == nullptr)
        {
            connection_.answer(RequestRules::NotFoundReply);
            return;
        }
        // The page may complete (destroy) the connection: it reads copies.
        const std::string copy = connection_.request;
        const std::string path = connection_.url.path();
        if (const std::string_view page = std::string_view(path).substr(0, path.find('?'));
            ascii::equalsFold(page, "/OFFLINE"))
        {
            showOfflinePage(std::string_view(path).substr(page.size()));
            return;
        }
        const std::string since = connection_.ifModifiedSince;
        ControlRequest control;
        control.connection = connection_.socket;
        control.request = copy;
        control.path = path;
        control.ifModifiedSince = since;
        control.contentLength = static_cast<int>(std::min<int64_t>(connection_.contentLength, INT32_MAX));
        parts_.pages->dispatchControlRequest(control);
        return;
    }
    case RequestRules::Route::Shortcut:
    {
        const std::string& host = connection_.url.host();
        static const std::string AllWords = "*";
        if (host == "!")
        {
            showInMenuFrame("CONFIG", nullptr);
        }
        else if (host == "?" || host == "??")
        {
            showInMenuFrame("AHEAD", nullptr);
        }
        else
        {
            showInMenuFrame(host == "**" ? "EMAIL" : "ALIAS", &AllWords);
        }
        return;
    }
    case RequestRules::Route::OneWord:
        answerOneWordHost();
        return;
    default:
        break;
    }
}

void LocalAnswer::answerBlankImage()
{
    if (parts_.pages == nullptr)
    {
        connection_.answer(RequestRules::NotFoundReply);
        return;
    }
    const std::string since = connection_.ifModifiedSince;
    ControlRequest control;
    control.connection = connection_.socket;
    control.ifModifiedSince = since;
    parts_.pages->serveLocalFile(control, "/blankbut.gif");
}

void LocalAnswer::showInMenuFrame(std::string_view page, const std::string* mask)
{
    if (parts_.pages == nullptr)
    {
        connection_.answer(RequestRules::NotFoundReply);
        return;
    }
    ControlRequest control;
    control.connection = connection_.socket;
    control.foreignHost = !RequestRules::isControlHost(connection_.url.host());
    parts_.pages->showInMenuFrame(control, page, mask);
}

void LocalAnswer::answerOneWordHost()
{
    const std::string word = connection_.url.host();
    int targets = 0;
    std::string first;
    if (parts_.aliases != nullptr)
    {
        parts_.aliases->beginSearch(word);
        AliasStore::Date date;
        AliasStore::Time time;
        while (targets < 2)
        {
            std::optional<std::string> target = parts_.aliases->nextTarget(date, time);
            if (!target)
            {
                break;
            }
            if (targets++ == 0)
            {
                first = std::move(*target);
            }
        }
    }
    if (targets == 1)
    {
        const std::string page = RequestRules::movedPage(first);
        parts_.log(page);
        connection_.answer(page);
        return;
    }
    const std::string mask = targets == 0 ? "*" + word + "*" : word;
    showInMenuFrame("ALIAS", &mask);
}

void LocalAnswer::showOfflinePage(std::string_view query)
{
    OfflinePage::View view;
    view.offline = parts_.offline->isOn();
    view.token = parts_.pages != nullptr ? parts_.pages->token() : std::string();
    view.waiting = parts_.offline->waiting();
    OfflinePage::Answer answered = OfflinePage::answer(query, std::move(view), parts_.cache);
    if (answered.switchTo)
    {
        owner_.setOffline(*answered.switchTo);
    }
    if (answered.generated)
    {
        connection_.sendPage(std::move(answered.reply));
        return;
    }
    connection_.answer(answered.reply);
}
} // namespace tarvello
