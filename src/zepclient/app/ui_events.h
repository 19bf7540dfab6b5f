// The desktop UI's events in the app task: `init` (adopt the UI, the lock, the tasks around the app task,
// the first connection), `exit`, `ui_config`, `menu`, `dialog`, `test`, `register`, `service` and `wts`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"
#include "zepclient/menu/menu.h"

namespace zepclient::app {

boost::asio::awaitable<void> handle_ui_event(AppContext& app, event::UiBridgeEvent event);

// The user's text for a failed request to the service.
std::string ipc_error_text(const zepipc::IpcError& error);

// The menu ids the `menu` event carries: the tray menu model's.
using menu::MenuId;

}  // namespace zepclient::app
