#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

namespace platform
{
class PeerUid;
}

// Lets in only the connections of the user this proxy runs as. Every local user shares
// 127.0.0.1, and an address cannot tell them apart; the kernel knows which user owns the other
// end of each loopback connection. Without this, any account of the machine could browse through
// the owner's cache, read the e-mail book and the pages fetched ahead, and change the settings.
class UserGate
{
public:
    // The uid owning the other end of an accepted socket, or none when it cannot be found.
    using Lookup = std::function<std::optional<uint32_t>(int fd)>;

    // The reply a refused connection gets: a whole page with its length, so that the client reads
    // it to the end and closes first (closing with its request unread would reset the connection
    // and could destroy the page before it is read).
    [[nodiscard]] static const std::string& refusalReply();

    // Asks the kernel (platform::PeerUid), and compares with the effective uid.
    UserGate();
    // For tests: any look-up and own uid.
    UserGate(Lookup lookup, uint32_t ownUid);
    UserGate(const UserGate&) = delete;
    UserGate& operator=(const UserGate&) = delete;
    ~UserGate();

    // None when the other end of the accepted socket fd belongs to this user; otherwise the log
    // line that says why it is refused. An owner that cannot be found is refused too.
    [[nodiscard]] std::optional<std::string> refusal(int fd);

private:
    std::unique_ptr<platform::PeerUid> peers_;
    Lookup lookup_;
    uint32_t ownUid_;
};

} // namespace tarvello
