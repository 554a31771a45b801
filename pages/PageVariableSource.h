#pragma once

#include "pages/VariableSource.h"

#include <string>

namespace tarvello
{

class ControlPageHost;
class DayChart;
class Template;

// The alias list's view state, kept for the whole run and changed by the alias page's forms.
struct AliasListView
{
    std::string mask = "*";
    int offset = 0;
    int pageSize = 20;
    bool sortAlpha = true;
};

// The loops of the control-page templates, drawn from the proxy through ControlPageHost. Each step
// may set further variables of the current template:
//
//   ALIAS         words matching the view's mask (sorted when asked), one page of them; ALIAS_Q
//                 is the word encoded for an address
//   URL           targets of the word in variable ALIAS; URL_DD, URL_MM, URL_HH, URL_MI, URL_SS
//                 ("%02d"), URL_YY ("%04d"), URL_HASDATE ("1" when the target has a date, else the
//                 date variables are zeros), URL_Q (encoded)
//   DATE          days of the e-mail book, newest first, as DDMMYY; EMAIL_DD, EMAIL_MM, EMAIL_YY
//   EMAIL         addresses of the day last given by DATE; EMURL (page found on), EMURL_TITLE (its
//                 title, or the page when it has none), EMAIL_Q (encoded)
//   AHEAD_DOMAIN  hosts with anticipated pages in the main cache, newest first
//   AHEAD_URL     anticipated pages of the host in variable AHEAD_DOMAIN
//   FEXT          extension rules other than _NONE and _OTHER; FEXT_VALUE "1" or "0"
//   GOHREFCGI     keys of that settings section until a missing or empty one; GOHREFCGI_VALUE
//   _HDOMS        recent hosts, newest first
//   _HEXTS        recent extensions, newest first
//   DAY           the days of the chart given by setChart, oldest first, as their labels;
//                 DAY_TITLE, and the places DAY_CX, DAY_NETX, DAY_NETY, DAY_NETH, DAY_AHEADX,
//                 DAY_AHEADY, DAY_AHEADH, DAY_SECY (DayChart::Bar)
// Any other loop name gives no values.
class PageVariableSource : public VariableSource
{
public:
    PageVariableSource(ControlPageHost& host, const AliasListView& view) : host_(host), view_(view) {}

    // The template being expanded, which receives the per-step variables; null when none.
    void setCurrentTemplate(Template* current) { current_ = current; }
    // The chart the DAY loop draws from while a page is expanded; null for none.
    void setChart(const DayChart* chart) { chart_ = chart; }

    void beginLoop(std::string_view loopName) override;
    [[nodiscard]] std::optional<std::string> nextValue(std::string_view loopName) override;

private:
    void set(std::string_view name, std::string_view value);
    void setNumber(std::string_view name, const char* format, int value);

    ControlPageHost& host_;
    const AliasListView& view_;
    Template* current_ = nullptr;
    int gohrefcgiIndex_ = 0;
    const DayChart* chart_ = nullptr;
    size_t dayIndex_ = 0;
};

} // namespace tarvello
