#pragma once

#include "prefetch/HtmlScanListener.h"
#include "prefetch/PageContext.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarvello
{

// What a scan of one message reported, kept to be reported again without scanning: the links
// with their contexts, the titles and the inline resources, in their order. A message reporting
// more than MaxItems is not kept (complete() is false); such a page is scanned at every use.
// While recording, every finding also goes on to forward (when given) as it comes.
class ScanRecord : public HtmlScanListener
{
public:
    static constexpr size_t MaxItems = 512;

    explicit ScanRecord(HtmlScanListener* forward = nullptr) : forward_(forward) {}

    // The recording was fed the whole message and holds everything it reported.
    [[nodiscard]] bool complete() const { return complete_; }
    void setComplete() { complete_ = !overflowed_; }
    // Bytes held, for the keeper's budget.
    [[nodiscard]] size_t footprint() const { return footprint_; }

    // Reports the recording to listener as the scanner's own findings, in their order.
    void replay(HtmlScanner& scanner, HtmlScanListener& listener) const;

    int onHeader(HtmlScanner& scanner, int status) override;
    void onStop(HtmlScanner& scanner) override;
    void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) override;
    void onTitle(HtmlScanner& scanner, const std::string& title) override;
    void onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind) override;

private:
    enum class Kind
    {
        Link,
        Title,
        Inline,
    };
    struct Item
    {
        Kind kind;
        std::string text;
        PageContext context;
        InlineKind inlineKind = InlineKind::Picture;
    };
    void add(Kind kind, const std::string& text, const PageContext& context,
             InlineKind inlineKind = InlineKind::Picture);

    HtmlScanListener* forward_;
    std::vector<Item> items_;
    size_t footprint_ = 0;
    bool overflowed_ = false;
    bool complete_ = false;
};

} // namespace tarvello
