#pragma once

#include <memory>
#include <string>
#include <string_view>

struct x509_st;
struct evp_pkey_st;

namespace tarvello::tls
{

// The user's own certificate authority: an ECDSA P-256 key and a self-signed CA certificate
// (basic constraints CA with path length 0, key usage certificate and CRL signing), made on the
// user's machine the first time HTTPS pages go through the cache. Nothing of it is built in.
//
// Files, in the application directory:
//   TVCA.CRT  the certificate, PEM; what the browsers' trust stores get
//   TVCA.KEY  the private key, PEM (PKCS#8, not encrypted), mode 0600 from its creation on,
//             written atomically; never served, logged or copied anywhere else
// A pair that is missing, unreadable, does not match, is not a CA of this form or has less than
// RenewWithinDays of validity left is made anew (both files replaced).
class Authority
{
public:
    static constexpr std::string_view CertificateFile = "TVCA.CRT";
    static constexpr std::string_view KeyFile = "TVCA.KEY";
    static constexpr int ValidityDays = 825;
    static constexpr int RenewWithinDays = 30;

    enum class Source
    {
        Loaded, // the pair in the folder was good
        Made,   // a new pair was made and written (problem says why)
        Failed, // no usable authority (problem says why); authority is null
    };

    struct Opened
    {
        std::unique_ptr<Authority> authority;
        Source source = Source::Failed;
        std::string problem;
    };

    // owner: who the authority is for ("user@machine"), written into its name.
    [[nodiscard]] static Opened openOrMake(const std::string& folder, std::string_view owner);
    // An authority that lives in memory only (tests and benchmarks).
    [[nodiscard]] static std::unique_ptr<Authority> makeInMemory(std::string_view owner);

    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;
    ~Authority();

    [[nodiscard]] const std::string& certificatePem() const { return certificatePem_; }
    // The SHA-256 fingerprint of the certificate, "AB:CD:..." (what a user compares).
    [[nodiscard]] std::string fingerprint() const;
    // The subject as one line ("O=Tarvello, CN=...").
    [[nodiscard]] std::string subject() const;

    // For the leaf maker: borrowed, valid as long as the authority.
    [[nodiscard]] x509_st* certificate() const;
    [[nodiscard]] evp_pkey_st* key() const;

    struct Impl;

private:
    explicit Authority(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    std::string certificatePem_;
};

} // namespace tarvello::tls
