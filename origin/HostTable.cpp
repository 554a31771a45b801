#include "origin/HostTable.h"

namespace tarvello
{

const HostTable::Entry* HostTable::find(const std::string& host) const
{
    const auto found = byHost_.find(host);
    return found == byHost_.end() ? nullptr : &*found->second;
}

HostTable::Entry& HostTable::use(const std::string& host)
{
    if (const auto found = byHost_.find(host); found != byHost_.end())
    {
        entries_.splice(entries_.end(), entries_, found->second);
        return entries_.back();
    }
    if (entries_.size() >= MaxHosts)
    {
        byHost_.erase(entries_.front().host);
        entries_.pop_front();
    }
    entries_.push_back(Entry{host, {}, {}, {}, {}, false});
    byHost_.emplace(host, std::prev(entries_.end()));
    return entries_.back();
}

void HostTable::remember(const std::string& host, const std::string& address, const std::string* credentials)
{
    Entry& entry = use(host);
    entry.address = address;
    if (credentials != nullptr)
    {
        entry.credentials = *credentials;
    }
}

std::string HostTable::lookup(const std::string& host, std::string& credentials) const
{
    const Entry* entry = find(host);
    if (entry == nullptr)
    {
        credentials.clear();
        return host;
    }
    credentials = entry->credentials;
    return entry->address.empty() ? host : entry->address;
}

std::string HostTable::cookieKey(const Url& url)
{
    return url.scheme() == "https://" ? "https://" + url.host() : url.host();
}

void HostTable::rememberCookie(const std::string& host, const std::string& cookie)
{
    use(host).cookie = cookie;
}

std::string HostTable::cookie(const std::string& host) const
{
    const Entry* entry = find(host);
    return entry ? entry->cookie : std::string();
}

void HostTable::rememberAcceptEncoding(const std::string& host, const std::string& value)
{
    Entry& entry = use(host);
    entry.acceptEncoding = value;
    entry.encodingKnown = true;
    lastAcceptEncoding_ = value;
}

std::string HostTable::acceptEncoding(const std::string& host) const
{
    const Entry* entry = find(host);
    return entry != nullptr && entry->encodingKnown ? entry->acceptEncoding : lastAcceptEncoding_;
}

} // namespace tarvello
