// The desktop UI's events in the app task: `init` (adopt the UI, the lock, the tasks around the app task,
// the first connection), `exit`, `ui_config`, `menu`, `dialog`, `test`, `register`, `service` and `wts`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

boost::asio::awaitable<void> handle_ui_event(AppContext& app, event::UiBridgeEvent event);

// The user's text for a failed request to the service.
std::string ipc_error_text(const zepipc::IpcError& error);

// The menu ids.
enum class MenuId : std::uint32_t {
    Configuration = 100,
    SyncNow = 101,
    Login = 102,
    Logout = 103,
    GatewayStorage = 104,
    LocalStorage = 105,
    About = 106,
    Exit = 107,
    Support = 108,
    LanguageDefault = 200,
};

}  // namespace zepclient::app
