#include "tls/TlsClientContext.h"

#include "tls/OpenSslHandles.h"

#include <list>
#include <unordered_map>

namespace tarvello::tls
{

struct TlsClientContext::Impl
{
    Owned<SSL_CTX> context;
    std::list<std::string> order; // most recent first
    struct Kept
    {
        Owned<SSL_SESSION> session;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Kept> sessions;
};

namespace
{

int keepNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* context = static_cast<TlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, TlsClientContext::sessionKeyIndex()));
    if (context != nullptr && key != nullptr)
    {
        context->keepSession(*key, session);
    }
    return 0; // the context took a reference of its own
}

Owned<SSL_CTX> makeContext()
{
    Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
    if (context == nullptr)
    {
        return nullptr;
    }
    (void)SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Sessions are kept here, per origin, not in OpenSSL's own cache.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.get(), keepNewSession);
    static constexpr unsigned char Alpn[] = "\x08http/1.1";
    (void)SSL_CTX_set_alpn_protos(context.get(), Alpn, sizeof Alpn - 1);
    return context;
}

} // namespace

int TlsClientContext::sessionKeyIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TlsClientContext::TlsClientContext() : impl_(std::make_unique<Impl>())
{
    impl_->context = makeContext();
    if (impl_->context != nullptr)
    {
        SSL_CTX_set_app_data(impl_->context.get(), this);
    }
    if (impl_->context != nullptr && SSL_CTX_set_default_verify_paths(impl_->context.get()) != 1)
    {
        impl_->context.reset();
    }
}

TlsClientContext::TlsClientContext(const std::string& caFile) : impl_(std::make_unique<Impl>())
{
    impl_->context = makeContext();
    if (impl_->context != nullptr)
    {
        SSL_CTX_set_app_data(impl_->context.get(), this);
    }
    if (impl_->context != nullptr && SSL_CTX_load_verify_locations(impl_->context.get(), caFile.c_str(), nullptr) != 1)
    {
        impl_->context.reset();
    }
}

TlsClientContext::~TlsClientContext() = default;

TlsClientContext& TlsClientContext::system()
{
    static TlsClientContext context;
    return context;
}

bool TlsClientContext::isValid() const
{
    return impl_->context != nullptr;
}

ssl_ctx_st* TlsClientContext::native() const
{
    return impl_->context.get();
}

ssl_session_st* TlsClientContext::session(const std::string& key) const
{
    const auto found = impl_->sessions.find(key);
    return found != impl_->sessions.end() ? found->second.session.get() : nullptr;
}

void TlsClientContext::keepSession(const std::string& key, ssl_session_st* session)
{
    // A copy, not another reference: OpenSSL marks a connection's own session unusable when the
    // connection is freed without close_notify sent, which is how most origin connections end
    // (the origin closes, or the browser goes), and resumption would then never happen.
    Owned<SSL_SESSION> owned(session != nullptr ? SSL_SESSION_dup(session) : nullptr);
    if (owned == nullptr)
    {
        return;
    }
    auto found = impl_->sessions.find(key);
    if (found != impl_->sessions.end())
    {
        found->second.session = std::move(owned);
        impl_->order.splice(impl_->order.begin(), impl_->order, found->second.position);
        return;
    }
    if (impl_->sessions.size() >= SessionCapacity)
    {
        impl_->sessions.erase(impl_->order.back());
        impl_->order.pop_back();
    }
    impl_->order.push_front(key);
    impl_->sessions.emplace(key, Impl::Kept{std::move(owned), impl_->order.begin()});
}

void TlsClientContext::forgetSession(const std::string& key)
{
    const auto found = impl_->sessions.find(key);
    if (found != impl_->sessions.end())
    {
        impl_->order.erase(found->second.position);
        impl_->sessions.erase(found);
    }
}

size_t TlsClientContext::sessionCount() const
{
    return impl_->sessions.size();
}

} // namespace tarvello::tls
