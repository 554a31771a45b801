#include "origin/InterceptPolicy.h"

#include "foundation/AsciiFold.h"
#include "foundation/SettingsStore.h"
#include "platform/AppPaths.h"
#include "tls/Authority.h"
#include "tls/InterceptContext.h"

namespace tarvello
{

InterceptPolicy::InterceptPolicy(std::string folder) : folder_(std::move(folder)) {}

InterceptPolicy::~InterceptPolicy() = default;

bool InterceptPolicy::listed(std::string_view noIntercept, std::string_view host)
{
    if (!host.empty() && host.back() == '.')
    {
        host.remove_suffix(1);
    }
    size_t at = 0;
    while (at < noIntercept.size())
    {
        const size_t end = noIntercept.find_first_of(", ;\t\r\n", at);
        std::string_view name =
            noIntercept.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? noIntercept.size() : end + 1;
        if (!name.empty() && name.back() == '.')
        {
            name.remove_suffix(1);
        }
        if (name.empty())
        {
            continue;
        }
        if (ascii::equalsFold(host, name) || (host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
                                              ascii::endsWithFold(host, name)))
        {
            return true;
        }
    }
    return false;
}

bool InterceptPolicy::opens(const SettingsStore& settings, std::string_view host)
{
    int on = 0;
    if (settings.getBool("BASE", "_HTTPSCACHE", on) != 1 || on == 0)
    {
        return false;
    }
    const char* noIntercept = settings.getString("BASE", "_NOINTERCEPT");
    return !listed(noIntercept != nullptr ? noIntercept : "", host);
}

namespace
{

std::string siteKey(std::string_view host, uint32_t port)
{
    if (!host.empty() && host.back() == '.')
    {
        host.remove_suffix(1);
    }
    return ascii::upperCopy(host) + ":" + std::to_string(port); // names compared without case
}

} // namespace

bool InterceptPolicy::passThrough(std::string_view host, uint32_t port)
{
    if (passedThrough_.size() >= MaxPassedThrough)
    {
        return false;
    }
    return passedThrough_.insert(siteKey(host, port)).second;
}

bool InterceptPolicy::passedThrough(std::string_view host, uint32_t port) const
{
    return passedThrough_.count(siteKey(host, port)) != 0;
}

std::string InterceptPolicy::ownerName()
{
    return platform::userName() + "@" + platform::machineName();
}

std::string InterceptPolicy::certificateFile() const
{
    return folder_ + "/" + std::string(tls::Authority::CertificateFile);
}

tls::InterceptContext* InterceptPolicy::context(std::string& log)
{
    if (!tried_)
    {
        tried_ = true;
        tls::Authority::Opened opened = tls::Authority::openOrMake(folder_, ownerName());
        if (opened.authority == nullptr)
        {
            log = "***No authority for HTTPS pages: " + opened.problem;
            return nullptr;
        }
        authority_ = std::move(opened.authority);
        madeNew_ = opened.source == tls::Authority::Source::Made;
        context_ = std::make_unique<tls::InterceptContext>(*authority_);
        // The fingerprint only: nothing of the key is ever logged.
        log = std::string(opened.source == tls::Authority::Source::Made ? "Made the authority for HTTPS pages ("
                                                                        : "Authority for HTTPS pages (") +
              (opened.source == tls::Authority::Source::Made ? opened.problem + "), " : "") + "SHA-256 " +
              authority_->fingerprint();
        if (!context_->isValid())
        {
            context_.reset();
        }
    }
    return context_.get();
}

} // namespace tarvello
