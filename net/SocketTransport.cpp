#include "net/SocketTransport.h"

namespace tarvello
{

bool SocketTransport::receive(std::string_view bytes, std::string_view& plain)
{
    plain = bytes;
    return true;
}

int64_t SocketTransport::send(std::string_view first, std::string_view second)
{
    return second.empty() ? listener_.send(handle_, first.data(), static_cast<int64_t>(first.size()))
                          : listener_.send(handle_, first, second);
}

int64_t SocketTransport::sendFromPipe(platform::SplicePipe& pipe)
{
    return listener_.sendFromPipe(handle_, pipe);
}

void SocketTransport::setReadingPaused(bool paused)
{
    listener_.setReadingPaused(handle_, paused);
}

bool SocketTransport::isReadingPaused() const
{
    return listener_.isReadingPaused(handle_);
}

void SocketTransport::close(bool cut)
{
    if (cut)
    {
        listener_.abortAccepted(handle_);
    }
    else
    {
        listener_.closeAccepted(handle_);
    }
}

} // namespace tarvello
