// The app's IPC listener: started once when the desktop UI reports `init`, it receives the service's
// events and a second instance's commands on the app socket and forwards them, unchanged and in
// arrival order, into the main event channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"
#include "zepclient/platform/console.h"
#include "zepipc/ipc/listener.h"

namespace zepclient::app {

// Listens on the console user's app socket (state.endpoints: the directory and the console user), taking
// connections only from root (the service) and this process's user, and keeps the handle in `state` (a handle stored
// before is dropped, which ends the listener it stood for; its socket file, replaced by this one, stays). A socket file
// left at the path by a listener of this user is removed first; any other file stays, and the start fails. A failure to
// listen is logged as "Cannot start IPC service: <error>" and the app goes on without a listener; without a console
// user nothing is started or logged.
void start_ipc_listener(AppContext& state);

// Moves each IPC event into the main event channel as it comes, waiting while that channel is full; Kill goes
// ahead as a Stop instead (its reply channel dropped unanswered, as the app task would). Ends when the IPC
// event channel is closed and empty, or when the main task is gone (the IPC event channel is closed then, so
// the connections drop what they receive).
boost::asio::awaitable<void> forward_ipc_events(zepipc::ipc::IpcEventReceiver events, AppEventSender main_events,
                                                event::StopSender stops);

}  // namespace zepclient::app
