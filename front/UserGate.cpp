#include "front/UserGate.h"

#include "platform/PeerUid.h"

namespace tarvello
{

namespace
{

constexpr std::string_view RefusalBody =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarvello -- Acceso denegado</title>"
    "</head><body style=\"font-family:sans-serif;max-width:40em;margin:2em auto\">"
    "<h1>Tarvello sólo atiende a su propio usuario</h1>"
    "<p>Esta conexión llega de otra cuenta de usuario de este ordenador. Tarvello sólo sirve "
    "páginas y muestra sus datos al usuario que lo ha puesto en marcha.</p></body></html>";

} // namespace

const std::string& UserGate::refusalReply()
{
    static const std::string reply = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n"
                                     "Content-Length: " +
                                     std::to_string(RefusalBody.size()) + "\r\nConnection: close\r\n\r\n" +
                                     std::string(RefusalBody);
    return reply;
}

UserGate::UserGate() : peers_(std::make_unique<platform::PeerUid>()), ownUid_(platform::PeerUid::effectiveUid())
{
    lookup_ = [this](int fd) { return peers_->ofPeer(fd); };
}

UserGate::UserGate(Lookup lookup, uint32_t ownUid) : lookup_(std::move(lookup)), ownUid_(ownUid) {}

UserGate::~UserGate() = default;

std::optional<std::string> UserGate::refusal(int fd)
{
    const std::optional<uint32_t> owner = lookup_(fd);
    if (!owner)
    {
        return std::string("Refused a connection whose local user is unknown");
    }
    if (*owner != ownUid_)
    {
        return "Refused a connection of another local user (uid " + std::to_string(*owner) + ")";
    }
    return std::nullopt;
}

} // namespace tarvello
