#pragma once

#include <string>

namespace tarvello
{

class HtmlScanner;
class PageContext;

// What an inline resource is to the page that names it.
enum class InlineKind
{
    // An image, a frame, a layer, a background or an icon: what advertisements are made of.
    Picture,
    // A style sheet, a script or a preloaded resource: the page's own workings, never an
    // advertisement.
    Asset,
};

// Receives what an HtmlScanner finds in the message it is fed. Texts and the context are valid
// only during the call; a listener that keeps them copies them. A listener may destroy the
// scanner from inside any of these calls; the scanner then touches nothing of itself.
class HtmlScanListener
{
public:
    virtual ~HtmlScanListener() = default;
    // The reply's head was given (start); status is its status code. Non-zero lets the scan go
    // on.
    [[nodiscard]] virtual int onHeader(HtmlScanner& scanner, int status) = 0;
    // The reply is not HTML, or its head is unusable: nothing more will be reported.
    virtual void onStop(HtmlScanner& scanner) = 0;
    // An anchor-like tag with HREF: the value as written (or resolved against a BASE address,
    // empty when that fails), cut at its last "#".
    virtual void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) = 0;
    // The text between a TITLE tag and the next tag.
    virtual void onTitle(HtmlScanner& scanner, const std::string& title) = 0;
    // A resource the browser fetches to show the page (as written, or resolved against a BASE
    // address): an image (for a responsive one, the candidate the usual screen takes), a frame,
    // layer, body background, icon, style sheet, script or preload.
    virtual void onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind) = 0;
};

} // namespace tarvello
