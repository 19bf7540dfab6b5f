#include "zepipc/ipc/server.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"

namespace zepipc::ipc {
namespace {

namespace asio = boost::asio;

// The open connections per user id, shared by the accept loop and the connection tasks, which may
// outlive it.
class ConnectionCount {
public:
    explicit ConnectionCount(std::size_t limit) : limit_(limit) {}

    bool try_enter(std::uint32_t uid) {
        std::lock_guard lock(mutex_);
        auto& open = open_[uid];
        if (open >= limit_) return false;
        ++open;
        return true;
    }
    void leave(std::uint32_t uid) {
        std::lock_guard lock(mutex_);
        if (auto it = open_.find(uid); it != open_.end() && --it->second == 0) open_.erase(it);
    }

private:
    std::mutex mutex_;
    std::size_t limit_;
    std::map<std::uint32_t, std::size_t> open_;
};

// One connection, counted while it runs.
asio::awaitable<void> counted_connection(LocalSocket socket, Peer peer, RequestHandler handler,
                                         std::size_t max_request_length, std::shared_ptr<ConnectionCount> count) {
    struct Leave {
        std::shared_ptr<ConnectionCount> count;
        std::uint32_t uid;
        ~Leave() { count->leave(uid); }
    } leave{count, peer.uid};
    auto serving = serve_connection(std::move(socket), peer, std::move(handler), max_request_length);
    co_await std::move(serving);
}

asio::awaitable<void> accept_connections(ServerListener& listener, const RequestHandler& handler,
                                         const ServerLimits& limits) {
    auto& acceptor = listener.acceptor();
    auto count = std::make_shared<ConnectionCount>(limits.connections_per_user);
    std::optional<std::uint32_t> refused;  // the user last refused for too many connections, logged once
    for (;;) {
        auto next = next_connection(acceptor, limits.accept, limits.retry_pause, "IPC server");
        std::optional<LocalSocket> accepted = co_await std::move(next);
        if (!accepted) co_return;
        LocalSocket socket = std::move(*accepted);
        auto uid = transport::unix::peer_uid(socket);
        if (!uid) {
            LOG_WARN("Refused IPC connection: {}", uid.error());
            continue;  // closed unread
        }
        if (!count->try_enter(*uid)) {
            if (refused != *uid)
                LOG_WARN("Refused IPC connection: user id {} has {} connections open", *uid,
                         limits.connections_per_user);
            refused = *uid;
            continue;
        }
        if (refused == *uid) refused.reset();
        asio::co_spawn(acceptor.get_executor(),
                       counted_connection(std::move(socket), Peer{*uid}, handler, limits.max_request_length, count),
                       asio::detached);
    }
}

}  // namespace

commons::Result<ServerListener, IoError> ServerListener::bind(const asio::any_io_executor& executor,
                                                              const std::string& path) {
    // A root service may replace anything at its own path: a socket left by an earlier run, or a file
    // another user planted there to keep the service from listening. unlink() never follows a link.
    (void)::unlink(path.c_str());
    VORTA_TRY_ASSIGN(auto bound, transport::unix::listen(executor, path, 0666));
    return ServerListener(std::move(bound), path);
}

ServerListener::ServerListener(transport::unix::BoundSocket bound, std::string path)
    : acceptor_(std::move(bound.acceptor)), path_(std::move(path)), file_(bound.file) {}

ServerListener::ServerListener(ServerListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)),
      path_(std::move(other.path_)),
      file_(other.file_),
      owns_file_(std::exchange(other.owns_file_, false)) {}

ServerListener::~ServerListener() {
    if (owns_file_) transport::unix::remove_socket_file(path_, file_);
}

asio::awaitable<void> serve(ServerListener listener, RequestHandler handler, ShutdownReceiver shutdown,
                            ServerLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    // Whichever ends first cancels the other. (Its own statement: GCC 12 mishandles temporaries that
    // live across a co_await.)
    auto race = shutdown.receive() || accept_connections(listener, handler, limits);
    co_await std::move(race);
}

asio::awaitable<void> serve_connection(LocalSocket socket, Peer peer, RequestHandler handler,
                                       std::size_t max_request_length) {
    auto stream = framed_new(std::move(socket), max_request_length);
    Bytes done;  // the last payload, whose memory carries the next one
    for (;;) {
        auto reading = stream.read_frame(std::move(done));
        auto frame = co_await std::move(reading);
        if (!frame || !frame->has_value()) co_return;  // a failed read, a refused frame, or the peer closed
        auto message = model::decode_message(**frame);
        done = std::move(**frame);
        if (!message) {
            LOG_WARN("Deserialization error: {}", message.error());
            continue;
        }
        auto handling = handler(peer, std::move(message).value());
        std::optional<Bytes> reply = co_await std::move(handling);
        if (reply) (void)co_await stream.write_frame(*reply);
    }
}

}  // namespace zepipc::ipc
