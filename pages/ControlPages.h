#pragma once

#include "pages/FormQuery.h"
#include "pages/PageVariableSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class ControlPageHost;
class DayChart;
class Template;

// One browser request for the proxy's own site, as the Engine hands it over.
struct ControlRequest
{
    int64_t connection = -1;          // browser socket handle
    std::string_view request;         // header and, for a POST, the body that followed it
    std::string_view path;            // the path of the request URL (query included)
    std::string_view ifModifiedSince; // the request's "If-Modified-Since" value, or empty
    int contentLength = 0;            // POST body length announced by the request
    bool foreignHost = false;         // the request named a shortcut or one-word host, not the proxy's own
};

// The proxy's own web site: local files from the documents directory ("DOC") and pages generated
// from templates (menu, configuration, statistics, aliases, e-mail addresses, confirmation,
// unknown command).
//
// Addresses: "/" NAME "?" QUERY (GET) or "/" NAME with a form body (POST) is page NAME; any other
// GET path is a local file, except that "/" NAME alone, for a page name (CONFIG, AHEAD, ALIAS,
// EMAIL, MENU, any case) with no such file, is that page with no fields: it is the address a
// browser shows after a form was posted, and what it bookmarks. Requests that change anything (a configuration PART
// with fields,
// "_ZEROCOUNT", "_RESETAHEAD", "_DELALIAS", "_DELURL", "_DELDATE", "_DELEMAIL" without "_CONFIRM",
// "_EXPORT") must carry the field "_TOKEN" with this run's secret, which the pages put into their
// own forms and links (template variable `_TOKEN`); any other page on the web could otherwise make
// the browser ask for them. Without it nothing changes and the 403 reply explains why. The
// confirmation page of a deletion also needs it: it hands out a link that carries the token.
//
// Framing: every reply says that only the proxy's own pages may frame it ("X-Frame-Options:
// SAMEORIGIN", "frame-ancestors 'self'"), so that no other site can show a control page under a
// decoy. The menu frame set therefore lives on the proxy's own host: asked for on a shortcut or
// one-word host, it is a redirect to "http://tarvello/MENU?_FRAME=" page (MenuField), and its
// frames are addresses on the host that served it.
//
// The configuration page saves every part a request names (one form posts all the sections the
// page shows, each with its "PART" field). It refuses a number field that is not a whole number
// (naming the field in `_ERROR`, with `_HASERROR` "1") and changes nothing of that part; `_SAVED`
// is "1" when every part named was saved, "2" when the others were saved.
//
// The statistics page shows the percentages and beside them the absolute figures: `_MBBROWSER`,
// `_MBAHEAD`, `_MBUNSEEN` (megabytes with a decimal comma), `_AHEADPAGES`, `_SECSAVED` (seconds),
// and the HTTPS tunnels apart, `_TUNNELS` and `_MBTUNNEL`; the counts with their words,
// `_PAGESSERVED` ("1 página servida") and `_TUNNELSTEXT` ("3 túneles"); `_HTTPSCACHE` "1" when
// HTTPS pages go through the cache; `_HASAHEAD` "1" when any page fetched ahead is listed. The
// chart of the last days: `_HASDAYS` ("1" when any day had traffic), `_CHART_POINTS`,
// `_CHART_MBTOP`, `_CHART_MBMIDDLE`, `_CHART_STOP`, `_CHART_SMIDDLE` and the DAY loop (DayChart).
//
// Generated pages (and the e-mail export) are built in memory and sent with sendPage: they carry
// this run's token and the user's data, and a file in DOC could be read by another local user.
//
// Every page gets the standard variables NETC, _MASK, _PAGESIZE, _OFFSET, _SORTALPHA, and also
// _TOKEN and _MASK_Q (the mask encoded for an address). The alias page adds _TOTALALIAS,
// LASTOFFSET, _FIRSTONTHISPAGE, _LASTONTHISPAGE, NEXTOFFSET/HASNEXT, PREVOFFSET/HASPREV and
// _HASALIAS ("1" when any word matches); the e-mail page adds _HASEMAIL ("1" when any day exists).
class ControlPages
{
public:
    static constexpr const char* TokenField = "_TOKEN";
    // The field of the menu page that names the page in its frame.
    static constexpr const char* MenuField = "_FRAME";
    // Header lines of every reply: no other site may frame a control page.
    static constexpr std::string_view FramingHeaders =
        "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n";

    // token: this run's secret (makeToken), never logged.
    ControlPages(ControlPageHost& host, std::string token);
    ~ControlPages();

    // A request on a control host whose path is longer than one character.
    void dispatchControlRequest(const ControlRequest& request);
    // Shows page (e.g. "CONFIG", "ALIAS") inside the menu's frame set: the frame address becomes
    // "/" + page + "?" (plus "_MASK=" mask "&_SORTALPHA=1" when mask is given), the form query is
    // emptied and the menu page is served. On a foreign host the answer is a redirect to the menu
    // page on the proxy's own host with the same frame.
    // "/TVCA.CRT": the user's authority for a browser Tarvello did not configure (404 while
    // there is none).
    void serveAuthority(const ControlRequest& request);
    void showInMenuFrame(const ControlRequest& request, std::string_view page, const std::string* mask);
    // Serves page name with the current form query (the one dispatchControlRequest read).
    void servePage(const ControlRequest& request, std::string_view name);
    // Serves DOC + path (path begins with "/"); also the blank image that replaces advertisements.
    void serveLocalFile(const ControlRequest& request, std::string_view path);

    [[nodiscard]] const FormQuery* formQuery() const { return formQuery_ ? &*formQuery_ : nullptr; }
    [[nodiscard]] const std::string& token() const { return token_; }

    // 32 hexadecimal digits from the platform's random source.
    [[nodiscard]] static std::string makeToken();
    // The text with every "_TOKEN=" value replaced by "*", for log lines.
    [[nodiscard]] static std::string withoutToken(std::string_view text);

    // Replies sent in one piece.
    static constexpr std::string_view NotFoundReply =
        "HTTP/1.0 404 URL not found\r\nContent-type: text/html\r\n"
        "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n"
        "<HTML><BODY><H1>Tarvello -- URL no encontrado</H1></BODY></HTML>";
    static constexpr std::string_view InternalErrorReply =
        "HTTP/1.0 500 Internal error\r\nContent-type: text/html\r\n"
        "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n"
        "<HTML><BODY><H1>Tarvello -- Error interno</H1></BODY></HTML>";
    static constexpr std::string_view NotModifiedReply =
        "HTTP/1.0 304 Unchanged\r\nContent-type: text/html\r\n\r\n<HTML><BODY></BODY></HTML>";
    static const std::string_view RefusedReply;

private:
    enum class Outcome
    {
        Generated, // the page text is ready for sendGeneratedPage
        Refused,   // a change without this run's token: the 403 reply
        NotFound   // the 404 reply
    };

    void sendGeneratedPage(const ControlRequest& request);
    Outcome configPage();
    Outcome aheadPage();
    static void setChartVariables(Template& page, const DayChart& chart);
    Outcome aliasPage();
    Outcome emailPage();
    Outcome confirmationPage(std::string_view listPage, std::string_view commandField);
    void generate(std::string_view templateKey, bool aliasMode, const std::function<void(Template&)>& fill);
    void setStandardVariables(Template& page, bool aliasMode);
    // The configuration parts (1 to 8) the request names in its "PART" fields.
    [[nodiscard]] std::vector<int> postedParts() const;
    void applyConfigChanges(int part);
    // The message for the first number field of the part that is not a whole number, or empty.
    [[nodiscard]] std::string badNumberOf(int part) const;
    [[nodiscard]] bool documentExists(std::string_view path);
    void refuse(const ControlRequest& request);

    [[nodiscard]] bool authorized() const;
    [[nodiscard]] int fieldsBesideToken() const;
    [[nodiscard]] std::string documentsDirectory();
    [[nodiscard]] std::string templatePath(std::string_view key);
    [[nodiscard]] std::string mimeType(std::string_view key, std::string_view fallback);
    void flagRule(std::string_view key);

    ControlPageHost& host_;
    std::string token_;
    std::optional<FormQuery> formQuery_;
    AliasListView view_;
    PageVariableSource source_;
    std::string frameUrl_;
    std::string pageContentType_;
    std::string pageText_;
    std::string pageExtraHeaders_; // header lines of this page beyond the standard ones
};

} // namespace tarvello
