#pragma once

#include "cache/PageFile.h"
#include "cache/StoredReply.h"
#include "engine/BrowserFetch.h"
#include "engine/RelayBuffer.h"
#include "engine/Tunnel.h"
#include "foundation/Url.h"
#include "platform/SplicePipe.h"
#include "prefetch/HtmlScanner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvello
{

enum class ConnectionState : int
{
    ReadingRequest = 0,   // collecting the request header
    ReadingBody = 1,      // collecting an announced request body
    WaitingOrigin = 2,    // before the first attempt, and after a failed one
    ProxyConnecting = 3,  // connecting to the upstream proxy
    ProxyHeader = 4,      // request sent to the upstream proxy, its reply header being collected
    DirectConnecting = 5, // connecting to the origin server
    SendingFile = 6,      // sending filePath
    Relaying = 7,         // relaying the reply as it arrives
    Done = 8,             // finished; completed by the next scheduler pass or by the event that finished it
};

// One connection that the browser opened to the listener. A plain record: the Engine drives it
// (collection, dispatch, origin fetch, relay, completion); the control pages answer on it by
// sending a text and completing it, or by setting filePath (or fileHead alone), total, sent and
// state SendingFile.
class BrowserConnection
{
public:
    explicit BrowserConnection(SocketHandle socket) : socket(socket) {}
    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;

    // Network reply bytes not yet sent to the browser (sent bytes are released).
    RelayBuffer response;
    // The rest of a bulk reply on its way from the origin's socket, once its fetch splices
    // (after everything in response went).
    std::unique_ptr<platform::SplicePipe> pipe;
    // For a CONNECT request: the tunnel (plain or intercepted) that owns the connection from then on (no other state of
    // it is used).
    std::unique_ptr<BrowserTunnel> tunnel;
    // Scans the relayed reply for links (reporting to the Engine's page-scan events).
    std::unique_ptr<HtmlScanner> scanner;
    SocketHandle socket;
    // The request as received, as bytes (header, then any body); released once it has gone to
    // its fetch (a body is streamed from then on).
    std::string request;
    // The request header as read once it has come whole.
    HttpHead head;
    // The network side of the request while it runs (the reply is relayed from it).
    std::unique_ptr<BrowserFetch> fetch;
    Url url;
    std::string method;
    std::string authorization;
    std::string ifModifiedSince;
    std::string cookie;
    std::string title;
    int64_t contentLength = 0;
    int64_t headerLength = 0;
    ConnectionState state = ConnectionState::ReadingRequest;
    // The request was a POST.
    bool isPost = false;
    // The request could not be read (no space in its request line): no reply, and further bytes
    // are dropped until the browser closes.
    bool ignored = false;
    // Another local user's connection: it got the refusal page, its bytes are dropped, and its end
    // is not logged (the refusal was, once).
    bool refused = false;
    std::string filePath;
    // filePath, open from the moment it was chosen to answer (a kept reply) or from its first part
    // sent on: a page file replaced or removed meanwhile (a newer reply, a 304's refresh) still
    // reads as the file it was.
    std::unique_ptr<PageFile> file;
    // A kept reply being sent: its head as the browser gets it goes first, then filePath from
    // fileBodyAt on (empty and 0 for a file sent whole). A generated page is all fileHead, with
    // no filePath.
    std::string fileHead;
    int64_t fileBodyAt = 0;
    // The kept reply the request may be answered with while its fetch runs: the one being
    // revalidated, or a stale one that may stand in when the origin fails.
    std::optional<StoredReply> kept;
    std::string keptPath;
    bool revalidating = false;
    // Bytes sent to the browser: from the network reply, or from filePath.
    int64_t sent = 0;
    // Size of the file being sent.
    int64_t total = 0;
    // The browser side can take more; a fresh connection can.
    bool writable = true;
    uint64_t startUs = 0; // platform::tickMicros when the timed serving or fetch began
    // Ticks of the accept and of the last bytes received from the browser.
    uint32_t acceptedMs = 0;
    uint32_t lastHeardMs = 0;
    bool fromCache = false;
    bool fromNet = false;
    // Kept open for a next request (KeepAlive): the reply under way told the browser so.
    bool keepOpen = false;
    // The reply stopped part-way: the connection ends with a reset, never an orderly close,
    // so that the browser does not take (and keep) the part for the whole.
    bool cut = false;
    // What the log says when the connection ends, in place of "Completed": why the reply is not
    // whole (a cut, a failed fetch). Empty: it ended whole.
    std::string endLine;
    // Opened again after a reply: no byte of the next request has come yet (not a request in
    // progress; its end is not logged).
    bool waiting = false;
    // The bytes in request have not been framed yet (they came after the previous request).
    bool unframed = false;
    // Replies completed on this connection before the current request.
    int served = 0;
    // Tick when the current request was dispatched (0 before).
    uint32_t requestMs = 0;
    // Bytes the browser sent after the current request: the start of the next one.
    std::string next;
};

} // namespace tarvello
