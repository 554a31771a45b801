#pragma once

#include <string_view>

namespace tarvello::tls
{

// Why a TLS session could not be opened (or went wrong): what the user is told on the error page
// and what the log says.
enum class TlsFailure
{
    None,
    Expired,           // the origin's certificate (or one of its chain) is out of its validity
    WrongName,         // the certificate is not for the host (or address) asked for
    UnknownAuthority,  // the chain does not lead to an authority of the system's store
    BadCertificate,    // any other fault of the certificate or its chain
    ClientCertificate, // the origin wants a certificate of the user's own
    Protocol,          // no common version or cipher, a malformed message, an alert
};

// A short English text for the log.
[[nodiscard]] constexpr std::string_view failureName(TlsFailure failure)
{
    switch (failure)
    {
    case TlsFailure::None:
        return "none";
    case TlsFailure::Expired:
        return "certificate expired or not yet valid";
    case TlsFailure::WrongName:
        return "certificate for another name";
    case TlsFailure::UnknownAuthority:
        return "certificate of an unknown authority";
    case TlsFailure::BadCertificate:
        return "certificate not acceptable";
    case TlsFailure::ClientCertificate:
        return "the site asks for a client certificate";
    case TlsFailure::Protocol:
        return "TLS handshake failed";
    }
    return "TLS failure";
}

} // namespace tarvello::tls
