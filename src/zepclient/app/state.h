// The app's state, owned by the app task for the rest of the process, and the app's event channel.
//
// AppContext is what the app task works on: the session, the UI object, the local and the service's
// configuration, the sign-in counters and the AppState the tray shows. The parts of the app core add what
// they need; the IPC listener relies on the executor, the channel's sending end and the place for its
// handle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "zepclient/event/event.h"
#include "zepclient/model/config.h"
#include "zepclient/platform/console.h"
#include "zepclient/platform/instance_lock.h"
#include "zepclient/session/session.h"
#include "zepclient/ui/ui.h"
#include "zepipc/ipc/listener.h"
#include "zepipc/model/replies.h"

namespace zepclient::app {

inline constexpr std::string_view kLogTarget = "zepclient::app";

using event::AppEvent;
using event::AppEventReceiver;
using event::AppEventSender;

// What the tray shows; one byte.
enum class AppState : std::uint8_t {
    Idle = 0,
    ManualSync = 1,
    AutoSync = 2,
    ServiceError = 3,
    Offline = 4,
    Authenticate = 5,
};

// The variant name.
std::string_view debug_text(AppState state);

// Where the app meets the service and its own instances. The defaults are the real ones; tests give a
// temporary directory and a fake service.
struct Endpoints {
    // The service's IPC socket: IPC_PATH when set (the variable the service's run command reads too), else
    // "/var/tmp/zepclient-<machine identifier>.local".
    std::string service_socket;
    std::string socket_directory{::platform::kSocketDirectory};
    std::function<platform::ConsoleUidResult()> console_uid = [] { return platform::console_uid(); };

    static Endpoints from_environment();
};

struct AppContext {
    AppContext(boost::asio::any_io_executor run_time, AppEventSender app_events)
        : executor(std::move(run_time)), events(std::move(app_events)) {}

    boost::asio::any_io_executor executor;
    // The app's own sending end, for what it posts to itself.
    AppEventSender events;
    Endpoints endpoints = Endpoints::from_environment();
    std::vector<std::string> args;  // the command line, the program path first

    std::optional<session::UserSession> session;
    std::shared_ptr<ui::Ui> ui = std::make_shared<ui::NoopUi>();
    model::ClientConfig config = model::ClientConfig::make_default();
    // Where the local configuration is saved; none without a project directory.
    std::optional<std::filesystem::path> config_path;
    std::optional<zepipc::model::ServiceConfig> service_config;
    // The web sign-in's token, waiting to be sent to the service.
    std::optional<zepipc::model::Token> web_token;
    std::uint32_t token_refresh_attempts = 0;
    std::uint32_t token_login_attempts = 0;
    bool refresh_paused = false;
    AppState state = AppState::ServiceError;
    // The appearance the UI last reported (`init`, `ui_config`): the tray icon is white while it is dark.
    bool dark_mode = false;
    // Starting points of the app task's timers, read from the monotonic clock at start.
    std::chrono::steady_clock::time_point last_tick{};
    std::chrono::steady_clock::time_point last_sync{};
    std::chrono::steady_clock::time_point last_token_login{};

    // The app ends: the UI was told to quit, and the app task ends after the event at hand.
    bool quitting = false;

    std::optional<platform::InstanceLock> instance_lock;
    // Dropping it ends the listener and removes the app socket file.
    std::optional<zepipc::ipc::IpcServerHandle> ipc_server;
};

}  // namespace zepclient::app
