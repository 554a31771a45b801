#include "pages/ControlPages.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"
#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "pages/ControlPageHost.h"
#include "pages/DayChart.h"
#include "pages/FigureText.h"
#include "pages/Template.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";
// The configuration page's forms are parts 1 to 8 (6 and 7 are pages of their own).
constexpr int LastConfigPart = 9;

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    return text;
}

// A name that the settings file writes and reads back unchanged as a key.
std::optional<std::string> storableKey(const std::string* text)
{
    if (!text)
    {
        return std::nullopt;
    }
    const std::string_view name = trimBlanks(*text);
    if (name.empty() || name.size() > static_cast<size_t>(SettingsStore::MaxNameLength) ||
        platform::ascii::hasControl(name) || name.find_first_of(":=") != std::string_view::npos ||
        name.front() == '[' || name.front() == ';')
    {
        return std::nullopt;
    }
    return std::string(name);
}

// The hosts of a "_NOINTERCEPT" list as the form gives them (one per line, or separated by commas
// or blanks), written as one line "a.example, b.example": anything but a host name's characters
// separates names, so the line always reads back as the names the user meant.
std::string hostList(std::string_view text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size())
    {
        const auto isHostChar = [](char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == '_';
        };
        size_t end = at;
        while (end < text.size() && isHostChar(text[end]))
        {
            ++end;
        }
        if (end > at && out.size() + (end - at) + 2 <= static_cast<size_t>(SettingsStore::MaxValueLength))
        {
            out.append(out.empty() ? "" : ", ").append(text.substr(at, end - at));
        }
        at = end == at ? at + 1 : end;
    }
    return out;
}

bool isSixDigitDay(std::string_view day)
{
    return day.size() == 6 && std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path segment ".." between "/" or "\" separators or at either end.
bool hasParentSegment(std::string_view path)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
        {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..")
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Content types that today's browsers insist on, used only when "MIME" has no key of its own.
const char* modernType(std::string_view extension)
{
    static constexpr std::pair<std::string_view, const char*> types[] = {{"css", "text/css"},
                                                                         {"js", "text/javascript"},
                                                                         {"png", "image/png"},
                                                                         {"svg", "image/svg+xml"},
                                                                         {"ico", "image/x-icon"}};
    for (const auto& [name, type] : types)
    {
        if (ascii::equalsFold(name, extension))
        {
            return type;
        }
    }
    return nullptr;
}

// The pages a request names; the confirmation page is reached only through its list page.
constexpr std::string_view PageNames[] = {"CONFIG", "AHEAD", "MENU", "ALIAS", "EMAIL"};

bool isPageName(std::string_view name)
{
    return std::any_of(std::begin(PageNames), std::end(PageNames),
                       [name](std::string_view page) { return ascii::equalsFold(page, name); });
}

// The pages the menu's frame may show.
bool isFramePage(std::string_view name)
{
    return isPageName(name) && !ascii::equalsFold(name, "MENU");
}

// The number fields of the configuration form by PART, with the label the form shows them under.
struct NumberField
{
    int part;
    const char* key;
    const char* label;
};
constexpr NumberField NumberFields[] = {
    {1, "_PROXYPORT", "Puerto"},
    {2, "_TIMEOUT", "Tiempo máximo de conexión"},
    {2, "_RETRY", "Intentos por petición"},
    {3, "_OUTSOCKNO", "Conexiones simultáneas al exterior"},
    {3, "_MAXAHEADS", "Páginas en la cola de anticipación"},
    {3, "_POWERPERCENT", "Potencia"},
    {9, "_CACHEMB", "Tamaño de la caché"},
};

// A whole number in the int range as the form fields are read: an optional sign and digits only.
bool isWholeNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return false;
    }
    return std::stoll(std::string(text)) <= INT32_MAX;
}

// The companion field that a confirmed command needs, and that the confirmation page shows.
const char* companionOf(std::string_view commandField)
{
    if (commandField == "_DELURL")
    {
        return "ALIAS";
    }
    if (commandField == "_DELEMAIL")
    {
        return "_DATE";
    }
    return nullptr;
}

// Fields that only choose what a list shows; the confirmation page's links may keep them.
bool isViewField(std::string_view name)
{
    return ascii::equalsFold(name, "_MASK") || ascii::equalsFold(name, "_OFFSET") ||
           ascii::equalsFold(name, "_PAGESIZE") || ascii::equalsFold(name, "_SORTALPHA");
}

const char* defaultTemplateName(std::string_view key)
{
    static constexpr std::pair<std::string_view, const char*> names[] = {
        {"MENU", "menu.ht"},     {"AHEAD", "ahead.ht"},     {"ALIAS", "alias.ht"},      {"EMAIL", "email.ht"},
        {"CONFIG", "config.ht"}, {"UNKNOWN", "unknown.ht"}, {"_CONFIRM", "_confirm.ht"}};
    for (const auto& [name, file] : names)
    {
        if (name == key)
        {
            return file;
        }
    }
    return "unknown.ht";
}

} // namespace

const std::string_view ControlPages::RefusedReply =
    "HTTP/1.0 403 Forbidden\r\nContent-type: text/html; charset=utf-8\r\n"
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n"
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
    "<meta name=\"referrer\" content=\"no-referrer\"><title>Tarvello -- Orden rechazada</title></head>"
    "<body style=\"font-family:sans-serif;max-width:40em;margin:2em auto\">"
    "<h1>Tarvello -- Orden rechazada</h1>"
    "<p>Esta petici&oacute;n quer&iacute;a cambiar la configuraci&oacute;n o los datos de Tarvello, pero no "
    "viene de sus propias p&aacute;ginas de control: le falta la clave de esta sesi&oacute;n.</p>"
    "<p>Puede que otra p&aacute;gina web haya intentado dar esta orden en su nombre. "
    "<strong>No se ha cambiado nada.</strong></p>"
    "<p>Si la orden era suya, vuelva a darla desde el <a href=\"/\">panel de control de Tarvello</a>.</p>"
    "</body></html>";

ControlPages::ControlPages(ControlPageHost& host, std::string token)
    : host_(host), token_(std::move(token)), source_(host, view_)
{
}

ControlPages::~ControlPages() = default;

std::string ControlPages::makeToken()
{
    std::random_device random; // the kernel's random source
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t word = random();
        for (int shift = 28; shift >= 0; shift -= 4)
        {
            token.push_back(digits[(word >> shift) & 15u]);
        }
    }
    return token;
}

std::string ControlPages::withoutToken(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t found = ascii::findFold(text, "_TOKEN=", pos);
        if (found == std::string_view::npos)
        {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, found + 7 - pos));
        out.push_back('*');
        // The token is made of letters and digits; whatever follows it stays.
        pos = found + 7;
        while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos])))
        {
            ++pos;
        }
    }
    return out;
}

bool ControlPages::authorized() const
{
    if (!formQuery_ || token_.empty())
    {
        return false;
    }
    const std::string* given = formQuery_->fieldText(TokenField);
    if (!given || given->size() != token_.size())
    {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < token_.size(); ++i)
    {
        difference |= static_cast<unsigned char>((*given)[i] ^ token_[i]);
    }
    return difference == 0;
}

int ControlPages::fieldsBesideToken() const
{
    if (!formQuery_)
    {
        return 0;
    }
    int count = 0;
    for (int i = 0; i < formQuery_->fieldCount(); ++i)
    {
        if (!ascii::equalsFold(*formQuery_->fieldNameAt(i), TokenField))
        {
            ++count;
        }
    }
    return count;
}

void ControlPages::refuse(const ControlRequest& request)
{
    formQuery_.reset();
    host_.sendReplyAndComplete(request.connection, RefusedReply);
}

std::string ControlPages::documentsDirectory()
{
    const char* doc = host_.settings().getString(Base, "DOC");
    return doc ? std::string(doc) : std::string("DOC");
}

std::string ControlPages::templatePath(std::string_view key)
{
    const char* name = host_.settings().getString("TEMPLATES", key);
    return documentsDirectory() + "/" + (name ? name : defaultTemplateName(key));
}

std::string ControlPages::mimeType(std::string_view key, std::string_view fallback)
{
    const char* type = host_.settings().getString("MIME", key);
    return type ? std::string(type) : std::string(fallback);
}

void ControlPages::dispatchControlRequest(const ControlRequest& request)
{
    const std::string_view path = request.path;
    if (ascii::startsWithFold(request.request, "POST"))
    {
        std::string_view body;
        if (const std::optional<size_t> headEnd = HttpHead::findEnd(request.request))
        {
            body = request.request.substr(*headEnd);
            if (request.contentLength >= 0 && body.size() > static_cast<size_t>(request.contentLength))
            {
                body = body.substr(0, static_cast<size_t>(request.contentLength));
            }
        }
        formQuery_.emplace(body);
        servePage(request, path.empty() ? path : path.substr(1));
        return;
    }
    const size_t question = path.find('?');
    if (question == std::string_view::npos && ascii::equalsFold(path, "/TVCA.CRT"))
    {
        serveAuthority(request);
        return;
    }
    if (question == std::string_view::npos)
    {
        const std::string_view name = path.substr(std::min<size_t>(1, path.size()));
        if (isPageName(name) && !documentExists(path))
        {
            formQuery_.emplace();
            servePage(request, name);
            return;
        }
        serveLocalFile(request, path);
        return;
    }
    formQuery_.emplace(path.substr(question + 1));
    servePage(request, path.substr(std::min<size_t>(1, question), question - std::min<size_t>(1, question)));
}

void ControlPages::serveAuthority(const ControlRequest& request)
{
    std::string fingerprint;
    const std::optional<std::string> pem = host_.authorityCertificate(fingerprint);
    if (!pem)
    {
        host_.sendReplyAndComplete(request.connection, NotFoundReply);
        return;
    }
    // The type browsers offer to import as an authority; never kept by a cache on the way.
    host_.sendReplyAndComplete(request.connection, "HTTP/1.0 200 OK\r\nContent-type: application/x-x509-ca-cert\r\n"
                                                   "Content-length: " +
                                                       std::to_string(pem->size()) + "\r\nCache-Control: no-store\r\n" +
                                                       std::string(FramingHeaders) + "\r\n" + *pem);
}

void ControlPages::showInMenuFrame(const ControlRequest& request, std::string_view page, const std::string* mask)
{
    const std::string view = mask ? "_MASK=" + FormQuery::encode(*mask) + "&_SORTALPHA=1" : std::string();
    if (request.foreignHost)
    {
        // Pages framed on another host would be refused by their own framing rule, and relative
        // frame addresses would name that host: the frame set is shown on the proxy's host.
        const std::string target =
            "http://tarvello/MENU?" + std::string(MenuField) + "=" + std::string(page) + (mask ? "&" + view : "");
        const std::string reply =
            "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\nCache-Control: no-store\r\nContent-type: text/html\r\n" +
            std::string(FramingHeaders) + "\r\n<HTML><BODY><A HREF=\"" + target + "\">Tarvello</A></BODY></HTML>";
        host_.sendReplyAndComplete(request.connection, reply);
        return;
    }
    frameUrl_ = "/" + std::string(page) + "?" + view;
    formQuery_.emplace();
    servePage(request, "MENU");
}

bool ControlPages::documentExists(std::string_view path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(documentsDirectory() + std::string(path), error);
}

void ControlPages::serveLocalFile(const ControlRequest& request, std::string_view path)
{
    std::string local(path);
    if (local == "/")
    {
        const char* home = host_.settings().getString(Base, "HOME");
        local = "/" + std::string(home ? home : "index.htm");
    }
    if (hasParentSegment(local) || std::find(local.begin(), local.end(), '\0') != local.end())
    {
        host_.sendReplyAndComplete(request.connection, NotFoundReply);
        return;
    }
    // What browsers ask for on their own: the program's icon, drawn once as SVG.
    if (local == "/favicon.ico" && !documentExists(local))
    {
        local = "/favicon.svg";
    }
    const std::string full = documentsDirectory() + local;
    std::error_code error;
    const bool isFile = std::filesystem::is_regular_file(full, error);
    const auto size = isFile ? std::filesystem::file_size(full, error) : 0;
    if (!isFile || error)
    {
        host_.sendReplyAndComplete(request.connection, NotFoundReply);
        return;
    }
    std::string type;
    const size_t dot = full.rfind('.');
    if (dot != std::string::npos)
    {
        const std::string extension = full.substr(dot + 1);
        if (const char* known = host_.settings().getString("MIME", extension))
        {
            type = known;
        }
        else if (const char* modern = modernType(extension))
        {
            type = modern;
        }
    }
    if (type.empty())
    {
        type = mimeType("(default)", "application/octet-stream");
    }
    if (!request.ifModifiedSince.empty() && ascii::startsWithFold(type, "image"))
    {
        host_.sendReplyAndComplete(request.connection, NotModifiedReply);
        return;
    }
    const std::string header = "HTTP/1.0 200 OK\r\nContent-type: " + type +
                               "\r\nContent-length: " + std::to_string(size) + "\r\n" + std::string(FramingHeaders) +
                               "\r\n";
    host_.sendFileWithHeader(request.connection, header, full, static_cast<int64_t>(size));
}

void ControlPages::servePage(const ControlRequest& request, std::string_view name)
{
    if (!formQuery_)
    {
        formQuery_.emplace();
    }
    pageText_.clear();
    pageContentType_ = mimeType("(CGI output)", "text/html");
    pageExtraHeaders_.clear();

    Outcome outcome = Outcome::Generated;
    if (ascii::equalsFold(name, "CONFIG"))
    {
        outcome = configPage();
    }
    else if (ascii::equalsFold(name, "AHEAD"))
    {
        outcome = aheadPage();
    }
    else if (ascii::equalsFold(name, "MENU"))
    {
        // "_FRAME" names the page of the frame (a bookmark, the redirect of a shortcut host).
        const std::string* framed = formQuery_->fieldText(MenuField);
        if (framed && isFramePage(*framed))
        {
            const std::string* mask = formQuery_->fieldText("_MASK");
            frameUrl_ = "/" + *framed + "?" + (mask ? "_MASK=" + FormQuery::encode(*mask) + "&_SORTALPHA=1" : "");
        }
        if (frameUrl_.empty())
        {
            frameUrl_ = "/CONFIG?";
        }
        generate("MENU", false, [this](Template& page) { page.setVariable("_RFRAME", frameUrl_); });
    }
    else if (ascii::equalsFold(name, "ALIAS"))
    {
        outcome = aliasPage();
    }
    else if (ascii::equalsFold(name, "EMAIL"))
    {
        outcome = emailPage();
    }
    else
    {
        const std::string command(name);
        generate("UNKNOWN", false, [&command](Template& page) { page.setVariable("COMMAND", command); });
    }
    if (outcome == Outcome::Refused)
    {
        refuse(request);
        return;
    }
    if (outcome == Outcome::NotFound)
    {
        formQuery_.reset();
        host_.sendReplyAndComplete(request.connection, NotFoundReply);
        return;
    }
    sendGeneratedPage(request);
}

void ControlPages::sendGeneratedPage(const ControlRequest& request)
{
    formQuery_.reset();
    std::string body = std::move(pageText_);
    pageText_.clear();
    if (body.empty())
    {
        host_.sendReplyAndComplete(request.connection, InternalErrorReply); // a template that gave nothing
        return;
    }
    std::string reply = "HTTP/1.0 200 OK\r\npragma: no-cache\r\nContent-type: " + pageContentType_ +
                        "\r\nContent-length: " + std::to_string(body.size()) + "\r\n" + std::string(FramingHeaders) +
                        pageExtraHeaders_ + "\r\n";
    reply += body;
    host_.sendPage(request.connection, std::move(reply));
}

void ControlPages::generate(std::string_view templateKey, bool aliasMode, const std::function<void(Template&)>& fill)
{
    Template page(&source_, templatePath(templateKey));
    source_.setCurrentTemplate(&page);
    fill(page);
    setStandardVariables(page, aliasMode);
    pageText_ = page.render();
    source_.setCurrentTemplate(nullptr);
}

void ControlPages::setStandardVariables(Template& page, bool aliasMode)
{
    page.setVariable("NETC", "Tarvello");
    page.setVariable("_MASK", view_.mask);
    page.setVariable("_MASK_Q", FormQuery::encode(view_.mask));
    page.setVariableInt("_PAGESIZE", view_.pageSize);
    page.setVariableInt("_OFFSET", view_.offset);
    page.setVariable("_SORTALPHA", view_.sortAlpha ? "1" : "0");
    page.setVariable("_TOKEN", token_);
    const std::string unsaved = host_.unsavedFiles();
    page.setVariable("_UNSAVED", unsaved);
    page.setVariable("_HASUNSAVED", unsaved.empty() ? "0" : "1");
    if (!aliasMode)
    {
        return;
    }
    const long long total = host_.listAliasWords(view_.mask, view_.sortAlpha, view_.offset, view_.pageSize);
    const long long offset = view_.offset;
    const long long size = view_.pageSize;
    page.setVariableInt("_TOTALALIAS", total);
    page.setVariable("_HASALIAS", total > 0 ? "1" : "0");
    page.setVariableInt("LASTOFFSET", total - size);
    page.setVariableInt("_LASTONTHISPAGE", std::min(total, offset + size));
    page.setVariableInt("_FIRSTONTHISPAGE", offset + 1);
    if (offset + size < total)
    {
        page.setVariableInt("NEXTOFFSET", offset + size);
        page.setVariable("HASNEXT", "1");
    }
    if (offset > 0)
    {
        page.setVariableInt("PREVOFFSET", std::max(offset - size, 0LL));
        page.setVariable("HASPREV", "1");
    }
}

void ControlPages::flagRule(std::string_view key)
{
    if (formQuery_->fieldInt(key, -1) != -1)
    {
        host_.settings().setBool(Base, key, formQuery_->fieldFlag(key, 0) != 0);
    }
}

void ControlPages::applyConfigChanges(int part)
{
    SettingsStore& settings = host_.settings();
    const FormQuery& form = *formQuery_;
    const bool hasFields = fieldsBesideToken() > 1;
    switch (part)
    {
    case 1:
        if (hasFields)
        {
            const bool use = form.fieldFlag("_USEPROXY", 0) != 0;
            const std::string* given = form.fieldText("_PROXYNAME");
            const std::string name =
                given && !platform::ascii::hasControl(*given) ? std::string(trimBlanks(*given)) : std::string();
            const int port = form.fieldInt("_PROXYPORT", 80);
            if (use && !name.empty() && port > 0)
            {
                settings.setBool(Base, "_USEPROXY", true);
                settings.setString(Base, "_PROXYNAME", name);
                settings.setInt(Base, "_PROXYPORT", port);
            }
            else
            {
                settings.setBool(Base, "_USEPROXY", false);
            }
            (void)host_.saveSettings();
        }
        break;
    case 2:
        for (const char* key : {"_TIMEOUT", "_RETRY"})
        {
            const int value = form.fieldInt(key, -1);
            if (value != -1)
            {
                settings.setInt(Base, key, value);
            }
        }
        flagRule("_ANYUSER");
        break;
    case 3:
        if (const int value = form.fieldInt("_OUTSOCKNO", -1); value != -1)
        {
            settings.setInt(Base, "_OUTSOCKNO", value);
            host_.setMaxOutgoing(value);
        }
        if (const int value = form.fieldInt("_MAXAHEADS", -1); value != -1)
        {
            settings.setInt(Base, "_MAXAHEADS", value);
            host_.setQueueLimit(value);
        }
        if (const int value = form.fieldInt("_POWERPERCENT", -1); value != -1)
        {
            host_.setPowerPercent(value);
        }
        flagRule("_USEDONTS");
        break;
    case 4:
        flagRule("_MEMALIAS");
        flagRule("_MEMEMAIL");
        break;
    case 5:
        flagRule("_NOADSHOW");
        flagRule("_NOADAHEAD");
        break;
    case 8:
        flagRule("_HTTPSCACHE");
        if (const std::string* hosts = form.fieldText("_NOINTERCEPT"))
        {
            settings.setString(Base, "_NOINTERCEPT", hostList(*hosts));
        }
        break;
    case 9:
        flagRule("_KEEPCACHE");
        if (const int value = form.fieldInt("_CACHEMB", -1); value != -1)
        {
            settings.setInt(Base, "_CACHEMB", std::max(value, 1));
        }
        break;
    case 6:
        if (hasFields)
        {
            std::vector<std::string> extensions;
            host_.resetExtensionCursor();
            std::string name;
            bool wanted = false;
            while (host_.nextExtension(name, wanted) == 1)
            {
                extensions.push_back(name);
            }
            for (const std::string& extension : extensions)
            {
                host_.setExtensionWanted(extension, form.fieldFlag(extension, 0) != 0);
            }
            host_.setExtensionWanted("_OTHER", form.fieldFlag("_OTHER", 0) != 0);
            host_.setExtensionWanted("_NONE", form.fieldFlag("_NONE", 0) != 0);
            if (form.fieldFlag("_ADD", 0))
            {
                if (const auto added = storableKey(form.fieldText("_ADDVAL")))
                {
                    host_.setExtensionWanted(*added, true);
                }
            }
        }
        break;
    case 7:
        if (hasFields)
        {
            std::vector<std::string> keys;
            for (int i = 0;; ++i)
            {
                const char* key = settings.keyNameAt("GOHREFCGI", i);
                if (!key)
                {
                    break;
                }
                keys.emplace_back(key);
            }
            for (const std::string& key : keys)
            {
                settings.setBool("GOHREFCGI", key, form.fieldFlag(key, 0) != 0);
            }
            if (form.fieldFlag("_ADD", 0))
            {
                if (const auto added = storableKey(form.fieldText("_ADDVAL")))
                {
                    settings.setBool("GOHREFCGI", *added, true);
                }
            }
        }
        break;
    default:
        break;
    }
}

std::string ControlPages::badNumberOf(int part) const
{
    for (const NumberField& field : NumberFields)
    {
        const std::string* value = field.part == part ? formQuery_->fieldText(field.key) : nullptr;
        if (value && !isWholeNumber(*value))
        {
            return std::string("«") + field.label + "» tiene que ser un número entero, no «" + *value +
                   "». No se ha cambiado nada de esta parte.";
        }
    }
    return {};
}

std::vector<int> ControlPages::postedParts() const
{
    // The configuration page posts all its sections in one form, each with its own "PART" field;
    // a form of one section posts one. Each known part is taken once, in order.
    std::vector<int> parts;
    const FormQuery& form = *formQuery_;
    for (int i = form.fieldCount() - 1; i >= 0; --i)
    {
        if (!ascii::equalsFold(*form.fieldNameAt(i), "PART"))
        {
            continue;
        }
        const int part = FormQuery::parseInt(*form.fieldValueAt(i));
        if (part >= 1 && part <= LastConfigPart && std::find(parts.begin(), parts.end(), part) == parts.end())
        {
            parts.push_back(part);
        }
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

ControlPages::Outcome ControlPages::configPage()
{
    const int part = formQuery_->fieldInt("PART", 0);
    const std::vector<int> parts = postedParts();
    std::string error;
    bool saved = false;
    if (!parts.empty() && fieldsBesideToken() > 1)
    {
        if (!authorized())
        {
            return Outcome::Refused;
        }
        // A part with a bad number keeps all its values; the other parts of the post are saved.
        for (const int posted : parts)
        {
            const std::string bad = badNumberOf(posted);
            if (bad.empty())
            {
                applyConfigChanges(posted);
                saved = true;
            }
            else if (error.empty())
            {
                error = bad;
            }
        }
    }
    SettingsStore& settings = host_.settings();
    if (settings.isModified())
    {
        (void)host_.saveSettings();
    }
    auto flag = [&settings](const char* key, bool def)
    {
        int value = def ? 1 : 0;
        (void)settings.getBool(Base, key, value);
        return value ? "1" : "0";
    };
    auto integer = [&settings](const char* key, int def)
    {
        int value = def;
        (void)settings.getInt(Base, key, value);
        return value;
    };
    const bool shown = std::string_view(flag("_SHOW", false)) == "1";
    host_.setShown(shown);
    generate("CONFIG", false,
             [&](Template& page)
             {
                 page.setVariable("_USEPROXY", flag("_USEPROXY", false));
                 page.setVariable("_PROXYNAME", settings.getString(Base, "_PROXYNAME"));
                 page.setVariable("_SHOW", shown ? "1" : "0");
                 page.setVariable("_HASWINDOW", host_.hasWindow() ? "1" : "0");
                 page.setVariableInt("_PROXYPORT", integer("_PROXYPORT", 80));
                 page.setVariableInt("_TIMEOUT", integer("_TIMEOUT", 30));
                 page.setVariableInt("_RETRY", integer("_RETRY", 3));
                 page.setVariableInt("_OUTSOCKNO", host_.maxOutgoing());
                 page.setVariableInt("_MAXAHEADS", host_.queueLimit());
                 page.setVariableInt("_POWERPERCENT", host_.powerPercent());
                 page.setVariable("_USEDONTS", flag("_USEDONTS", true));
                 page.setVariable("_MEMALIAS", flag("_MEMALIAS", true));
                 page.setVariable("_MEMEMAIL", flag("_MEMEMAIL", true));
                 page.setVariable("_NOADSHOW", flag("_NOADSHOW", false));
                 page.setVariable("_NOADAHEAD", flag("_NOADAHEAD", true));
                 page.setVariable("_ANYUSER", flag("_ANYUSER", false));
                 page.setVariable("_HTTPSCACHE", flag("_HTTPSCACHE", false));
                 page.setVariable("_KEEPCACHE", flag("_KEEPCACHE", false));
                 page.setVariableInt("_CACHEMB", integer("_CACHEMB", 500));
                 const char* noIntercept = settings.getString(Base, "_NOINTERCEPT");
                 page.setVariable("_NOINTERCEPT", noIntercept != nullptr ? noIntercept : "");
                 std::string fingerprint;
                 const bool hasAuthority = host_.authorityCertificate(fingerprint).has_value();
                 page.setVariable("_HASCA", hasAuthority ? "1" : "0");
                 page.setVariable("_CAFINGERPRINT", fingerprint);
                 // An unknown part shows the general form, as part 0 does.
                 page.setVariableInt("PART", part >= 0 && part <= LastConfigPart ? part : 0);
                 // "2": the parts that had no error were saved.
                 page.setVariable("_SAVED", !saved ? "0" : error.empty() ? "1" : "2");
                 page.setVariable("_HASERROR", error.empty() ? "0" : "1");
                 page.setVariable("_ERROR", error);
                 if (part == 6)
                 {
                     page.setVariable("_OTHER", host_.otherWanted() ? "1" : "0");
                     page.setVariable("_NONE", host_.noneWanted() ? "1" : "0");
                     page.setVariable("_ADDVAL", host_.latestExtension().value_or(""));
                 }
                 else if (part == 7)
                 {
                     page.setVariable("_ADDVAL", host_.latestHost().value_or(""));
                 }
             });
    return Outcome::Generated;
}

ControlPages::Outcome ControlPages::aheadPage()
{
    const bool zero = formQuery_->fieldFlag("_ZEROCOUNT", 0) != 0;
    const bool reset = formQuery_->fieldFlag("_RESETAHEAD", 0) != 0;
    if ((zero || reset) && !authorized())
    {
        return Outcome::Refused;
    }
    if (zero)
    {
        host_.resetStatistics();
    }
    if (reset)
    {
        host_.stopLookAhead();
    }
    const TrafficFigures figures = host_.trafficFigures();
    const DayChart chart(host_.recentDays());
    source_.setChart(&chart);
    generate(
        "AHEAD", false,
        [&](Template& page)
        {
            setChartVariables(page, chart);
            // Whether the list of pages fetched ahead has any, so that the page can say so.
            host_.beginAheadHosts();
            page.setVariable("_HASAHEAD", host_.nextAheadHost() ? "1" : "0");
            int httpsCache = 0;
            (void)host_.settings().getBool(Base, "_HTTPSCACHE", httpsCache);
            page.setVariable("_HTTPSCACHE", httpsCache != 0 ? "1" : "0");
            page.setVariable("_PAGESSERVED",
                             FigureText::count(figures.aheadPages, "página servida", "páginas servidas"));
            page.setVariable("_TUNNELSTEXT", FigureText::count(figures.tunnels, "túnel", "túneles"));
            page.setVariable("_RESETAHEAD", figures.browserBytes != 0 ? "1" : "0");
            page.setVariable("_AHEADVOL", std::to_string(figures.aheadVolume) + "%");
            page.setVariable("_AHEADURL", std::to_string(figures.aheadUrls) + "%");
            page.setVariable("_PROXVOL", std::to_string(figures.proxyVolume) + "%");
            page.setVariable("_TIMEGAIN", std::to_string(figures.timeGained) + "%");
            page.setVariable("_MBBROWSER", FigureText::megabytes(figures.browserBytes));
            page.setVariable("_MBAHEAD", FigureText::megabytes(figures.aheadBytes));
            page.setVariable("_MBUNSEEN", FigureText::megabytes(figures.unseenBytes));
            page.setVariableInt("_AHEADPAGES", static_cast<long long>(figures.aheadPages));
            page.setVariable("_SECSAVED", FigureText::seconds(figures.secondsSaved));
            page.setVariableInt("_TUNNELS", static_cast<long long>(figures.tunnels));
            page.setVariable("_MBTUNNEL", FigureText::megabytes(figures.tunnelBytes));
            page.setVariable("_MBFETCHED", FigureText::megabytes(figures.fetchedAheadBytes));
            // Pages served before the figures were last reset may have been fetched since:
            // the share read is at most all of it.
            const uint64_t read = std::min(figures.aheadBytes, figures.fetchedAheadBytes);
            page.setVariable("_READSHARE", figures.fetchedAheadBytes == 0
                                               ? std::string("-")
                                               : std::to_string(read * 100 / figures.fetchedAheadBytes) + "%");
            page.setVariable("_MBREAD", FigureText::megabytes(read));
            page.setVariable("_BUDGET",
                             FigureText::megabytes(static_cast<uint64_t>(std::max<int64_t>(figures.budgetPerRead, 0))));
            page.setVariable("_BUDGETLEFT",
                             FigureText::megabytes(static_cast<uint64_t>(std::max<int64_t>(figures.budgetLeft, 0))));
            page.setVariable("_BUDGETSITE",
                             figures.budgetSite.empty() ? std::string("ninguno todavía") : figures.budgetSite);
        });
    source_.setChart(nullptr);
    return Outcome::Generated;
}

void ControlPages::setChartVariables(Template& page, const DayChart& chart)
{
    page.setVariable("_HASDAYS", chart.hasTraffic() ? "1" : "0");
    page.setVariable("_CHART_POINTS", chart.secondsPoints());
    page.setVariable("_CHART_MBTOP", chart.megabytesTop());
    page.setVariable("_CHART_MBMIDDLE", chart.megabytesMiddle());
    page.setVariable("_CHART_STOP", chart.secondsTop());
    page.setVariable("_CHART_SMIDDLE", chart.secondsMiddle());
}

ControlPages::Outcome ControlPages::aliasPage()
{
    const FormQuery& form = *formQuery_;
    if (const std::string* mask = form.fieldText("_MASK"))
    {
        view_.mask = *mask;
    }
    view_.sortAlpha = form.fieldFlag("_SORTALPHA", 1) != 0;
    view_.offset = form.fieldInt("_OFFSET", 0);
    view_.pageSize = form.fieldInt("_PAGESIZE", view_.pageSize);

    const bool confirm = form.fieldFlag("_CONFIRM", 0) != 0;
    const std::string* word = form.fieldText("_DELALIAS");
    const std::string* url = form.fieldText("_DELURL");
    if ((word || url) && !authorized())
    {
        return Outcome::Refused;
    }
    if (word)
    {
        if (confirm)
        {
            return confirmationPage("ALIAS", "_DELALIAS");
        }
        host_.removeAliasWord(*word);
    }
    if (url)
    {
        const Url parsed(*url);
        if (confirm)
        {
            return confirmationPage("ALIAS", "_DELURL");
        }
        host_.removeAliasUrl(parsed, form.fieldText("ALIAS"));
    }
    generate("ALIAS", true, [](Template&) {});
    return Outcome::Generated;
}

ControlPages::Outcome ControlPages::emailPage()
{
    const FormQuery& form = *formQuery_;
    if (const std::string* mask = form.fieldText("_MASK"))
    {
        view_.mask = *mask;
    }
    const bool confirm = form.fieldFlag("_CONFIRM", 0) != 0;
    const std::string* exportDay = form.fieldText("_EXPORT");
    const std::string* day = form.fieldText("_DELDATE");
    const std::string* address = form.fieldText("_DELEMAIL");
    if ((exportDay || day || address) && !authorized())
    {
        return Outcome::Refused;
    }
    if (exportDay)
    {
        // Only a plain day name is ever named in the download.
        if (!isSixDigitDay(*exportDay))
        {
            return Outcome::NotFound;
        }
        // The addresses as the pages held them, downloaded under the file's own name.
        pageContentType_ = "text/plain; charset=utf-8";
        pageExtraHeaders_ = "Content-Disposition: attachment; filename=\"" + *exportDay + ".TXT\"\r\n";
        if (host_.exportEmailDay(*exportDay, pageText_) != 1)
        {
            return Outcome::NotFound;
        }
        return Outcome::Generated;
    }
    if (day)
    {
        if (confirm)
        {
            return confirmationPage("EMAIL", "_DELDATE");
        }
        host_.deleteEmailDay(*day);
    }
    if (address)
    {
        if (confirm)
        {
            return confirmationPage("EMAIL", "_DELEMAIL");
        }
        const std::string* date = form.fieldText("_DATE");
        host_.deleteEmailAddress(date ? *date : std::string(), *address);
    }
    generate("EMAIL", false,
             [this](Template& page)
             {
                 // Whether the book has any day, so that the page can say so; the DATE loop starts over.
                 host_.beginEmailDays();
                 PageDateTime first;
                 page.setVariable("_HASEMAIL", host_.nextEmailDay(first) == 1 ? "1" : "0");
             });
    return Outcome::Generated;
}

ControlPages::Outcome ControlPages::confirmationPage(std::string_view listPage, std::string_view commandField)
{
    // The YES address carries only what the page describes (the command, the alias or day it
    // applies to) and what the list showed, with this run's token; CANCEL drops the command. Any
    // other field of the request (a second command) is left out, so that one click never does
    // more than the page said. Names and values are encoded again so that they read back unchanged.
    const char* companion = companionOf(commandField);
    std::string yes = std::string(listPage) + "?";
    std::string cancel = yes;
    std::string info;
    std::string from;
    bool yesFirst = true;
    bool cancelFirst = true;
    const FormQuery& form = *formQuery_;
    for (int i = 0; i < form.fieldCount(); ++i)
    {
        const std::string& name = *form.fieldNameAt(i);
        const std::string& value = *form.fieldValueAt(i);
        const bool isCommand = ascii::equalsFold(name, commandField);
        const bool isCompanion = companion != nullptr && ascii::equalsFold(name, companion);
        // Only the occurrence that the list page reads (the first from the front) is repeated.
        if ((!isCommand && !isCompanion && !isViewField(name)) || form.fieldText(name) != &value)
        {
            continue;
        }
        const std::string pair = FormQuery::encode(name) + "=" + FormQuery::encode(value);
        yes += (yesFirst ? "" : "&") + pair;
        yesFirst = false;
        if (isCommand)
        {
            info = value;
            continue;
        }
        if (isCompanion)
        {
            from = value;
        }
        cancel += (cancelFirst ? "" : "&") + pair;
        cancelFirst = false;
    }
    yes += std::string(yesFirst ? "" : "&") + TokenField + "=" + token_;
    Template page(&source_, templatePath("_CONFIRM"));
    source_.setCurrentTemplate(&page);
    setStandardVariables(page, false);
    page.setVariable("ALIAS", "0");
    page.setVariable("EMAIL", "0");
    page.setVariable(listPage, "1");
    page.setVariable(commandField, "1");
    page.setVariable("YESURL", yes);
    page.setVariable("CANCELURL", cancel);
    page.setVariable("INFO2DEL", info);
    page.setVariable("INFO2FROM", from);
    page.setVariable("_HASFROM", from.empty() ? "0" : "1");
    pageText_ = page.render();
    source_.setCurrentTemplate(nullptr);
    return Outcome::Generated;
}

} // namespace tarvello
