// The HTTP server of the local web server: HTTP/1.1 with persistent connections, and cleartext HTTP/2 on the
// same listener (a connection that opens with the HTTP/2 preface is served as HTTP/2). Request bodies reach the
// handler as they arrive, with flow control on HTTP/2; the handler's response is written as it is, with the
// framing headers (Content-Length, Connection) added.
//
//     auto listener = Listener::bind_loopback(executor, 7311);       // error text: "error creating server listener:
//     ..." auto [stop, stopped] = runtime::reply_channel<void>(); co_await serve(std::move(*listener), handler,
//     std::move(stopped));  // until stop.send() and the last connection
//
// Limits (ServerLimits), the same for both protocols: a request head of at most 16 KiB (431 past it) that arrives
// within 30 s of its first byte (HTTP/2: a header block not finished in time ends the connection, which can
// carry nothing else meanwhile); a connection with no request in handling that has sent and taken nothing for 60 s
// is closed (HTTP/2 PINGs and SETTINGS do not count), and so is one that does not take a response within 60 s; a
// request body that stalls for 60 s while the handler reads it fails with BodyError::TimedOut.
//
// Connections are capped, in all and per peer address, below the process's descriptor limit
// (fit_to_descriptors), so that a client holding many cannot starve the service's other sockets and files. At a
// cap the connection that has gone longest without a request in handling gives its place to the new one (a peer
// at its own cap gives up one of its own); when every one has a request in handling, the new connection is
// closed unread. The Host (HTTP/2: :authority) must name the listener, 127.0.0.1 or localhost with its
// port, else 421: a page of another site that a browser resolves to 127.0.0.1 gets nothing from us.
//
// A client that closes its connection while its request waits for the handler cancels the handler's wait. A
// request whose body the handler left unread ends its HTTP/1 connection after the response (HTTP/2: the stream
// is reset after the response). On shutdown no connection is accepted any more, idle connections close, and the
// requests in progress get their responses (HTTP/1 with "Connection: close", HTTP/2 after a GOAWAY).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "commons/result.h"
#include "morvik/websupport/http.h"
#include "runtime/reply.h"

namespace morvik::websupport {

struct ServerLimits {
    std::size_t max_head = 16 * 1024;
    std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(60);
    // Open connections at a time, in all and from one peer address.
    std::size_t max_connections = 1024;
    std::size_t max_connections_per_peer = 768;
};

// What the server's connections leave of the descriptors to the rest of the service (the IPC socket and its
// connections, the server channel, spool, log and database files, the renderer's pipes, the event loops of the
// arbiters): a quarter, at least this many.
inline constexpr std::uint64_t kReservedDescriptors = 128;
// The fewest connections the caps allow, however low the descriptor limit.
inline constexpr std::size_t kFewestConnections = 8;

// The limits with their connection caps lowered to fit a process whose descriptor limit is `descriptor_limit`:
// at most that less the reserve in all, and three quarters of that at most from one peer.
ServerLimits fit_to_descriptors(ServerLimits limits, std::uint64_t descriptor_limit);

class Answer;
namespace detail {
// The response an answer brings; nothing when the request failed, or its wait was cancelled through the slot.
boost::asio::awaitable<std::optional<Response>> await_answer(Answer answer, boost::asio::cancellation_slot slot);
}  // namespace detail

// A handler's answer to one request, to come: from a coroutine of the handler's, which the connection runs and
// cancels when its client leaves; or through the receiving end of a request to an actor, whose wait the
// connection drops then, so that the actor skips the request if it has not taken it yet. Nothing, or a reply
// slot dropped unanswered, means the request failed and its connection (HTTP/2: stream) ends unanswered.
class Answer {
public:
    Answer(boost::asio::awaitable<std::optional<Response>> coroutine)  // NOLINT: implicit, a handler's coroutine is one
        : pending_(std::move(coroutine)) {}
    Answer(runtime::ReplyReceiver<Response> reply)  // NOLINT: implicit, so is an actor's reply
        : pending_(std::move(reply)) {}

private:
    friend boost::asio::awaitable<std::optional<Response>> detail::await_answer(Answer, boost::asio::cancellation_slot);
    std::variant<boost::asio::awaitable<std::optional<Response>>, runtime::ReplyReceiver<Response>> pending_;
};

// Answers one request.
using Handler = std::function<Answer(Request)>;

class Listener {
public:
    // An IPv4 socket on 127.0.0.1 at the port (0: any free port), close-on-exec, address reuse on, backlog 128,
    // registered with the executor's event loop.
    static commons::Result<Listener, std::string> bind_loopback(const boost::asio::any_io_executor& executor,
                                                                std::uint16_t port);
    std::uint16_t port() const noexcept;

    struct Impl;

private:
    explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    friend boost::asio::awaitable<void> serve(Listener, Handler, runtime::ReplyReceiver<void>, ServerLimits);
    std::shared_ptr<Impl> impl_;
};

// Accepts and serves connections until `shutdown` answers or its slot goes, then until every open connection
// has ended. Runs on the listener's executor; every connection, request and handler runs there too.
boost::asio::awaitable<void> serve(Listener listener, Handler handler, runtime::ReplyReceiver<void> shutdown,
                                   ServerLimits limits = {});

}  // namespace morvik::websupport
