#pragma once

#include "cache/PageFile.h"
#include "cache/StoredReply.h"
#include "foundation/Url.h"
#include "front/BrowserFetch.h"
#include "front/RequestRules.h"
#include "front/ServedPages.h"
#include "front/Tunnel.h"
#include "net/BrowserTransport.h"
#include "net/RelayBuffer.h"
#include "platform/SplicePipe.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class ExchangeOwner;
struct ExchangeParts;

// One connection that the browser opened to the listener, and the exchange on it: the request is
// framed once, routed (a control page, the cache, the network, a CONNECT), answered from the
// cache or relayed from its fetch as it arrives, and the connection is kept for the next request
// or closed. Its bytes go through its transport: the socket, or the TLS the proxy opened on it for
// an intercepted site, whose requests then take the same road as plain ones.
//
// The Engine owns the connections and routes the socket's events here; the control pages answer
// by handle through the Engine (answer, or filePath / fileHead with total, sent and state
// SendingFile). Every call that may end the exchange ends in ExchangeOwner::complete, after which
// nothing may touch the connection.
class BrowserConnection : public BrowserFetchOwner, public HtmlScanListener
{
public:
    // transport: the socket's own (SocketTransport) unless a test gives another.
    BrowserConnection(ExchangeOwner& owner, AsyncSocket& listener, SocketHandle socket,
                      std::unique_ptr<BrowserTransport> transport);
    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;
    ~BrowserConnection() override;

    // The browser's socket events.
    void onData(const char* bytes, int length);
    void onWritable();
    void onClosed();
    // Frames what has come of the request and dispatches it once it is whole.
    void takeRequestBytes();
    // The scheduler's pass: a waiting fetch starts when a slot is free, a file or a reply goes on.
    void pump();
    // Sends a generated reply with one send, then completes; reuse: the reply's head says the
    // connection stays open (ConnectionReuse), and it does once the send took it all.
    void answer(std::string_view reply, bool reuse = false);
    void sendFilePart();
    // A file whose last byte the browser has taken is done; true when the connection is Done.
    bool markDoneWhenFileSent();
    // Sends a generated page (all head, no file) through the pump and Writable events.
    void sendPage(std::string reply);
    // The request is no longer the browser at work (kept, tunnel quiet, streaming long).
    [[nodiscard]] bool blocksLookAhead(uint32_t now) const;
    // Ends the exchange: logged, counted, its fetch released. A connection that stays open goes
    // on as next, the connection for the next request in its place (with the bytes that came
    // after this one); otherwise closing is its transport, to be closed once this connection has
    // gone (with a reset when cut).
    struct Finished
    {
        std::unique_ptr<BrowserConnection> next;
        std::unique_ptr<BrowserTransport> closing;
        bool cut = false;
        bool freedSlot = false; // its fetch held an outgoing slot
    };
    [[nodiscard]] Finished finish();
    // Intercepted sites: the base of the addresses asked for ("https://host[:port]"), empty on a
    // plain connection.
    [[nodiscard]] const std::string& tlsOrigin() const { return tlsOrigin_; }
    // An intercepted connection to this site ends after the reply on its way (at once when none
    // is): the next request comes on a CONNECT of its own.
    void endAfterReply();
    [[nodiscard]] BrowserTransport& transport() { return *transport_; }
    [[nodiscard]] AsyncSocket& listener() { return listener_; }
    // After "200 Connection established" (sent here, on the socket), the connection is carried by
    // tls, and its requests name paths of origin ("https://host[:port]"). The bytes that came
    // after the CONNECT are the first of the TLS.
    void startTls(std::unique_ptr<BrowserTransport> tls, std::string origin);
    // The tunnel owns the connection from now on (or, when it could not start, the browser gets
    // "Sitio no encontrado").
    void startTunnel(std::unique_ptr<BrowserTunnel> opened);

    // BrowserFetchOwner: the network side of the request.
    void onFetchConnected(BrowserFetch& fetch) override;
    void onFetchReceived(BrowserFetch& fetch, int64_t count) override;
    void onFetchReply(BrowserFetch& fetch, std::string_view bytes) override;
    void onFetchSpliced(BrowserFetch& fetch, int64_t count) override;
    void onFetchDrained(BrowserFetch& fetch) override;
    [[nodiscard]] bool onFetchHead(BrowserFetch& fetch, const HttpHead& head) override;
    [[nodiscard]] std::unique_ptr<CacheWriter> newCacheCopy(BrowserFetch& fetch) override;
    void onFetchEnded(BrowserFetch& fetch, Outcome outcome) override;
    [[nodiscard]] bool mayAttemptAgain(BrowserFetch& fetch) override;
    void onFetchRetry(BrowserFetch& fetch) override;

    // HtmlScanListener: the relayed page's scanner, and the replay of a kept page's links.
    int onHeader(HtmlScanner& scanner, int status) override;
    void onStop(HtmlScanner& scanner) override;
    void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) override;
    void onTitle(HtmlScanner& scanner, const std::string& title) override;
    void onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind) override;

    // Network reply bytes not yet sent to the browser (sent bytes are released).
    RelayBuffer response;
    // The rest of a bulk reply on its way from the origin's socket, once its fetch splices
    // (after everything in response went).
    std::unique_ptr<platform::SplicePipe> pipe;
    // For a CONNECT request that is not intercepted: the tunnel that owns the connection from
    // then on (no other state of it is used).
    std::unique_ptr<BrowserTunnel> tunnel;
    // Scans the relayed reply for links (reporting to this connection's page-scan events).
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
    // Kept open for a next request (ConnectionReuse): the reply under way told the browser so.
    bool staysOpen = false;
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

private:
    // Where the request goes; inside an intercepted site's TLS its path is of that site.
    [[nodiscard]] RequestRules::Decision classify() const;
    void dispatch();
    void fetchForBrowser();
    void beginRelay();
    void relay();
    // Pauses reading from the origin while the browser is far behind (relay resumes it).
    void holdOriginWhileBehind();
    // A reply that is neither scanned nor kept goes on through a pipe (BrowserFetch::spliceRest)
    // once nothing waits for the browser in memory.
    void spliceWhenPlain();
    void drainPipe();
    void learnAlias();
    // What came after the request's head (the first bytes of a tunnel or of the TLS); the
    // request is released.
    [[nodiscard]] std::string takeBytesAfterHead();
    // After a send of offered bytes: the browser takes no more until Writable when it took fewer,
    // or when the transport still holds some.
    void noteSent(int64_t accepted, int64_t offered);

    ExchangeOwner& owner_;
    const ExchangeParts& parts_;
    AsyncSocket& listener_;
    std::unique_ptr<BrowserTransport> transport_;
    std::string tlsOrigin_;
    bool endAfterReply_ = false;
};

} // namespace tarvello
