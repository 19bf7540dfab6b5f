#include "zepipc/ipc/listener.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"

namespace zepipc::ipc {
namespace {

namespace asio = boost::asio;
using commons::Err;

// Until accepting fails for good or the caller cancels. The peers' connections go on without it.
asio::awaitable<void> accept_connections(IpcListener& listener, const IpcEventSender& events,
                                         const AcceptOptions& options) {
    auto& acceptor = listener.acceptor();
    for (;;) {
        auto next = next_connection(acceptor, options.accept, options.retry_pause, "IPC listener");
        std::optional<LocalSocket> accepted = co_await std::move(next);
        if (!accepted) co_return;
        LocalSocket socket = std::move(*accepted);
        if (auto trusted = check_peer(socket, listener.peers()); !trusted) {
            LOG_WARN("Refused IPC connection: {}", trusted.error());
            continue;  // closed unread
        }
        asio::co_spawn(asio::make_strand(acceptor.get_executor()), connection_loop(std::move(socket), events),
                       asio::detached);
    }
}

}  // namespace

bool is_transient(const IoError& error) {
    static constexpr int kTransient[] = {ECONNABORTED, EPROTO, EMFILE, ENFILE, ENOBUFS, ENOMEM};
    return error.kind() == IoErrorKind::Os &&
           std::find(std::begin(kTransient), std::end(kTransient), error.code().value()) != std::end(kTransient);
}

asio::awaitable<std::optional<LocalSocket>> next_connection(transport::unix::LocalAcceptor& acceptor,
                                                             const AcceptFunction& accept,
                                                             std::chrono::steady_clock::duration retry_pause,
                                                             std::string_view what) {
    asio::steady_timer pause(acceptor.get_executor());
    std::optional<IoError> failing;
    for (;;) {
        auto accepted = accept(acceptor);
        if (!accepted) {
            if (!is_transient(accepted.error())) {
                LOG_ERROR("{} stopped: {}", what, accepted.error());
                co_return std::nullopt;
            }
            if (failing != accepted.error())
                LOG_WARN("Accepting an IPC connection failed, trying again: {}", accepted.error());
            failing = std::move(accepted).error();
            pause.expires_after(retry_pause);
            if (const auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable)); ec)
                co_return std::nullopt;
            continue;
        }
        if (accepted->has_value()) co_return std::move(**accepted);
        const auto [ec] = co_await acceptor.async_wait(transport::unix::LocalAcceptor::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
    }
}

std::pair<IpcEventSender, IpcEventReceiver> event_channel(const asio::any_io_executor& /*executor*/) {
    return runtime::channel<IpcEvent>(kEventChannelCapacity);
}

commons::Result<IpcListener, IoError> IpcListener::bind(const asio::any_io_executor& executor, const std::string& path,
                                                        TrustedPeers peers) {
    VORTA_TRY_ASSIGN(auto bound, transport::unix::listen(executor, path, 0600));
    return IpcListener(std::move(bound), path, std::move(peers));
}

IpcListener::IpcListener(transport::unix::BoundSocket bound, std::string path, TrustedPeers peers)
    : acceptor_(std::move(bound.acceptor)), path_(std::move(path)), file_(bound.file), peers_(std::move(peers)) {}

IpcListener::IpcListener(IpcListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)),
      path_(std::move(other.path_)),
      file_(other.file_),
      peers_(std::move(other.peers_)),
      owns_file_(std::exchange(other.owns_file_, false)) {}

IpcListener::~IpcListener() {
    if (owns_file_) transport::unix::remove_socket_file(path_, file_);
    // The socket closes with acceptor_, after the file is gone.
}

std::pair<IpcServerHandle, ShutdownReceiver> shutdown_signal(const asio::any_io_executor& /*executor*/,
                                                             std::string path) {
    auto [sender, receiver] = runtime::channel<std::monostate>(1);
    return {IpcServerHandle(std::move(sender), std::move(path)), std::move(receiver)};
}

asio::awaitable<void> accept_loop(IpcListener listener, IpcEventSender events, ShutdownReceiver shutdown,
                                  AcceptOptions options) {
    using namespace asio::experimental::awaitable_operators;
    // Whichever ends first cancels the other. (Its own statement: GCC 12 mishandles temporaries that
    // live across a co_await.)
    auto race = shutdown.receive() || accept_connections(listener, events, options);
    co_await std::move(race);
}

asio::awaitable<commons::Result<void, IoError>> connection_loop(LocalSocket socket, IpcEventSender events) {
    commons::Result<void, IoError> result;
    auto stream = framed_new(std::move(socket));
    Bytes done;  // the last payload, whose memory carries the next one
    for (;;) {
        auto reading = stream.read_frame(std::move(done));
        auto frame = co_await std::move(reading);
        if (!frame) {
            result = Err{std::move(frame).error()};
            break;
        }
        if (!frame->has_value()) break;  // the peer closed
        auto message = model::decode_message(**frame);
        done = std::move(**frame);
        if (!message) {
            LOG_WARN("Deserialization error: {}", message.error());
            continue;
        }
        // No structured binding or temporary across a co_await here: GCC 12 mishandles their
        // lifetimes in coroutines.
        auto reply = runtime::channel<Bytes>(1);
        IpcEvent event{std::move(message).value(), std::move(reply.first)};
        // Not delivered (the app core is gone): the event and its reply sender are dropped.
        auto delivering = events.send(std::move(event));
        if (!co_await std::move(delivering)) continue;
        // Nothing arrives when the app core drops the event unanswered, which is what it does.
        std::optional<Bytes> answer = co_await reply.second.receive();
        if (answer) (void)co_await stream.write_frame(*answer);
    }
    co_return result;
}

}  // namespace zepipc::ipc
