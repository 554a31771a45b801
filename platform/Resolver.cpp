#include "platform/Resolver.h"

#include <uv.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace tarvello::platform
{

struct Resolver::Request
{
    uv_getaddrinfo_t req{};
    Resolver* owner = nullptr; // null once detached
    Callback callback;

    static void done(uv_getaddrinfo_t* req, int status, addrinfo* result)
    {
        auto* self = static_cast<Request*>(req->data);
        bool found = false;
        uint32_t address = 0;
        if (status == 0)
        {
            for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next)
            {
                if (ai->ai_family == AF_INET && ai->ai_addr != nullptr)
                {
                    address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
                    found = true;
                    break;
                }
            }
        }
        uv_freeaddrinfo(result);
        Resolver* owner = self->owner;
        Callback callback = std::move(self->callback);
        delete self;
        if (owner != nullptr)
        {
            owner->request_ = nullptr;
            callback(found, address);
        }
    }
};

Resolver::Resolver(EventLoop& loop) : loop_(loop) {}

Resolver::~Resolver()
{
    cancel();
}

bool Resolver::start(const std::string& host, Callback callback)
{
    cancel();
    if (host.empty() || host.find('\0') != std::string::npos)
    {
        return false;
    }
    auto* request = new Request;
    request->owner = this;
    request->callback = std::move(callback);
    request->req.data = request;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (uv_getaddrinfo(static_cast<uv_loop_t*>(loop_.native()), &request->req, &Request::done, host.c_str(), nullptr,
                       &hints) != 0)
    {
        delete request;
        return false;
    }
    request_ = request;
    loop_.notifyChange();
    return true;
}

void Resolver::cancel()
{
    if (request_ == nullptr)
    {
        return;
    }
    // A cancelled request still completes (with UV_ECANCELED) and frees itself; one already
    // running on a worker thread cannot be cancelled and is simply ignored when it answers.
    request_->owner = nullptr;
    request_->callback = nullptr;
    uv_cancel(reinterpret_cast<uv_req_t*>(&request_->req));
    request_ = nullptr;
}

} // namespace tarvello::platform
