#include "front/OfflinePage.h"

#include "cache/PageFile.h"
#include "cache/StoredReply.h"
#include "foundation/AsciiFold.h"
#include "foundation/Url.h"
#include "pages/FormQuery.h"
#include "pages/Template.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tarvello
{

namespace
{

// Takes the first title the scanner reports.
class TitleListener : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner& /*scanner*/, int /*status*/) override { return 1; }
    void onStop(HtmlScanner& /*scanner*/) override {}
    void onLink(HtmlScanner& /*scanner*/, const std::string& /*link*/, const PageContext& /*context*/) override {}
    void onTitle(HtmlScanner& /*scanner*/, const std::string& title) override
    {
        if (!title_)
        {
            title_ = title;
        }
    }
    void onInline(HtmlScanner& /*scanner*/, const std::string& /*resource*/, InlineKind /*kind*/) override {}

    [[nodiscard]] const std::optional<std::string>& title() const { return title_; }

private:
    std::optional<std::string> title_;
};

int64_t modifiedNs(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
    {
        return 0;
    }
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

std::string megabytes(int64_t bytes)
{
    const int64_t tenths = (bytes + 50000) / 100000; // "_CACHEMB" counts megabytes of 10^6 bytes
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

std::string hostOf(const std::string& url)
{
    const Url parsed(url);
    return parsed.isParsed() ? parsed.host() : url;
}

std::string switchForm(const OfflinePage::View& view)
{
    std::string out = "<form method=\"get\" action=\"/OFFLINE\"><input type=\"hidden\" name=\"_TOKEN\" value=\"" +
                      Template::escapeHtml(view.token) + "\"><input type=\"hidden\" name=\"_OFFLINE\" value=\"" +
                      (view.offline ? "0" : "1") + "\">";
    out += view.offline ? "<p><b>Trabajando sin conexi&oacute;n</b>: Tarvello no env&iacute;a nada a la red y "
                          "sirve las p&aacute;ginas guardadas tal como est&aacute;n.</p>"
                          "<button>Volver a trabajar con conexi&oacute;n</button>"
                        : "<p>Con conexi&oacute;n: las p&aacute;ginas llegan de la red.</p>"
                          "<button>Trabajar sin conexi&oacute;n</button>";
    return out + "</form>";
}

} // namespace

std::optional<std::string> OfflinePage::titleOf(const std::string& path)
{
    const std::unique_ptr<PageFile> file = PageFile::open(path, TitleReadBytes);
    if (file == nullptr)
    {
        return std::nullopt;
    }
    const std::optional<StoredReply> stored = StoredReply::read(file->first());
    if (!stored || stored->head().status() != 200)
    {
        return std::nullopt;
    }
    const std::string_view type = stored->head().field("Content-Type").value_or(std::string_view());
    if (!ascii::containsFold(type, "html"))
    {
        return std::nullopt;
    }
    TitleListener listener;
    HtmlScanner scanner(&listener);
    scanner.start(stored->head());
    scanner.feed(file->first().substr(stored->headLength()));
    return listener.title().value_or(std::string());
}

std::string OfflinePage::reply(const std::vector<DiskCache::Listed>& pages, const View& view)
{
    struct Dated
    {
        const DiskCache::Listed* page;
        int64_t used;
    };
    std::vector<Dated> dated;
    dated.reserve(pages.size());
    for (const DiskCache::Listed& page : pages)
    {
        dated.push_back({&page, modifiedNs(page.path)});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.used > b.used; });

    struct Shown
    {
        std::string url;
        std::string title;
    };
    // Sites in the order of their newest page, each with its pages newest first.
    std::vector<std::pair<std::string, std::vector<Shown>>> sites;
    std::map<std::string, size_t> siteAt;
    size_t shown = 0;
    size_t reads = 0;
    for (const Dated& entry : dated)
    {
        if (shown >= MaxShown || reads >= MaxTitleReads)
        {
            break;
        }
        ++reads;
        const std::optional<std::string> title = titleOf(entry.page->path);
        if (!title)
        {
            continue;
        }
        if (!view.search.empty() && !ascii::containsFold(entry.page->url, view.search) &&
            !ascii::containsFold(*title, view.search))
        {
            continue;
        }
        const std::string host = hostOf(entry.page->url);
        const auto [at, added] = siteAt.emplace(host, sites.size());
        if (added)
        {
            sites.emplace_back(host, std::vector<Shown>());
        }
        sites[at->second].second.push_back({entry.page->url, *title});
        ++shown;
    }

    std::string body = "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarvello -- "
                       "Lectura sin conexi&oacute;n</title></head><body><h1>Lectura sin conexi&oacute;n</h1>";
    body += switchForm(view);
    body += "<p id=\"size\">Cach&eacute;: " + megabytes(view.cacheBytes) + " de " + megabytes(view.limitBytes) + "</p>";
    body += "<form method=\"get\" action=\"/OFFLINE\"><label>Buscar en t&iacute;tulos y direcciones <input "
            "type=\"search\" name=\"q\" value=\"" +
            Template::escapeHtml(view.search) + "\"></label> <button>Buscar</button></form>";
    if (!view.waiting.empty())
    {
        body += "<h2>Pendientes de traer al volver la conexi&oacute;n</h2><ul id=\"waiting\">";
        for (const std::string& url : view.waiting)
        {
            body += "<li>" + Template::escapeHtml(url) + "</li>";
        }
        body += "</ul>";
    }
    body += "<h2>P&aacute;ginas guardadas</h2>";
    if (sites.empty())
    {
        body += view.search.empty() ? "<p>No hay ninguna p&aacute;gina guardada.</p>"
                                    : "<p>Ninguna p&aacute;gina guardada coincide con la b&uacute;squeda.</p>";
    }
    for (const auto& [host, list] : sites)
    {
        body += "<h3>" + Template::escapeHtml(host) + "</h3><ul>";
        for (const Shown& page : list)
        {
            const std::string& label = page.title.empty() ? page.url : page.title;
            body +=
                "<li><a href=\"" + Template::escapeHtml(page.url) + "\">" + Template::escapeHtml(label) + "</a></li>";
        }
        body += "</ul>";
    }
    body += "</body></html>";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string OfflinePage::notKeptReply(const std::string& url, bool waits)
{
    std::string body = "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarvello -- "
                       "P&aacute;gina no guardada</title></head><body><h1>Tarvello -- P&aacute;gina no "
                       "guardada</h1><p>Est&aacute; trabajando sin conexi&oacute;n y Tarvello no tiene guardada <b>" +
                       Template::escapeHtml(url) + "</b>.</p>";
    body += waits ? "<p>Se traer&aacute; en cuanto vuelva a trabajar con conexi&oacute;n.</p>" : "";
    body += "<p><a href=\"http://tarvello/OFFLINE\">Volver a trabajar con conexi&oacute;n</a> o ver las "
            "p&aacute;ginas guardadas.</p></body></html>";
    return "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string OfflinePage::tunnelRefusedReply()
{
    return "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><h1>Tarvello "
           "-- Sin conexi&oacute;n</h1><p>Est&aacute; trabajando sin conexi&oacute;n.</p></body></html>";
}

OfflinePage::Answer OfflinePage::answer(std::string_view query, View view, DiskCache* cache)
{
    const FormQuery form(query.empty() ? query : query.substr(1));
    Answer out;
    if (form.fieldText("_OFFLINE") != nullptr)
    {
        // The switch changes what the proxy does: only from this run's own pages.
        const std::string* token = form.fieldText("_TOKEN");
        if (view.token.empty() || token == nullptr || *token != view.token)
        {
            out.reply = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>"
                        "<h1>Tarvello -- Orden rechazada</h1><p>Vuelva a darla desde la p&aacute;gina <a "
                        "href=\"/OFFLINE\">Lectura sin conexi&oacute;n</a>.</p></body></html>";
            return out;
        }
        out.switchTo = form.fieldFlag("_OFFLINE", 0) != 0;
        // Back to the plain page, so that a reload does not switch again.
        out.reply = "HTTP/1.0 303 See Other\r\nLocation: /OFFLINE\r\nContent-Length: 0\r\n\r\n";
        return out;
    }
    if (const std::string* search = form.fieldText("q"))
    {
        view.search = *search;
    }
    std::vector<DiskCache::Listed> kept;
    if (cache != nullptr)
    {
        view.cacheBytes = cache->size();
        view.limitBytes = cache->limit();
        kept = cache->listPages();
    }
    out.reply = reply(kept, view);
    out.generated = true;
    return out;
}

} // namespace tarvello
