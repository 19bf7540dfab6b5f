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

#include "runtime/clock.h"
#include "zepclient/event/event.h"
#include "zepclient/model/config.h"
#include "zepclient/platform/console.h"
#include "zepclient/platform/instance_lock.h"
#include "zepclient/platform/user.h"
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

// The file of the installation's session signing seed, in the service's data directory.
inline constexpr std::string_view kSigningKeyFileName = "session-signing.key";

// Where the app meets the service and its own instances. The defaults are the real ones; tests give a
// temporary directory and a fake service.
struct Endpoints {
    // The service's IPC socket: IPC_PATH when set (the variable the service's run command reads too), else
    // "/var/tmp/zepclient-<machine identifier>.local".
    std::string service_socket;
    std::string socket_directory{::platform::kSocketDirectory};
    std::function<platform::ConsoleUidResult()> console_uid = [] { return platform::console_uid(); };
    // The system user the session is bound to (its name and the console user's id).
    std::function<platform::PlatformUser()> current_user = [] { return platform::current_user_name(); };
    // The installation's session signing seed (64 hexadecimal digits); see app/sync.h.
    std::string signing_key_file;
    // The browser of the service's sign-in page: BROWSER when set, else xdg-open; see app/signin.h.
    std::function<void(const std::string& url)> open_browser;
    // The Azure road's settings (app/signin.h): the application id registered with the Microsoft identity
    // platform, which must be the service's built-in Microsoft registration (the service redeems the code
    // for it), and the discovery document of the platform's common tenant. The build's values unless
    // VORTA_AZURE_CLIENT_ID and VORTA_AZURE_DISCOVERY_URL are set.
    std::string azure_client_id;
    std::string azure_discovery_url;

    static Endpoints from_environment();
};

// The connection step's back-off: the timer runs it at most this often (app/run.h).
inline constexpr std::chrono::seconds kConnectInterval{5};

// The app's waits that a system test shortens, so that it need not wait out the standard ones: the connection
// step's back-off and the tick's period. Test builds read them from VORTA_TEST_APP_TIMINGS ("connect=<ms>",
// "tick=<ms>", commons/test_timings.h); the programs as shipped keep these.
struct AppTimings {
    runtime::Duration connect_interval = kConnectInterval;
    runtime::Duration tick = event::kTickPeriod;

    static AppTimings from_environment();
};

// The app's two clocks. Intervals (5 s between connections, 10 s between sign-in attempts, the automatic
// synchronisation, 600 s offline) run on `steady`; the session's refresh time is a wall-clock time. A test
// gives a manual clock and a wall clock that follows it, so every rule runs without waiting.
struct AppClock {
    std::shared_ptr<runtime::Clock> steady = runtime::steady_clock();
    std::function<session::WallTime()> wall = [] { return std::chrono::system_clock::now(); };

    runtime::TimePoint now() const { return steady->now(); }
    session::WallTime wall_now() const { return wall(); }

    // A manual clock and a wall clock that starts at `start` and moves with it.
    static AppClock following(std::shared_ptr<runtime::ManualClock> clock, session::WallTime start);
};

struct AppContext {
    AppContext(boost::asio::any_io_executor run_time, AppEventSender app_events)
        : executor(std::move(run_time)), events(std::move(app_events)) {}

    boost::asio::any_io_executor executor;
    AppClock clock;
    AppTimings timings = AppTimings::from_environment();
    // The app's own sending end, for what it posts to itself.
    AppEventSender events;
    // Termination and the user's word to quit, ahead of the event channel (app/run.h): the UI sink and the
    // platform and IPC forwarders send, the app task receives.
    std::pair<event::StopSender, event::StopReceiver> stops = runtime::channel<event::Stop>(event::kStopCapacity);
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
    // The main loop's instants (AppClock::steady); the three last ones start at the creation time.
    std::optional<runtime::TimePoint> last_auto_sync;
    std::optional<runtime::TimePoint> offline_since;  // the service reported no server connection
    runtime::TimePoint last_connect{};
    runtime::TimePoint last_token_login{};
    runtime::TimePoint last_network_change{};
    bool offline_printing_activated = false;
    bool dark_mode = false;
    bool first_connection_pending = true;
    // The service process the last connection step reached (the kernel's word, SO_PEERCRED), and the one that
    // last answered the session step of a synchronisation (none while no step was answered). They differ once
    // the service was started again, which between two connection steps shows no outage; or the last session
    // step got no answer at all. The connection step then tells the service the session again.
    std::optional<std::int32_t> service_process;
    std::optional<std::int32_t> session_holder;
    bool session_unanswered = false;

    // The app ends: the desktop UI was told to quit (or has ended), and the app task ends after the event at
    // hand, releasing the lock and the app socket.
    bool quitting = false;

    std::optional<platform::InstanceLock> instance_lock;
    // Dropping it ends the listener and removes the app socket file.
    std::optional<zepipc::ipc::IpcServerHandle> ipc_server;
};

}  // namespace zepclient::app
