// The app state and the main event channel, as far as the IPC listener needs them.
//
// Provisional: the app core owns both and will add what its other parts need (the desktop UI's
// events, the network watcher's, the session ...). The listener relies only on what stands here: an
// executor of the app's run time to spawn its tasks on, a sender of the main event channel, and the
// place that keeps the listener's handle for the rest of the run.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/channel.h"
#include "zepipc/ipc/listener.h"

namespace zepclient::app {

// What the main task receives; for now only the IPC listener's events.
using AppEvent = std::variant<zepipc::ipc::IpcEvent>;
using AppEventSender = runtime::ChannelSender<AppEvent>;
using AppEventReceiver = runtime::ChannelReceiver<AppEvent>;

struct AppState {
    AppState(boost::asio::any_io_executor run_time, AppEventSender main_events)
        : executor(std::move(run_time)), events(std::move(main_events)) {}

    boost::asio::any_io_executor executor;
    AppEventSender events;
    // Dropping it ends the listener and removes the app socket file.
    std::optional<zepipc::ipc::IpcServerHandle> ipc_server;
};

}  // namespace zepclient::app
