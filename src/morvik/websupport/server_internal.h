// What the listener (server.cpp) and the HTTP/1 and HTTP/2 halves of the server (http1.cpp, http2.cpp) share.
// Internal to this library.
#pragma once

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

    Handler handler;
    ServerLimits limits;
    std::uint16_t port;
    bool stopping = false;
    std::size_t open = 0;
    asio::steady_timer all_closed;  // woken (cancelled) when the last connection ends during shutdown
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> on_stop;  // each open connection's reaction to shutdown
};

// Whether the request names this server: 127.0.0.1 or localhost at the listener's port.
bool host_allowed(const Request& request, std::uint16_t port);
// The response to a request for another host.
Response misdirected();

// Serves an accepted connection: HTTP/1.1, or HTTP/2 when it opens with the preface.
asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> server, tcp::socket socket);
// Serves an HTTP/2 connection whose first bytes (the preface included) have been read already.
asio::awaitable<void> serve_http2(std::shared_ptr<ServerState> server, tcp::socket socket, Bytes initial);

// Registers the connection for the life of the object.
class ConnectionToken {
public:
    ConnectionToken(std::shared_ptr<ServerState> server, std::function<void()> on_stop);
    ConnectionToken(const ConnectionToken&) = delete;
    ConnectionToken& operator=(const ConnectionToken&) = delete;
    ~ConnectionToken();

private:
    std::shared_ptr<ServerState> server_;
    std::uint64_t id_;
};

}  // namespace morvik::websupport::detail
