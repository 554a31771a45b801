#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tarvello
{

class SettingsStore;

namespace tls
{
class Authority;
class InterceptContext;
} // namespace tls

// Which CONNECTs the proxy opens itself ("_HTTPSCACHE"), and the user's authority it opens them
// with, made or loaded at the first one.
class InterceptPolicy
{
public:
    explicit InterceptPolicy(std::string folder);
    InterceptPolicy(const InterceptPolicy&) = delete;
    InterceptPolicy& operator=(const InterceptPolicy&) = delete;
    ~InterceptPolicy();

    // host is in the "_NOINTERCEPT" list: names separated by commas, semicolons, blanks or line
    // ends, compared without case (a final dot ignored); a name covers its subdomains too.
    [[nodiscard]] static bool listed(std::string_view noIntercept, std::string_view host);
    // A CONNECT to host is opened (its pages go through the cache) rather than tunnelled:
    // "_HTTPSCACHE" is on and host is not listed in "_NOINTERCEPT". The look-ahead fetches an
    // https address only then, as no request of the browser's could find it in the cache otherwise.
    [[nodiscard]] static bool opens(const SettingsStore& settings, std::string_view host);
    // "user@machine", for the authority's name.
    [[nodiscard]] static std::string ownerName();

    // The context of the intercepted sessions; null when no authority or TLS context could be
    // had. The first call loads or makes the authority; log receives one line about it.
    [[nodiscard]] tls::InterceptContext* context(std::string& log);
    // A site that asks for a certificate of the user's (only the browser holds one): its CONNECTs
    // stay plain tunnels for the rest of the run, so that the browser can answer it. At most
    // MaxPassedThrough sites; true when host:port was not passed through yet.
    static constexpr size_t MaxPassedThrough = 256;
    bool passThrough(std::string_view host, uint32_t port);
    [[nodiscard]] bool passedThrough(std::string_view host, uint32_t port) const;

    // The authority context() loaded or made; null before or without one.
    [[nodiscard]] const tls::Authority* authority() const { return authority_.get(); }
    // The first context() made a new pair (none was there, or the old one was damaged): an old
    // one the browsers may still trust must go from their stores.
    [[nodiscard]] bool madeNew() const { return madeNew_; }
    // The authority's certificate file (the folder's TVCA.CRT).
    [[nodiscard]] std::string certificateFile() const;

private:
    std::string folder_;
    bool tried_ = false;
    bool madeNew_ = false;
    std::unique_ptr<tls::Authority> authority_;
    std::unique_ptr<tls::InterceptContext> context_;
    std::set<std::string> passedThrough_; // "HOST:port", the host in upper case
};

} // namespace tarvello
