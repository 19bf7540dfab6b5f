// The server's listener and accept loop, its shutdown, and what both HTTP halves share: the Host check and the
// register of open connections. The connections themselves are served in http1.cpp and http2.cpp.
#include "morvik/websupport/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/ascii.h"
#include "commons/log.h"
#include "morvik/websupport/responses.h"
#include "morvik/websupport/server_internal.h"

namespace morvik::websupport {

namespace detail {

bool host_allowed(const Request& request, std::uint16_t port) {
    std::optional<std::string_view> host;
    for (const auto& field : request.headers.fields()) {
        if (!commons::ascii_equals_lowered(field.name, "host")) continue;
        if (host) return false;  // more than one
        host = field.value;
    }
    if (!host) return false;
    char digits[8];
    // to_chars writes no terminating zero, so the text's length comes from the returned end
    // pointer. A 16-bit port has at most five digits and fits the buffer.
    const char* const digits_end = std::to_chars(digits, digits + sizeof(digits), port).ptr;
    const std::string_view port_text(digits, static_cast<std::size_t>(digits_end - digits));
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
        if (host->size() == name.size() + 1 + port_text.size() &&
            commons::ascii_equals_lowered(host->substr(0, name.size()), name) && (*host)[name.size()] == ':' &&
            host->substr(name.size() + 1) == port_text)
            return true;
        // Clients leave the port out of Host when it is HTTP's default, so the bare name counts
        // only on port 80.
        if (port == 80 && commons::ascii_equals_lowered(*host, name)) return true;
    }
    // CUPS names a connection over a Unix socket so, and the Zep queues' backend relays its ipp backend's
    // connections from one; no browser reaches a port 0, so no page of another site can name it.
    return commons::ascii_equals_lowered(*host, "localhost:0");
}

// Reduces both kinds of answer to one optional response. The answer is taken by value, so it lives
// in this coroutine's frame for as long as the wait refers to it.
asio::awaitable<std::optional<Response>> await_answer(Answer answer, asio::cancellation_slot slot) {
    if (auto* reply = std::get_if<runtime::ReplyReceiver<Response>>(&answer.pending_)) {
        // Awaited as one operation: the connection's coroutine resumes with the reply, and a cancelled wait lets
        // go of the receiver, which the actor sees.
        auto waiting =
            runtime::async_receive(std::move(*reply), asio::bind_cancellation_slot(slot, asio::use_awaitable));
        auto response = co_await std::move(waiting);
        if (!response) co_return std::nullopt;
        co_return std::move(*response);
    }
    auto& coroutine = std::get<asio::awaitable<std::optional<Response>>>(answer.pending_);
    const auto executor = co_await asio::this_coro::executor;
    // Spawned as an operation of its own so that the caller's slot can be bound to it: a signal on
    // that slot then cancels the handler's coroutine and not the connection's.
    co_return co_await asio::co_spawn(executor, std::move(coroutine),
                                      asio::bind_cancellation_slot(slot, asio::use_awaitable));
}

Response misdirected() {
    return text_response(421, "Misdirected request: the Host header does not name this server");
}

std::optional<Response> transfer_coding_refusal(const Request& request) {
    // The codings of every Transfer-Encoding field, in order, as one list.
    std::vector<std::string> codings;
    // Repeated fields are read as if joined by commas, so the order across fields matters. "gzip,
    // chunked" gives gzip then chunked and ends in 501; "chunked, gzip" ends in 400, because the
    // last coding does not mark the body's end.
    for (const auto& field : request.headers.fields()) {
        if (!commons::ascii_equals_lowered(field.name, "transfer-encoding")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view coding = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            coding = coding.substr(0, coding.find(';'));  // a coding's parameters
            const auto first = coding.find_first_not_of(" \t");
            // An empty list element, as between the commas of "gzip,,chunked", is skipped.
            if (first == std::string_view::npos) continue;
            coding = coding.substr(first, coding.find_last_not_of(" \t") - first + 1);
            codings.push_back(commons::ascii_lower(coding));
        }
    }
    if (codings.empty()) return std::nullopt;
    // Checked before the loop below, so a list that breaks both rules gets 400 rather than 501.
    if (codings.back() != "chunked")
        return text_response(400,
                             "Bad request: the request's body length is unknown (chunked is not its last "
                             "transfer coding)");
    for (const auto& coding : codings)
        if (coding != "chunked") return text_response(501, "Transfer coding not implemented");
    return std::nullopt;
}

std::unique_ptr<ConnectionToken> ConnectionToken::admit(const std::shared_ptr<ServerState>& server,
                                                        std::uint32_t peer) {
    ServerState& state = *server;
    const ServerLimits& limits = state.limits;
    // The index creates a zero count for a peer not seen before; the refusal below removes it
    // again, so that refused peers leave nothing in the map.
    auto& of_peer = state.per_peer[peer];
    const bool peer_full = of_peer >= limits.max_connections_per_peer;
    if (peer_full || state.counted >= limits.max_connections) {
        // One warning for each spell at the cap. The flag is cleared in the destructor, not by an
        // eviction, or a steady stream of new connections would log one line each.
        if (!state.cap_reported) {
            state.cap_reported = true;
            LOG_WARN(
                "Web connections at their limit ({} in all, {} from one address): the longest unused ones "
                "are closed to make room, and new ones refused while every one has a request in handling",
                limits.max_connections, limits.max_connections_per_peer);
        }
        // When the peer is at its own cap, room is made among its connections, so that it cannot push out others.
        ServerState::Entry* oldest = nullptr;
        for (auto& [id, entry] : state.connections) {
            // An evicted connection stays in the map until its token is destroyed, but its place
            // is already given away, so it must not be picked twice.
            if (entry.evicted || entry.requests > 0 || (peer_full && entry.peer != peer)) continue;
            // The quiet_since values come from one rising counter, so no two entries tie and the
            // smallest has been without a request longest.
            if (oldest == nullptr || entry.quiet_since < oldest->quiet_since) oldest = &entry;
        }
        if (oldest == nullptr) {
            if (of_peer == 0) state.per_peer.erase(peer);
            return nullptr;
        }
        // Set before evict runs: if that destroys the connection's token, the destructor sees the
        // flag and does not give the place back a second time.
        oldest->evicted = true;
        --state.counted;
        // The evicted connection may belong to another peer, when only the overall cap is reached.
        // If it was this peer's only one, the erase leaves of_peer dangling, which is why the
        // count is looked up afresh below.
        if (auto it = state.per_peer.find(oldest->peer); it != state.per_peer.end() && --it->second == 0)
            state.per_peer.erase(it);
        // Its socket closes now, so its descriptor is free before the new one is served.
        if (oldest->evict) oldest->evict();
    }
    const std::uint64_t id = state.next_id++;
    ServerState::Entry entry;
    entry.peer = peer;
    // A new connection counts as the most recently quiet one, so those already waiting are evicted
    // before it.
    entry.quiet_since = state.next_quiet++;
    state.connections.emplace(id, std::move(entry));
    ++state.per_peer[peer];
    ++state.counted;
    ++state.open;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<ConnectionToken>(new ConnectionToken(server, id));
}

// Called once the connection can act on both callbacks. Until then an eviction only sets the flag,
// and the check at the end carries it out.
void ConnectionToken::react(std::function<void()> on_stop, std::function<void()> evict) {
    auto& entry = server_->connections.at(id_);
    entry.on_stop = std::move(on_stop);
    entry.evict = std::move(evict);
    // Evicted before its connection began to be served: it goes now.
    if (entry.evicted) entry.evict();
}

void ConnectionToken::begin_request() {
    ++server_->connections.at(id_).requests;
}

void ConnectionToken::end_request() {
    auto& entry = server_->connections.at(id_);
    // Requests on one connection may overlap, so only the end of the last one makes it quiet: with
    // two in handling the count goes 2, 1, 0 and quiet_since changes at 0. Each end needs its
    // begin, since the unsigned count would wrap below zero.
    if (--entry.requests == 0) entry.quiet_since = server_->next_quiet++;
}

// Gives back the place, unless admit already did so on eviction, and then the count in open, which
// covers evicted connections too.
ConnectionToken::~ConnectionToken() {
    ServerState& state = *server_;
    if (auto it = state.connections.find(id_); it != state.connections.end()) {
        if (!it->second.evicted) {
            --state.counted;
            std::size_t left = 0;
            if (auto peer = state.per_peer.find(it->second.peer); peer != state.per_peer.end()) {
                left = --peer->second;
                if (left == 0) state.per_peer.erase(peer);
            }
            // Room again, where a connection left of its own accord.
            if (state.counted < state.limits.max_connections && left < state.limits.max_connections_per_peer)
                state.cap_reported = false;
        }
        // Destroys the stored callbacks along with the entry.
        state.connections.erase(it);
    }
    // Wakes serve, which waits on this timer for the last connection. Before shutdown nothing
    // waits on it, so reaching zero then means nothing.
    if (--state.open == 0 && state.stopping) state.all_closed.cancel();
}

}  // namespace detail

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;
using detail::ServerState;

// For a port in use on Linux this gives "Address already in use (os error 98)".
std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

}  // namespace

// Shared by serve and watch_shutdown, so that the one can close the acceptor while the other waits
// on it.
struct Listener::Impl {
    explicit Impl(const asio::any_io_executor& executor) : acceptor(executor) {}
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
};

commons::Result<Listener, std::string> Listener::bind_loopback(const asio::any_io_executor& executor,
                                                               std::uint16_t port) {
    auto fail = [](int error) {
        return commons::Err{fmt::format("error creating server listener: {}", os_error_text(error))};
    };
    // Close-on-exec is set in the same call that creates the socket, leaving no moment in which a
    // forked child could inherit it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The order matters: address reuse has to be set before bind to affect it, and getsockname
    // comes after bind, when the kernel has chosen a port for a request of 0. It overwrites
    // address with the result.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    auto impl = std::make_shared<Impl>(executor);
    boost::system::error_code ec;
    // On success the acceptor owns the descriptor and closes it; on failure it is still ours to
    // close.
    impl->acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return commons::Err{fmt::format("error creating server listener: {}", ec.message())};
    }
    // Read back from the socket, so it is the real port even when 0 was asked for. host_allowed
    // compares against it.
    impl->port = ntohs(address.sin_port);
    return Listener(std::move(impl));
}

std::uint16_t Listener::port() const noexcept {
    return impl_->port;
}

namespace {

asio::awaitable<void> watch_shutdown(std::shared_ptr<ServerState> server, std::shared_ptr<Listener::Impl> listener,
                                     runtime::ReplyReceiver<void> shutdown) {
    (void)co_await std::move(shutdown).receive();
    // Set before anything is closed, so that the accept loop and each token destroyed from here on
    // see the shutdown. Closing the acceptor then ends the wait in accept_one.
    server->stopping = true;
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    // Copied: a reaction may end its connection, which removes its entry.
    std::vector<std::function<void()>> reactions;
    // A connection that has not called react yet has no reaction to run.
    for (auto& [id, entry] : server->connections)
        if (entry.on_stop) reactions.push_back(entry.on_stop);
    for (auto& react : reactions)
        react();
    if (server->open == 0) server->all_closed.cancel();
}

// accept4 with close-on-exec, so that no child process of the service inherits a client's connection.
asio::awaitable<std::optional<tcp::socket>> accept_one(Listener::Impl& listener) {
    // Leaves the loop with a socket, or with nothing once the acceptor is closed. A close during
    // the pause below is noticed by the next wait, which fails at once.
    while (true) {
        auto [ec] = co_await listener.acceptor.async_wait(tcp::acceptor::wait_read, as_tuple(use_awaitable));
        if (ec) co_return std::nullopt;
        const int fd = ::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            tcp::socket socket(listener.acceptor.get_executor());
            boost::system::error_code assign_error;
            socket.assign(tcp::v4(), fd, assign_error);
            if (assign_error) {
                ::close(fd);
                continue;
            }
            co_return std::optional<tcp::socket>(std::move(socket));
        }
        // The client may have gone between the wait and the accept, or a signal interrupted the
        // call; neither concerns the listener, so it waits for the next connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: wait a little rather than spin.
        asio::steady_timer pause(listener.acceptor.get_executor(), std::chrono::milliseconds(100));
        (void)co_await pause.async_wait(as_tuple(use_awaitable));
    }
}

}  // namespace

ServerLimits fit_to_descriptors(ServerLimits limits, std::uint64_t descriptor_limit) {
    // With a limit of 1024 the reserve is 256 and the room 768, so the default caps become 768 in
    // all and 576 per peer. With a limit of 100 the reserve of 128 exceeds it, the room is 0, and
    // the floor gives 8 in all and 6 per peer.
    const std::uint64_t reserve = std::max<std::uint64_t>(kReservedDescriptors, descriptor_limit / 4);
    const std::uint64_t room = descriptor_limit > reserve ? descriptor_limit - reserve : 0;
    limits.max_connections =
        std::max<std::size_t>(kFewestConnections, std::min<std::uint64_t>(limits.max_connections, room));
    // Uses the overall cap as just lowered, so it has to come second.
    limits.max_connections_per_peer =
        std::max<std::size_t>(1, std::min(limits.max_connections_per_peer, limits.max_connections * 3 / 4));
    return limits;
}

asio::awaitable<void> serve(Listener listener, Handler handler, runtime::ReplyReceiver<void> shutdown,
                            ServerLimits limits) {
    const auto executor = co_await asio::this_coro::executor;
    auto server = std::make_shared<ServerState>(executor, std::move(handler), limits, listener.port());
    asio::co_spawn(executor, watch_shutdown(server, listener.impl_, std::move(shutdown)), asio::detached);
    while (!server->stopping) {
        auto socket = co_await accept_one(*listener.impl_);
        if (!socket) break;
        // Shutdown may have arrived while the socket was being handed over; it is then closed here
        // unserved, as its entry would have missed the reactions.
        if (server->stopping) break;
        boost::system::error_code ec, local_ec;
        const auto peer = socket->remote_endpoint(ec);
        const auto local = socket->local_endpoint(local_ec);
        if (ec || local_ec || !peer.address().is_v4()) continue;  // gone already: closed with the socket
        auto token = detail::ConnectionToken::admit(server, peer.address().to_v4().to_uint());
        if (!token) continue;  // closed unread: every place is taken by a request in handling
        socket->set_option(tcp::no_delay(true), ec);
        detail::ConnectionEnds ends{{local.address(), local.port()}, {peer.address(), peer.port()}};
        // The token travels with the connection's coroutine, and its destruction is what reports
        // the end of the connection.
        asio::co_spawn(executor, detail::serve_http1(server, std::move(*socket), std::move(ends), std::move(token)),
                       asio::detached);
    }
    // The timer never expires by itself; only a cancel ends the wait, and as_tuple turns that into
    // a value instead of an exception. Nothing suspends between this check and the wait, so on the
    // one event loop the last connection cannot end unnoticed in between.
    if (server->open > 0) {
        server->all_closed.expires_at(std::chrono::steady_clock::time_point::max());
        (void)co_await server->all_closed.async_wait(as_tuple(use_awaitable));
    }
}

}  // namespace morvik::websupport
