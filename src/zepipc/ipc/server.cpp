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
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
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

// The warnings of undecodable frames, per user id: at most `per_window` in a window, which begins with the
// first warning after the last one ended; what is left out is counted and said once when its window ends.
// Shared by the connection tasks (and the tasks that say the counts), which may outlive the accept loop.
class DecodeWarnings : public std::enable_shared_from_this<DecodeWarnings> {
public:
    DecodeWarnings(std::size_t per_window, runtime::Duration window, std::shared_ptr<runtime::Clock> clock)
        : per_window_(per_window), window_(window), clock_(std::move(clock)) {}

    void warn(const asio::any_io_executor& executor, std::uint32_t uid, const IpcError& error) {
        std::unique_lock lock(mutex_);
        const auto now = clock_->now();
        auto& user = users_[uid];
        if (now >= user.window_end && user.left_out == 0) user = User{now + window_, 0, 0};
        if (user.written < per_window_) {
            ++user.written;
            lock.unlock();
            LOG_WARN("Deserialization error: {}", error);
            return;
        }
        if (user.left_out++ == 0)
            asio::co_spawn(executor, say_left_out(shared_from_this(), uid, user.window_end), asio::detached);
    }

private:
    struct User {
        runtime::TimePoint window_end{};
        std::size_t written = 0;
        std::size_t left_out = 0;
    };

    static asio::awaitable<void> say_left_out(std::shared_ptr<DecodeWarnings> self, std::uint32_t uid,
                                              runtime::TimePoint at) {
        (void)co_await runtime::sleep_until(at, self->clock_);
        std::size_t left_out = 0;
        {
            std::lock_guard lock(self->mutex_);
            left_out = std::exchange(self->users_[uid].left_out, 0);
        }
        LOG_WARN("{} more undecodable IPC frames from user id {} were not logged", left_out, uid);
    }

    std::mutex mutex_;
    std::size_t per_window_;
    runtime::Duration window_;
    std::shared_ptr<runtime::Clock> clock_;
    std::map<std::uint32_t, User> users_;
};

// Serves the requests of one connection in turn.
asio::awaitable<void> serve_connection(LocalSocket socket, Peer peer, RequestHandler handler,
                                       const ServerLimits& limits, std::shared_ptr<DecodeWarnings> warnings) {
    const auto executor = co_await asio::this_coro::executor;
    auto stream = framed_new(std::move(socket), limits.max_request_length);
    Bytes done;  // the last payload, whose memory carries the next one
    std::size_t undecodable = 0;
    for (;;) {
        auto reading = stream.read_frame(std::move(done));
        auto frame = co_await std::move(reading);
        if (!frame || !frame->has_value()) co_return;  // a failed read, a refused frame, or the peer closed
        auto message = model::decode_message(**frame);
        done = std::move(**frame);
        if (!message) {
            warnings->warn(executor, peer.uid, message.error());
            // Not an app: whatever it sends next costs only more records.
            if (++undecodable >= limits.undecodable_per_connection) co_return;
            continue;
        }
        auto handling = handler(peer, std::move(message).value());
        std::optional<Bytes> reply = co_await std::move(handling);
        if (reply) (void)co_await stream.write_frame(*reply);
    }
}

// One connection, counted while it runs.
asio::awaitable<void> counted_connection(LocalSocket socket, Peer peer, RequestHandler handler, ServerLimits limits,
                                         std::shared_ptr<ConnectionCount> count,
                                         std::shared_ptr<DecodeWarnings> warnings) {
    struct Leave {
        std::shared_ptr<ConnectionCount> count;
        std::uint32_t uid;
        ~Leave() { count->leave(uid); }
    } leave{count, peer.uid};
    auto serving = serve_connection(std::move(socket), peer, std::move(handler), limits, std::move(warnings));
    co_await std::move(serving);
}

asio::awaitable<void> accept_connections(ServerListener& listener, const RequestHandler& handler,
                                         const ServerLimits& limits) {
    auto& acceptor = listener.acceptor();
    auto count = std::make_shared<ConnectionCount>(limits.connections_per_user);
    auto warnings =
        std::make_shared<DecodeWarnings>(limits.undecodable_warnings_per_user, limits.warning_window, limits.clock);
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
                       counted_connection(std::move(socket), Peer{*uid}, handler, limits, count, warnings),
                       asio::detached);
        // Behind what is ready to run: connections that have ended are counted out before the next is taken.
        // Peers that connect again as soon as they have their reply would otherwise keep the loop taking new
        // connections while the ended ones wait, until the user's bound refuses the user.
        co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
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

}  // namespace zepipc::ipc
