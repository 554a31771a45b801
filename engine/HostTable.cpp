#include "engine/HostTable.h"

namespace tarvello
{

const HostTable::Entry* HostTable::find(const std::string& host) const
{
    for (const Entry& entry : entries_)
    {
        if (entry.host == host)
        {
            return &entry;
        }
    }
    return nullptr;
}

HostTable::Entry* HostTable::find(const std::string& host)
{
    return const_cast<Entry*>(static_cast<const HostTable*>(this)->find(host));
}

void HostTable::remember(const std::string& host, const std::string& address, const std::string* credentials)
{
    Entry* entry = find(host);
    if (entry == nullptr)
    {
        entries_.push_back(Entry{host, address, credentials ? *credentials : std::string(), {}});
        return;
    }
    entry->address = address;
    if (credentials != nullptr)
    {
        entry->credentials = *credentials;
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
    Entry* entry = find(host);
    if (entry == nullptr)
    {
        entries_.push_back(Entry{host, {}, {}, cookie});
        return;
    }
    entry->cookie = cookie;
}

std::string HostTable::cookie(const std::string& host) const
{
    const Entry* entry = find(host);
    return entry ? entry->cookie : std::string();
}

} // namespace tarvello
