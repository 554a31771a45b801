#include "front/ServedPages.h"

#include <algorithm>

namespace tarvello
{

namespace
{

size_t footprint(const ServedPages::Page& page)
{
    return (page.bytes != nullptr ? page.bytes->size() : 0) + page.reply.headLength() +
           (page.links != nullptr ? page.links->footprint() : 0);
}

} // namespace

std::shared_ptr<ServedPages::Page> ServedPages::open(const std::string& path, std::unique_ptr<PageFile>& file)
{
    const auto found =
        std::find_if(pages_.begin(), pages_.end(), [&path](const auto& page) { return page->path == path; });
    if (found != pages_.end())
    {
        if (PageFile::identityOf(path) == (*found)->identity)
        {
            pages_.splice(pages_.begin(), pages_, found);
            file = PageFile::fromBytes(pages_.front()->bytes);
            return pages_.front();
        }
        drop(found);
    }
    file = PageFile::open(path);
    if (file == nullptr)
    {
        return nullptr;
    }
    std::optional<StoredReply> reply = StoredReply::read(file->first());
    if (!reply)
    {
        return nullptr;
    }
    std::shared_ptr<const std::string> bytes = file->whole();
    const bool small = bytes != nullptr && bytes->size() <= MaxFileBytes && file->identity().size == file->size();
    auto page = std::make_shared<Page>(
        Page{path, file->identity(), small ? std::move(bytes) : nullptr, std::move(*reply), nullptr});
    if (small)
    {
        bytes_ += footprint(*page);
        pages_.push_front(page);
        trim();
    }
    return page;
}

void ServedPages::noteLinks(Page& page, std::shared_ptr<const ScanRecord> links)
{
    const bool held =
        std::any_of(pages_.begin(), pages_.end(), [&page](const auto& item) { return item.get() == &page; });
    if (held)
    {
        bytes_ -= footprint(page);
    }
    page.links = std::move(links);
    if (held)
    {
        bytes_ += footprint(page);
        trim();
    }
}

void ServedPages::drop(std::list<std::shared_ptr<Page>>::iterator page)
{
    bytes_ -= footprint(**page);
    pages_.erase(page);
}

void ServedPages::trim()
{
    while (!pages_.empty() && (pages_.size() > MaxPages || bytes_ > MaxBytes))
    {
        drop(std::prev(pages_.end()));
    }
}

} // namespace tarvello
