#include "net/TlsTransport.h"

#include "tls/TlsSession.h"

#include <algorithm>

namespace tarvello
{

namespace
{

// Plain bytes sealed at once; records beyond what the socket takes wait in the session.
constexpr size_t PlainChunk = 64 * 1024;

} // namespace

TlsTransport::TlsTransport(AsyncSocket& listener, SocketHandle handle, std::unique_ptr<tls::TlsSession> session)
    : listener_(listener), handle_(handle), session_(std::move(session))
{
}

TlsTransport::~TlsTransport() = default;

bool TlsTransport::receive(std::string_view bytes, std::string_view& plain)
{
    plain_.clear();
    const tls::TlsSession::State state = session_->receive(bytes, plain_);
    plain = plain_;
    // The handshake's answers, and alerts, go out as they come.
    (void)flush();
    return state != tls::TlsSession::State::Failed && state != tls::TlsSession::State::Closed;
}

size_t TlsTransport::seal(std::string_view plain)
{
    size_t taken = 0;
    while (taken < plain.size() && session_->isOpen() && flush())
    {
        const size_t sealed = session_->send(plain.substr(taken, PlainChunk));
        if (sealed == 0)
        {
            break;
        }
        taken += sealed;
    }
    (void)flush();
    return taken;
}

int64_t TlsTransport::send(std::string_view first, std::string_view second)
{
    if (!flush())
    {
        return 0;
    }
    const size_t taken = seal(first);
    if (taken < first.size())
    {
        return static_cast<int64_t>(taken);
    }
    return static_cast<int64_t>(taken + seal(second));
}

bool TlsTransport::holding() const
{
    return !session_->outgoing().empty();
}

bool TlsTransport::flush()
{
    std::string& out = session_->outgoing();
    while (!out.empty())
    {
        const int64_t taken = listener_.send(handle_, out.data(), static_cast<int64_t>(out.size()));
        if (taken <= 0)
        {
            return false;
        }
        out.erase(0, static_cast<size_t>(taken));
    }
    return true;
}

int64_t TlsTransport::sendFromPipe(platform::SplicePipe& /*pipe*/)
{
    return -1; // a pipe's bytes cannot be sealed on their way: splices() is false
}

void TlsTransport::setReadingPaused(bool paused)
{
    listener_.setReadingPaused(handle_, paused);
}

bool TlsTransport::isReadingPaused() const
{
    return listener_.isReadingPaused(handle_);
}

bool TlsTransport::handshaking() const
{
    return session_->state() == tls::TlsSession::State::Handshaking;
}

void TlsTransport::close(bool cut)
{
    if (cut)
    {
        // No close_notify: the browser must not take the part it has for the whole reply.
        listener_.abortAccepted(handle_);
        return;
    }
    if (session_->isOpen())
    {
        session_->close();
    }
    (void)flush();
    listener_.closeAccepted(handle_);
}

} // namespace tarvello
