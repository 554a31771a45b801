#pragma once

#include <string>

namespace tarvello
{

class HtmlScanner;
class PageContext;

// Receives what an HtmlScanner finds in the message it is fed. Texts and the context are valid
// only during the call; a listener that keeps them copies them. A listener may destroy the
// scanner from inside any of these calls; the scanner then touches nothing of itself.
class HtmlScanListener
{
public:
    virtual ~HtmlScanListener() = default;
    // The header has ended; status is the number after the status line's first space (0 when
    // there is none). Non-zero lets the scan go on.
    [[nodiscard]] virtual int onHeader(HtmlScanner& scanner, int status) = 0;
    // The message is not HTML, or its header is unusable: nothing more will be reported.
    virtual void onStop(HtmlScanner& scanner) = 0;
    // An anchor-like tag with HREF: the value as written (or resolved against a BASE address,
    // empty when that fails), cut at its last "#".
    virtual void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) = 0;
    // The text between a TITLE tag and the next tag.
    virtual void onTitle(HtmlScanner& scanner, const std::string& title) = 0;
    // An image, frame, layer or body background address.
    virtual void onInline(HtmlScanner& scanner, const std::string& resource) = 0;
};

} // namespace tarvello
