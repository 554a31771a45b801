#include "cache/CacheWriter.h"

#include "cache/DiskCacheState.h"
#include "foundation/AsciiFold.h"

#include <cstdio>
#include <filesystem>

namespace tarvello
{

namespace
{

// Calls f(line) for every header line after the status line, without its line end.
template <typename F> void forEachHeaderLine(std::string_view header, F f)
{
    size_t start = header.find('\n');
    while (start != std::string_view::npos && start + 1 < header.size())
    {
        ++start;
        size_t end = header.find('\n', start);
        std::string_view line =
            header.substr(start, end == std::string_view::npos ? header.size() - start : end - start);
        if (!line.empty() && line.back() == '\r')
        {
            line.remove_suffix(1);
        }
        f(line);
        start = end;
    }
}

void removeQuietly(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace

CacheWriter::CacheWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CacheWriter::~CacheWriter()
{
    abort();
}

int CacheWriter::append(const void* bytes, int64_t count)
{
    Impl& w = *impl_;
    if (w.ended || w.failed || count < 0)
    {
        return 0;
    }
    if (count == 0)
    {
        return 1;
    }
    if (std::fwrite(bytes, 1, size_t(count), w.file) != size_t(count))
    {
        w.failed = true;
        return 0;
    }
    w.size += count;
    if (!w.headerEnded && int64_t(w.header.size()) < HeaderLimit)
    {
        const size_t before = w.header.size();
        const auto take = size_t(std::min<int64_t>(count, HeaderLimit - int64_t(before)));
        w.header.append(static_cast<const char*>(bytes), take);
        // The blank line is looked for from the fourth byte on, as the completeness rule does.
        const size_t from = std::max<size_t>(3, before >= 3 ? before - 3 : 0);
        const size_t blank = w.header.find("\r\n\r\n", from);
        if (blank != std::string::npos)
        {
            w.header.resize(blank + 4);
            w.headerEnded = true;
        }
    }
    return 1;
}

int CacheWriter::commit()
{
    Impl& w = *impl_;
    if (w.ended)
    {
        return 0;
    }
    w.ended = true;
    const bool closed = std::fclose(w.file) == 0;
    w.file = nullptr;
    const auto cache = w.cache.lock();
    if (w.failed || !closed || cache == nullptr)
    {
        removeQuietly(w.partialPath);
        return 0;
    }
    return cache->commitPage(w.hostDir, w.host, w.key, w.partialPath, w.anticipated, w.secondary);
}

void CacheWriter::abort()
{
    if (impl_ == nullptr || impl_->ended)
    {
        return;
    }
    impl_->ended = true;
    std::fclose(impl_->file);
    impl_->file = nullptr;
    removeQuietly(impl_->partialPath);
}

int64_t CacheWriter::size() const
{
    return impl_->size;
}

std::string_view CacheWriter::header() const
{
    return impl_->header;
}

bool CacheWriter::headerComplete() const
{
    return impl_->headerEnded;
}

bool CacheWriter::isVisiblyComplete() const
{
    if (!impl_->headerEnded)
    {
        return false;
    }
    const int64_t body = impl_->size - int64_t(impl_->header.size());
    bool complete = false;
    forEachHeaderLine(impl_->header,
                      [&](std::string_view line)
                      {
                          constexpr std::string_view name = "content-length:";
                          if (complete || !ascii::startsWithFold(line, name))
                          {
                              return;
                          }
                          size_t i = name.size();
                          while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                          {
                              ++i;
                          }
                          int64_t announced = 0;
                          for (int digits = 0; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
                          {
                              if (digits == 18)
                              {
                                  return; // more than any reply we could have received
                              }
                              announced = announced * 10 + (line[i] - '0');
                          }
                          complete = announced <= body;
                      });
    return complete;
}

bool CacheWriter::mayBeStored() const
{
    if (!impl_->headerEnded)
    {
        return false;
    }
    bool allowed = true;
    forEachHeaderLine(impl_->header,
                      [&](std::string_view line)
                      {
                          if (ascii::startsWithFold(line, "set-cookie") ||
                              (ascii::startsWithFold(line, "cache-control:") && ascii::containsFold(line, "no-store")))
                          {
                              allowed = false;
                          }
                      });
    return allowed;
}

} // namespace tarvello
