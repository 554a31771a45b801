/*
 * Stands between a scanner and an optional second listener, storing each link, title and inline
 * resource before passing it on. Header and stop events are only passed on, so replay does not
 * repeat them. Once the item limit is exceeded the stored findings are dropped, while forwarding
 * goes on unchanged.
 */
#include "prefetch/ScanRecord.h"

namespace tarvello
{

// listener must not be this same record: its add would change items_ while the loop walks it.
void ScanRecord::replay(HtmlScanner& scanner, HtmlScanListener& listener) const
{
    for (const Item& item : items_)
    {
        switch (item.kind)
        {
        case Kind::Link:
            listener.onLink(scanner, item.text, item.context);
            break;
        case Kind::Title:
            listener.onTitle(scanner, item.text);
            break;
        case Kind::Inline:
            listener.onInline(scanner, item.text, item.inlineKind);
            break;
        }
    }
}

int ScanRecord::onHeader(HtmlScanner& scanner, int status)
{
    // With no listener behind it, the record answers 1 itself.
    return forward_ != nullptr ? forward_->onHeader(scanner, status) : 1;
}

void ScanRecord::onStop(HtmlScanner& scanner)
{
    if (forward_ != nullptr)
    {
        forward_->onStop(scanner);
    }
}

void ScanRecord::onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context)
{
    add(Kind::Link, link, context);
    if (forward_ != nullptr)
    {
        forward_->onLink(scanner, link, context);
    }
}

void ScanRecord::onTitle(HtmlScanner& scanner, const std::string& title)
{
    add(Kind::Title, title, PageContext());
    if (forward_ != nullptr)
    {
        forward_->onTitle(scanner, title);
    }
}

void ScanRecord::onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind)
{
    add(Kind::Inline, resource, PageContext(), kind);
    if (forward_ != nullptr)
    {
        forward_->onInline(scanner, resource, kind);
    }
}

void ScanRecord::add(Kind kind, const std::string& text, const PageContext& context, InlineKind inlineKind)
{
    // The 512th item is still kept; the 513th empties the record. overflowed_ then stays set, so
    // later findings cannot start a partial list and setComplete leaves complete() false.
    if (overflowed_ || items_.size() == MaxItems)
    {
        overflowed_ = true;
        // Swapping with an empty vector gives the memory back, which clear() would not do;
        // footprint_ can then truthfully be 0.
        std::vector<Item>().swap(items_);
        footprint_ = 0;
        return;
    }
    items_.push_back(Item{kind, text, context, inlineKind});
    footprint_ += sizeof(Item) + text.size();
}

} // namespace tarvello
