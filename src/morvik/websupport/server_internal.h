// What the listener (server.cpp) and the HTTP/1 and HTTP/2 halves of the server (http1.cpp, http2.cpp) share.
// Internal to this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "morvik/websupport/server.h"

namespace morvik::websupport::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ServerState {
    ServerState(const asio::any_io_executor& executor, Handler h, ServerLimits l, std::uint16_t p)
        : handler(std::move(h)), limits(l), port(p), all_closed(executor) {}

    // One open connection.
    struct Entry {
        std::uint32_t peer = 0;         // its IPv4 address
        std::function<void()> on_stop;  // its reaction to shutdown
        std::function<void()> evict;    // closes it at once, to make room for another
        std::size_t requests = 0;       // requests of it in handling
        std::uint64_t quiet_since = 0;  // when it last had none (a count, not a time)
        bool evicted = false;
    };

    Handler handler;
    ServerLimits limits;
    std::uint16_t port;
    bool stopping = false;
    std::size_t open = 0;           // every connection until it has ended
    std::size_t counted = 0;        // those that hold a place: not evicted
    asio::steady_timer all_closed;  // woken (cancelled) when the last connection ends during shutdown
    std::uint64_t next_id = 0;
    std::uint64_t next_quiet = 0;
    std::map<std::uint64_t, Entry> connections;
    std::map<std::uint32_t, std::size_t> per_peer;  // places held, by peer address
    bool cap_reported = false;  // the warning that the caps are reached, once until there is room again
};

// Whether the request names this server: 127.0.0.1 or localhost at the listener's port, or localhost:0 (CUPS's
// name of a Unix socket's connection, which the Zep queues' backend relays).
bool host_allowed(const Request& request, std::uint16_t port);
// The response to a request for another host.
Response misdirected();
// The answer to an HTTP/1 request whose Transfer-Encoding the server cannot read, after which its connection
// ends: its body's end is unknown, and what follows the head would otherwise be read as the next request
// (RFC 9112, 6.1 and 6.3). 400 when chunked is not the last coding, 501 for a coding other than chunked;
// nothing for a request without Transfer-Encoding or with chunked alone.
std::optional<Response> transfer_coding_refusal(const Request& request);

class ConnectionToken;

// A connection's two ends, which each of its requests carries: ours and the client's.
struct ConnectionEnds {
    Endpoint local;
    Endpoint remote;
};

// Serves an accepted connection: HTTP/1.1, or HTTP/2 when it opens with the preface.
asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> server, tcp::socket socket, ConnectionEnds ends,
                                  std::unique_ptr<ConnectionToken> token);
// Serves an HTTP/2 connection whose first bytes (the preface included) have been read already.
asio::awaitable<void> serve_http2(std::shared_ptr<ServerState> server, tcp::socket socket, ConnectionEnds ends,
                                  Bytes initial, std::unique_ptr<ConnectionToken> token);

// A connection's place among the open ones, held for the life of the object.
class ConnectionToken {
public:
    // A place for a connection from `peer`. At a cap (all connections, or those of the peer) the connection that
    // has gone longest without a request in handling, among those the cap counts, is evicted to make room;
    // when each of them has a request in handling there is no place.
    static std::unique_ptr<ConnectionToken> admit(const std::shared_ptr<ServerState>& server, std::uint32_t peer);
    ConnectionToken(const ConnectionToken&) = delete;
    ConnectionToken& operator=(const ConnectionToken&) = delete;
    ~ConnectionToken();

    // What the connection does on shutdown and when it is evicted (close its socket at once).
    void react(std::function<void()> on_stop, std::function<void()> evict);
    // A request of the connection is in handling from begin to end; a connection with one is not evicted.
    void begin_request();
    void end_request();

private:
    ConnectionToken(std::shared_ptr<ServerState> server, std::uint64_t id) : server_(std::move(server)), id_(id) {}
    std::shared_ptr<ServerState> server_;
    std::uint64_t id_;
};

// begin_request() for the life of the object.
class RequestInHandling {
public:
    explicit RequestInHandling(ConnectionToken& token) : token_(token) { token_.begin_request(); }
    RequestInHandling(const RequestInHandling&) = delete;
    RequestInHandling& operator=(const RequestInHandling&) = delete;
    ~RequestInHandling() { token_.end_request(); }

private:
    ConnectionToken& token_;
};

}  // namespace morvik::websupport::detail
