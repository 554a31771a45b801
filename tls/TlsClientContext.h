#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_session_st;

namespace tarvello::tls
{

// What every TLS connection to an origin shares: TLS 1.2 or later, ALPN "http/1.1", the chain
// verified against the trusted authorities, and the sessions kept for resumption (per host and
// port, at most SessionCapacity, so that a second connection costs one round trip less).
class TlsClientContext
{
public:
    static constexpr size_t SessionCapacity = 256;

    // The system's store as OpenSSL's default paths give it (SSL_CERT_FILE and SSL_CERT_DIR
    // point it elsewhere); made at first use.
    [[nodiscard]] static TlsClientContext& system();
    // Trusting only the authorities of the PEM file caFile (tests and benchmarks).
    explicit TlsClientContext(const std::string& caFile);
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;
    ~TlsClientContext();

    [[nodiscard]] bool isValid() const;
    [[nodiscard]] ssl_ctx_st* native() const;

    // Where a client session keeps its "host:port" key (ex_data of its SSL object): sessions that
    // come from the origin (TLS 1.3 sends them after the handshake) are kept under it.
    [[nodiscard]] static int sessionKeyIndex();

    // Sessions by "host:port", for the sessions themselves. session() is borrowed.
    [[nodiscard]] ssl_session_st* session(const std::string& key) const;
    void keepSession(const std::string& key, ssl_session_st* session); // keeps a copy of its own
    void forgetSession(const std::string& key);
    [[nodiscard]] size_t sessionCount() const;

    struct Impl;

private:
    TlsClientContext();
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello::tls
