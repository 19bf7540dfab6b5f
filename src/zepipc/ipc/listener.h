// The receiving side of the IPC on the app's socket: events of the service and commands of a second
// app instance.
//
// The accept loop takes connections from trusted peers only (others are closed unread) and runs one
// connection loop each. A connection loop reads frames, decodes each into an IpcMessage and hands it,
// with a reply channel, to the app core as an IpcEvent through the event channel; it writes a reply
// frame only when the app core sends one back. Messages of one connection are handled one after
// another; connections run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/channel.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"
#include "zepipc/framing.h"
#include "zepipc/ipc/trusted_peers.h"
#include "zepipc/model/message.h"
#include "zepipc/transport/unix.h"

namespace zepipc::ipc {

inline constexpr std::string_view kLogTarget = "zepipc::ipc";
inline constexpr std::size_t kEventChannelCapacity = 256;

// Carries at most one already encoded reply payload; dropping it unsent means no reply is written.
using ReplySender = runtime::ChannelSender<Bytes>;

// One decoded message and the way back to its sender. In memory only.
struct IpcEvent {
    model::IpcMessage event_type;
    ReplySender reply_sender;
};

using IpcEventSender = runtime::ChannelSender<IpcEvent>;
using IpcEventReceiver = runtime::ChannelReceiver<IpcEvent>;

// The channel from the connection loops to the app core, holding kEventChannelCapacity events.
std::pair<IpcEventSender, IpcEventReceiver> event_channel(const boost::asio::any_io_executor& executor);

// The listening socket and its path. Dropping it removes the socket file (when it is still the one
// this listener created), then closes the socket.
class IpcListener {
public:
    // Binds a socket at `path` with permission bits 0600 and listens; the path must be free. The
    // accept loop takes connections from `peers` only.
    static commons::Result<IpcListener, IoError> bind(const boost::asio::any_io_executor& executor,
                                                      const std::string& path, TrustedPeers peers);

    IpcListener(IpcListener&& other) noexcept;
    IpcListener& operator=(IpcListener&&) = delete;
    ~IpcListener();

    const std::string& path() const noexcept { return path_; }
    transport::unix::LocalAcceptor& acceptor() noexcept { return acceptor_; }
    const TrustedPeers& peers() const noexcept { return peers_; }

private:
    IpcListener(transport::unix::BoundSocket bound, std::string path, TrustedPeers peers);

    transport::unix::LocalAcceptor acceptor_;
    std::string path_;
    transport::unix::FileIdentity file_;
    TrustedPeers peers_;
    bool owns_file_ = true;  // false once moved from
};

using ShutdownReceiver = runtime::ChannelReceiver<std::monostate>;

// Kept by the app core while the listener runs. Dropping it, or shutdown(), ends the accept loop.
class IpcServerHandle {
public:
    IpcServerHandle(runtime::ChannelSender<std::monostate> shutdown, std::string path)
        : shutdown_(std::move(shutdown)), path_(std::move(path)) {}
    IpcServerHandle(IpcServerHandle&&) noexcept = default;
    IpcServerHandle& operator=(IpcServerHandle&&) noexcept = default;
    IpcServerHandle(const IpcServerHandle&) = delete;
    IpcServerHandle& operator=(const IpcServerHandle&) = delete;

    void shutdown() const { (void)shutdown_.try_send(std::monostate{}); }
    const std::string& path() const noexcept { return path_; }

private:
    runtime::ChannelSender<std::monostate> shutdown_;
    std::string path_;
};

// The one-shot shutdown signal of an accept loop: the handle's end and the loop's end.
std::pair<IpcServerHandle, ShutdownReceiver> shutdown_signal(const boost::asio::any_io_executor& executor,
                                                             std::string path);

// How the accept loop takes one waiting connection: nothing when none is waiting.
using AcceptFunction =
    std::function<commons::Result<std::optional<LocalSocket>, IoError>(transport::unix::LocalAcceptor&)>;

// Whether a failed accept left the listening socket sound: the connection went before it was taken,
// or descriptors or memory ran out for a moment. Such a failure is worth another try after a pause.
bool is_transient(const IoError& error);

// The next connection an accept loop takes: waits while none is waiting, and after a failure that left the
// socket sound (is_transient) tries again after `retry_pause`, warning once until the failure changes. Nothing
// when accepting fails for good ("<what> stopped: …", logged) or the wait is cancelled.
boost::asio::awaitable<std::optional<LocalSocket>> next_connection(transport::unix::LocalAcceptor& acceptor,
                                                                   const AcceptFunction& accept,
                                                                   std::chrono::steady_clock::duration retry_pause,
                                                                   std::string_view what);

struct AcceptOptions {
    // How long the loop waits after a failed accept before it tries again.
    std::chrono::steady_clock::duration retry_pause = std::chrono::milliseconds(100);
    // transport::unix::accept_now. Tests put failures in its place: a process out of descriptors
    // cannot be staged under the sanitizers, whose checks need descriptors of their own.
    AcceptFunction accept = transport::unix::accept_now;
};

// Accepts connections until the shutdown signal fires (or its handle is dropped), then drops the
// listener. Each trusted connection gets a connection_loop task of its own with a copy of `events`;
// those tasks outlive the accept loop. A failed accept that leaves the listening socket sound (a
// connection aborted before it was taken, no descriptor or memory for a moment) is logged at warn
// level, once for a run of the same failure, and tried again after the retry pause; any other failure
// is logged at error level and ends the loop. Runs on `listener`'s executor: spawn it on a strand when
// the run time has several threads.
boost::asio::awaitable<void> accept_loop(IpcListener listener, IpcEventSender events, ShutdownReceiver shutdown,
                                         AcceptOptions options = {});

// Reads and delivers the messages of one connection until the peer closes (success) or reading fails
// (that error). An undecodable frame is logged at warn level and skipped.
boost::asio::awaitable<commons::Result<void, IoError>> connection_loop(LocalSocket socket, IpcEventSender events);

}  // namespace zepipc::ipc
