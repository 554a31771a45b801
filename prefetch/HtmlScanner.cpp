#include "prefetch/HtmlScanner.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"
#include "foundation/Url.h"
#include "prefetch/ContentDecoder.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/ImageChoice.h"
#include "prefetch/TagAttributes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tarvello
{

namespace
{

constexpr std::array<std::string_view, 7> ContextNames = {"TABLE>", "TR>", "TD>", "DL>", "UL>", "OL>", "CENTER>"};
constexpr size_t LongestContextTag = 9;

// A title's text is never markup: it runs to this, followed by a blank, "/" or ">".
constexpr std::string_view TitleEnd = "</title";

// What may follow a tag's name: the name ends there.
bool endsTagName(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The value of the attribute whose name ends at start: after the next "=" (or right there when
// there is none), blanks, double quotes and line breaks skipped, up to a space, a double quote
// or ">", line breaks left out. Single quotes are kept.
std::string attributeValue(std::string_view tag, size_t start)
{
    size_t i = tag.find('=', start);
    i = (i == std::string_view::npos) ? start : i + 1;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\r' || tag[i] == '\n'))
    {
        ++i;
    }
    std::string value;
    for (; i < tag.size(); ++i)
    {
        const char c = tag[i];
        if (c == ' ' || c == '"' || c == '>')
        {
            break;
        }
        if (c != '\r' && c != '\n')
        {
            value += c;
        }
    }
    return value;
}

// The element name of a tag ("<nav class=x>" gives "nav"), and whether it is an end tag.
std::string_view tagName(std::string_view tag, bool& closing)
{
    std::string_view name = tag.substr(std::min<size_t>(1, tag.size()));
    closing = !name.empty() && name.front() == '/';
    if (closing)
    {
        name.remove_prefix(1);
    }
    size_t end = 0;
    while (end < name.size() && !endsTagName(name[end]))
    {
        ++end;
    }
    return name.substr(0, end);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The value of attribute name in tag (quoted with either quote, or bare up to a blank or ">"),
// empty when the tag has none. The name must follow a blank and be followed by "=".
std::string_view attributeText(std::string_view tag, std::string_view name)
{
    for (size_t at = ascii::findFold(tag, name, 1); at != std::string_view::npos;
         at = ascii::findFold(tag, name, at + 1))
    {
        size_t i = at + name.size();
        if (!isBlank(tag[at - 1]))
        {
            continue;
        }
        while (i < tag.size() && isBlank(tag[i]))
        {
            ++i;
        }
        if (i >= tag.size() || tag[i] != '=')
        {
            continue;
        }
        ++i;
        while (i < tag.size() && isBlank(tag[i]))
        {
            ++i;
        }
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\''))
        {
            const size_t close = tag.find(tag[i], i + 1);
            return tag.substr(i + 1, (close == std::string_view::npos ? tag.size() : close) - i - 1);
        }
        size_t end = i;
        while (end < tag.size() && !isBlank(tag[end]) && tag[end] != '>')
        {
            ++end;
        }
        return tag.substr(i, end - i);
    }
    return {};
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether text holds one of words as a word of its own (case-blind).
bool holdsWord(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (const std::string_view word : words)
    {
        for (size_t at = ascii::findFold(text, word); at != std::string_view::npos;
             at = ascii::findFold(text, word, at + 1))
        {
            const size_t end = at + word.size();
            if ((at == 0 || !isLetter(text[at - 1])) && (end == text.size() || !isLetter(text[end])))
            {
                return true;
            }
        }
    }
    return false;
}

LinkPlace::Region regionOfRole(std::string_view role)
{
    if (holdsWord(role, {"navigation", "banner", "contentinfo", "complementary"}))
    {
        return LinkPlace::Region::Navigation;
    }
    return holdsWord(role, {"main"}) ? LinkPlace::Region::Main : LinkPlace::Region::Body;
}

} // namespace

HtmlScanner::HtmlScanner(HtmlScanListener* listener) : listener_(listener)
{
    work_.reserve(4096);
    base_.reserve(128);
}

HtmlScanner::~HtmlScanner()
{
    if (destroyed_ != nullptr)
    {
        *destroyed_ = true;
    }
}

void HtmlScanner::start(const HttpHead& reply)
{
    if (state_ != WaitingHeader)
    {
        return;
    }
    bool destroyed = false;
    bool* const outer = destroyed_;
    destroyed_ = &destroyed;
    readHead(reply);
    if (destroyed)
    {
        if (outer != nullptr)
        {
            *outer = true;
        }
        return;
    }
    destroyed_ = outer;
}

void HtmlScanner::feed(const char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0 || state_ == WaitingHeader || state_ == Stopped || declined_ || bodyEnded_)
    {
        return;
    }
    bool destroyed = false;
    bool* const outer = destroyed_;
    destroyed_ = &destroyed;
    (void)readBody(bytes, length);
    if (destroyed)
    {
        if (outer != nullptr)
        {
            *outer = true;
        }
        return;
    }
    destroyed_ = outer;
}

void HtmlScanner::stop()
{
    state_ = Stopped;
    decoder_.reset();
    work_.clear();
    work_.shrink_to_fit();
    if (listener_ != nullptr)
    {
        listener_->onStop(*this);
    }
}

void HtmlScanner::readHead(const HttpHead& reply)
{
    if (!reply.complete())
    {
        stop();
        return;
    }
    if (listener_ != nullptr)
    {
        bool destroyed = false;
        bool* const outer = destroyed_;
        destroyed_ = &destroyed;
        const int goOn = listener_->onHeader(*this, reply.status());
        if (destroyed)
        {
            *outer = true;
            return;
        }
        destroyed_ = outer;
        if (goOn == 0)
        {
            declined_ = true;
            state_ = BodyStart; // started, and nothing more is read
            return;
        }
    }

    if (!ascii::containsFold(reply.field("Content-Type").value_or(std::string_view()), "text/html"))
    {
        stop();
        return;
    }
    // A coded body is read through its decoder; an unknown coding cannot be read at all.
    if (const std::optional<std::string_view> coding = reply.field("Content-Encoding"))
    {
        decoder_ = std::make_unique<ContentDecoder>(*coding);
        if (decoder_->status() == ContentDecoder::Status::Unsupported)
        {
            decoder_.reset();
            stop();
            return;
        }
        if (decoder_->isIdentity())
        {
            decoder_.reset();
        }
    }
    state_ = BodyStart;
}

bool HtmlScanner::readBody(const char* bytes, size_t length)
{
    if (decoder_ == nullptr)
    {
        return scanBody(bytes, length);
    }
    if (!decoder_->feed(std::string_view(bytes, length),
                        [this](std::string_view piece) { return scanBody(piece.data(), piece.size()); }))
    {
        return false;
    }
    switch (decoder_->status())
    {
    case ContentDecoder::Status::Decoding:
        return true;
    case ContentDecoder::Status::Ended:
        decoder_.reset(); // the rest of the body is not part of the page
        bodyEnded_ = true;
        return true;
    default:
        // Cut at the bound or damaged: what was found stays found, the rest is not read.
        decoder_.reset();
        codingFailed_ = true;
        stop();
        return true;
    }
}

void HtmlScanner::keepRun(const char* bytes, size_t length)
{
    work_.append(bytes, std::min(length, MaxRunLength - std::min(MaxRunLength, work_.size())));
}

// The character step, with the runs that change nothing but the count (text, comment bodies,
// the inside of a tag) taken in bulk.
bool HtmlScanner::scanBody(const char* bytes, size_t length)
{
    const char* at = bytes;
    const char* const end = bytes + length;
    while (at < end)
    {
        const size_t left = static_cast<size_t>(end - at);
        // Only "<!" followed by "-" opens a comment: in a tag past its first two bytes (other
        // than "<!"), nothing but ">" matters.
        // In a title, the bytes after a "<" are matched against its end one by one.
        const bool bulk = (state_ == InText && titleEndMatched_ == 0) || state_ == InComment ||
                          (state_ == InTag && work_.size() >= 2 && work_ != "<!");
        const char* const stopAt =
            bulk ? static_cast<const char*>(std::memchr(at, state_ == InText ? '<' : '>', left)) : at;
        if (stopAt != at)
        {
            const char* const runEnd = stopAt == nullptr ? end : stopAt;
            const size_t run = static_cast<size_t>(runEnd - at);
            count_ += static_cast<uint32_t>(run);
            if (state_ == InTag || (state_ == InText && inTitle_))
            {
                keepRun(at, run);
            }
            else if (state_ == InComment)
            {
                lastCommentChar_ = runEnd[-1];
            }
            at = runEnd;
            continue;
        }
        if (!step(*at++))
        {
            return false;
        }
    }
    return true;
}

void HtmlScanner::keep(char c)
{
    if (work_.size() < MaxRunLength)
    {
        work_ += c;
    }
}

bool HtmlScanner::step(char c)
{
    ++count_;
    switch (state_)
    {
    case BodyStart:
        state_ = (c == '<') ? InTag : InText;
        if (state_ == InTag || inTitle_)
        {
            keep(c);
        }
        return true;
    case InTag:
        return tagStep(c);
    case InComment:
        if (c == '>' && (lastCommentChar_ == '-' || lastCommentChar_ == '!'))
        {
            state_ = InText;
            return true;
        }
        lastCommentChar_ = c;
        return true;
    case InText:
        if (inTitle_)
        {
            return titleStep(c);
        }
        if (c == '<')
        {
            work_.clear();
            state_ = InTag;
            keep(c);
        }
        return true;
    default:
        return true;
    }
}

bool HtmlScanner::tagStep(char c)
{
    if (c == '-' && work_ == "<!")
    {
        state_ = InComment;
        lastCommentChar_ = c;
        work_.clear();
        return true;
    }
    keep(c);
    if (c == '>')
    {
        // A tag cut at the bound may have lost its ">": processing never relies on it.
        const bool alive = processTag();
        if (!alive)
        {
            return false;
        }
        work_.clear();
        state_ = InText;
    }
    return true;
}

bool HtmlScanner::titleStep(char c)
{
    if (titleEndMatched_ == TitleEnd.size() && endsTagName(c))
    {
        titleEndMatched_ = 0;
        work_.resize(titleTextEnd_);
        if (listener_ != nullptr)
        {
            bool destroyed = false;
            bool* const outer = destroyed_;
            destroyed_ = &destroyed;
            listener_->onTitle(*this, work_);
            if (destroyed)
            {
                *outer = true;
                return false;
            }
            destroyed_ = outer;
        }
        // The end tag itself is an ordinary tag from here on.
        work_.assign(TitleEnd);
        state_ = InTag;
        return tagStep(c);
    }
    if (c == '<')
    {
        titleEndMatched_ = 1;
        titleTextEnd_ = work_.size();
    }
    else if (titleEndMatched_ > 0 && titleEndMatched_ < TitleEnd.size() &&
             ascii::lower(c) == TitleEnd[titleEndMatched_])
    {
        ++titleEndMatched_;
    }
    else
    {
        titleEndMatched_ = 0;
    }
    keep(c);
    return true;
}

void HtmlScanner::updateContext(std::string_view tag)
{
    if (tag.size() > LongestContextTag)
    {
        return; // longer than "</CENTER>": tags with attributes never match
    }
    if (ascii::equalsFold(tag, "<TR>"))
    {
        updateContext("</TR>");
    }
    else if (ascii::equalsFold(tag, "<TD>"))
    {
        updateContext("</TD>");
    }
    std::string_view name = tag.substr(1);
    const bool closing = !name.empty() && name.front() == '/';
    if (closing)
    {
        name.remove_prefix(1);
    }
    for (size_t i = 0; i < ContextNames.size(); ++i)
    {
        if (ascii::equalsFold(name, ContextNames[i]))
        {
            if (closing)
            {
                context_.close(static_cast<int>(i));
            }
            else
            {
                context_.open(static_cast<int>(i), count_);
            }
            return;
        }
    }
}

void HtmlScanner::updateRegion(std::string_view tag)
{
    bool closing = false;
    const std::string_view name = tagName(tag, closing);
    const auto step = [closing](uint16_t& depth)
    {
        if (closing && depth > 0)
        {
            --depth;
        }
        else if (!closing && depth < UINT16_MAX)
        {
            ++depth;
        }
    };
    for (const std::string_view part : {"nav", "header", "footer", "aside"})
    {
        if (ascii::equalsFold(name, part))
        {
            step(navigationDepth_);
            return;
        }
    }
    if (ascii::equalsFold(name, "main") || ascii::equalsFold(name, "article"))
    {
        step(mainDepth_);
        return;
    }
    if (!ascii::equalsFold(name, "div") && !ascii::equalsFold(name, "section"))
    {
        return;
    }
    if (closing)
    {
        if (roleCount_ > 0 && roles_[roleCount_ - 1].depth == blockDepth_)
        {
            --roleCount_;
        }
        blockDepth_ -= blockDepth_ > 0 ? 1 : 0;
        return;
    }
    if (blockDepth_ == UINT32_MAX)
    {
        return;
    }
    ++blockDepth_;
    const LinkPlace::Region region = regionOfRole(attributeText(tag, "role"));
    if (region != LinkPlace::Region::Body && roleCount_ < roles_.size())
    {
        roles_[roleCount_++] = RoleRegion{blockDepth_, region};
    }
}

LinkPlace HtmlScanner::placeOf(std::string_view tag)
{
    LinkPlace place;
    linkCount_ = linkCount_ < UINT16_MAX ? static_cast<uint16_t>(linkCount_ + 1) : linkCount_;
    place.index = linkCount_;
    bool navigation = navigationDepth_ > 0;
    bool main = mainDepth_ > 0;
    for (size_t i = 0; i < roleCount_; ++i)
    {
        navigation = navigation || roles_[i].region == LinkPlace::Region::Navigation;
        main = main || roles_[i].region == LinkPlace::Region::Main;
    }
    place.region = navigation ? LinkPlace::Region::Navigation
                   : main     ? LinkPlace::Region::Main
                              : LinkPlace::Region::Body;
    const std::string_view key = attributeText(tag, "accesskey");
    place.next = holdsWord(attributeText(tag, "rel"), {"next"}) || (key.size() == 1 && ascii::lower(key[0]) == 'n');
    for (const std::string_view attribute : {"title", "class", "aria-label", "id"})
    {
        place.next = place.next || holdsWord(attributeText(tag, attribute), {"next", "siguiente"});
    }
    return place;
}

bool HtmlScanner::processTag()
{
    const std::string_view tag(work_);
    updateContext(tag);
    updateRegion(tag);
    inTitle_ = ascii::startsWithFold(tag, "<TITLE") && tag.size() > 6 && endsTagName(tag[6]);
    if (listener_ == nullptr)
    {
        return true;
    }

    bool destroyed = false;
    bool* const outer = destroyed_;
    destroyed_ = &destroyed;
    if (!reportPart(tag))
    {
        reportLinkOrInline(tag);
    }
    if (destroyed)
    {
        *outer = true;
        return false;
    }
    destroyed_ = outer;
    return true;
}

void HtmlScanner::reportLinkOrInline(std::string_view tag)
{
    const std::string_view name = tag.substr(1);
    const size_t href = ascii::findFold(tag, "HREF", 3);
    if (href != std::string_view::npos)
    {
        if (ascii::startsWithFold(name, "BASE"))
        {
            base_ = attributeValue(tag, href + 4);
        }
        else
        {
            std::string link = attributeValue(tag, href + 4);
            if (!link.empty() && link.front() != '#')
            {
                const size_t hash = link.rfind('#');
                if (hash != std::string::npos)
                {
                    link.resize(hash);
                }
                if (!base_.empty())
                {
                    Url resolved;
                    link = resolveLink(Url(base_), link, resolved) ? resolved.text() : std::string();
                }
                context_.setPlace(placeOf(tag));
                listener_->onLink(*this, link, context_);
            }
        }
    }
    else
    {
        struct InlineTag
        {
            std::string_view name;
            std::string_view attribute;
        };
        static constexpr std::array<InlineTag, 5> InlineTags = {
            {{"IFRAME", "SRC"}, {"FRAME", "SRC"}, {"LAYER", "SRC"}, {"ILAYER", "SRC"}, {"BODY", "BACKGROUND"}}};
        for (const InlineTag& kind : InlineTags)
        {
            if (!ascii::startsWithFold(name, kind.name))
            {
                continue;
            }
            const size_t attribute = ascii::findFold(tag, kind.attribute, 1 + kind.name.size());
            if (attribute != std::string_view::npos)
            {
                reportInline(attributeValue(tag, attribute + kind.attribute.size()), InlineKind::Picture);
            }
            break;
        }
    }
}

bool HtmlScanner::reportPart(std::string_view tag)
{
    const TagAttributes attributes(tag);
    // Most tags are none of these: their names are told apart, folded once, before any
    // attribute is read.
    std::array<char, 8> folded{};
    if (attributes.name().size() < 3 || attributes.name().size() > folded.size())
    {
        return false;
    }
    std::transform(attributes.name().begin(), attributes.name().end(), folded.begin(), ascii::lower);
    const std::string_view name(folded.data(), attributes.name().size());
    if (name == "picture" || name == "/picture")
    {
        inPicture_ = name == "picture";
        pictureChosen_ = false;
        return true;
    }
    if (name == "link")
    {
        const std::string_view rel = attributes.text("rel");
        const auto relIs = [rel](std::string_view word) { return TagAttributes::holdsWord(rel, word); };
        const bool preload = relIs("preload") || relIs("modulepreload");
        const bool icon = relIs("icon") || relIs("apple-touch-icon") || relIs("apple-touch-icon-precomposed");
        if (!preload && !icon && !relIs("stylesheet"))
        {
            return false; // a page of its own ("next", "alternate"...): a link
        }
        const std::string_view href = attributes.text("href");
        const std::string_view srcset = preload ? attributes.text("imagesrcset") : std::string_view();
        reportInline(TagAttributes::address(
                         srcset.empty() ? href : ImageChoice::pick(srcset, attributes.text("imagesizes"), href)),
                     icon ? InlineKind::Picture : InlineKind::Asset);
        return true;
    }
    if (name == "script")
    {
        // A browser that runs modules skips the scripts written for those that do not.
        if (!attributes.has("nomodule"))
        {
            reportInline(TagAttributes::address(attributes.text("src")), InlineKind::Asset);
        }
        return true;
    }
    if (name == "img")
    {
        if (inPicture_ && pictureChosen_)
        {
            return true; // the browser fetches the source chosen instead
        }
        // A LOWSRC preview has always been the image this scanner names: it comes first.
        const std::string_view srcset = attributes.text("srcset");
        const std::optional<std::string_view> lowsrc = srcset.empty() ? attributes.value("lowsrc") : std::nullopt;
        const std::string_view src = lowsrc ? *lowsrc : attributes.text("src");
        reportInline(
            TagAttributes::address(srcset.empty() ? src : ImageChoice::pick(srcset, attributes.text("sizes"), src)),
            InlineKind::Picture);
        return true;
    }
    if (name == "source")
    {
        const std::string_view srcset = attributes.text("srcset");
        if (!inPicture_ || pictureChosen_ || srcset.empty() ||
            !ImageChoice::isKnownImageType(attributes.text("type")) || !ImageChoice::mayMatch(attributes.text("media")))
        {
            return true;
        }
        pictureChosen_ = true;
        reportInline(TagAttributes::address(ImageChoice::pick(srcset, attributes.text("sizes"), "")),
                     InlineKind::Picture);
        return true;
    }
    if (name == "video")
    {
        reportInline(TagAttributes::address(attributes.text("poster")), InlineKind::Picture);
        return true;
    }
    if (name == "input" && ascii::equalsFold(attributes.text("type"), "image"))
    {
        reportInline(TagAttributes::address(attributes.text("src")), InlineKind::Picture);
        return true;
    }
    return false;
}

void HtmlScanner::reportInline(std::string resource, InlineKind kind)
{
    if (resource.empty())
    {
        return; // no address: nothing the browser would fetch, not even the BASE itself
    }
    if (!base_.empty())
    {
        Url resolved;
        resource = resolveLink(Url(base_), resource, resolved) ? resolved.text() : std::string();
    }
    if (!resource.empty())
    {
        listener_->onInline(*this, resource, kind);
    }
}

} // namespace tarvello
