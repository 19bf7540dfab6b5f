// The service's end of the local IPC: one socket every local user's app may connect to, each request
// answered on its own connection.
//
//     auto listener = ServerListener::bind(executor, path);          // mode 0666, any old file replaced
//     auto [handle, shutdown] = shutdown_signal(executor, path);
//     co_spawn(executor, serve(std::move(*listener), handler, std::move(shutdown)), detached);
//
// Every connection is served by a task of its own: the requests of one connection are handled one after
// another, each answered before the next frame is read, while other connections go on beside it, so an
// app whose request waits on the network holds up no other app. The handler learns who sent a request:
// the peer's user id as the kernel recorded it at connect time (SO_PEERCRED), which the peer cannot
// forge; what a user may ask is the handler's rule.
//
// Any local user can connect, so what one user can take is bounded: connections per user id
// (ServerLimits::connections_per_user; more are closed unread; one that has ended is counted out before the
// next connection is taken), the length of a request frame
// (ServerLimits::max_request_length; a longer header ends the connection before its bytes are held), and
// what undecodable frames cost: each is logged at warn level ("Deserialization error: ...", target
// zepipc::ipc) and skipped, but a connection is closed at its undecodable_per_connection-th, and each user id
// gets at most undecodable_warnings_per_user such records per warning_window; the rest are counted and one
// record at the window's end says how many were left out, so that nobody can roll the logs away.
// A failed accept that leaves the listening socket sound (EMFILE, ENFILE, ENOBUFS, ENOMEM, a connection
// gone before it was taken) is logged and tried again after a pause, so the server never goes deaf;
// any other failure ends the loop with an error record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/clock.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"
#include "zepipc/ipc/listener.h"
#include "zepipc/model/message.h"
#include "zepipc/transport/unix.h"

namespace zepipc::ipc {

// Who sent a request.
struct Peer {
    std::uint32_t uid = 0;
    friend bool operator==(const Peer&, const Peer&) = default;
};

// Answers one request: the encoded reply, or nothing for no reply frame.
using RequestHandler = std::function<boost::asio::awaitable<std::optional<Bytes>>(Peer, model::IpcMessage)>;

struct ServerLimits {
    // Open connections of one user id at a time; the apps open one per request.
    std::size_t connections_per_user = 32;
    // The largest request frame; requests are small records (an ID token is the largest field).
    std::size_t max_request_length = 1 << 20;
    // How long the loop waits after a failed accept before it tries again.
    std::chrono::steady_clock::duration retry_pause = std::chrono::milliseconds(100);
    // transport::unix::accept_now; tests put failures in its place.
    AcceptFunction accept = transport::unix::accept_now;
    // An app speaks the format: a connection that sends this many undecodable frames is closed.
    std::size_t undecodable_per_connection = 3;
    // The warnings of undecodable frames one user id gets per window, and the window, on its clock.
    std::size_t undecodable_warnings_per_user = 5;
    std::chrono::steady_clock::duration warning_window = std::chrono::minutes(1);
    std::shared_ptr<runtime::Clock> clock = runtime::steady_clock();
};

// The listening socket of the service and its path. Dropping it removes the socket file (when it is
// still the one this listener created), then closes the socket.
class ServerListener {
public:
    // Removes whatever file is at `path` (a socket a crashed or second service left, or a file anyone
    // put there; a failure is ignored), binds a socket there with permission bits 0666, so that every
    // user's app can connect, and listens. The error is the system's (a missing directory, a path too
    // long for a socket address, no permission).
    static commons::Result<ServerListener, IoError> bind(const boost::asio::any_io_executor& executor,
                                                         const std::string& path);

    ServerListener(ServerListener&& other) noexcept;
    ServerListener& operator=(ServerListener&&) = delete;
    ~ServerListener();

    const std::string& path() const noexcept { return path_; }
    transport::unix::LocalAcceptor& acceptor() noexcept { return acceptor_; }

private:
    ServerListener(transport::unix::BoundSocket bound, std::string path);

    transport::unix::LocalAcceptor acceptor_;
    std::string path_;
    transport::unix::FileIdentity file_;
    bool owns_file_ = true;  // false once moved from
};

// Accepts connections until the shutdown signal fires (or its handle is dropped) or accepting fails for
// good, then drops the listener. Connections already open go on until their peers close them. Each connection
// is served until the peer closes it, reading fails, a frame is above `max_request_length` or one too many is
// undecodable; a failed write is ignored.
boost::asio::awaitable<void> serve(ServerListener listener, RequestHandler handler, ShutdownReceiver shutdown,
                                   ServerLimits limits = {});

}  // namespace zepipc::ipc
