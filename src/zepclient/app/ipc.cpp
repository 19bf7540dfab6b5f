/*
 * Sets up the app's socket listener and the path its events take into the app. The accept loop
 * puts what it receives into an IPC event channel, and forward_ipc_events empties that channel
 * into the main event channel, or into the stop channel for Kill. The two run as separate detached
 * tasks, and the handle kept in the state controls the first.
 */
#include "zepclient/app/ipc.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "commons/log.h"
#include "zepipc/transport/unix.h"

namespace zepclient::app {

namespace asio = boost::asio;
using zepipc::ipc::IpcListener;
using zepipc::ipc::TrustedPeers;

void start_ipc_listener(AppContext& state) {
    const auto uid = state.endpoints.console_uid();
    if (!uid) return;
    auto [events, receiver] = zepipc::ipc::event_channel(state.executor);
    const std::string path = platform::app_socket_path(*uid, state.endpoints.socket_directory);
    // Must come before the bind, which fails with "Address already in use" while a file is at the
    // path.
    zepipc::transport::unix::remove_stale_socket_file(path);
    auto listener = IpcListener::bind(state.executor, path, TrustedPeers::users({0, ::geteuid()}));
    if (!listener) {
        LOG_ERROR("Cannot start IPC service: {}", zepipc::IpcError(std::move(listener).error()));
        return;
    }
    auto [handle, shutdown] = zepipc::ipc::shutdown_signal(state.executor, path);
    // The accept loop races its shutdown signal; a strand keeps the two on one thread at a time.
    asio::co_spawn(asio::make_strand(state.executor),
                   zepipc::ipc::accept_loop(std::move(listener).value(), std::move(events), std::move(shutdown)),
                   asio::detached);
    state.ipc_server = std::move(handle);
    // The forwarder gets its own copies of the senders, so it does not depend on `state` staying
    // alive.
    asio::co_spawn(state.executor, forward_ipc_events(std::move(receiver), state.events, state.stops.first),
                   asio::detached);
}

asio::awaitable<void> forward_ipc_events(zepipc::ipc::IpcEventReceiver events, AppEventSender main_events,
                                         event::StopSender stops) {
    while (auto event = co_await events.receive()) {
        // Events are taken one at a time, so a Kill is seen only after the send before it has
        // found room.
        if (event->event_type.kind() == zepipc::model::IpcMessage::Kind::Kill) {
            (void)stops.try_send(event::Stop::Kill);
            continue;
        }
        // Its own statement: GCC 12 mishandles temporaries that live across a co_await.
        auto forwarding = main_events.send(AppEvent(std::move(*event)));
        if (!co_await std::move(forwarding)) break;
    }
}

}  // namespace zepclient::app
