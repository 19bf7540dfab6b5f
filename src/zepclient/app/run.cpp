#include "zepclient/app/run.h"

#include <unistd.h>

#include <csignal>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"
#include "zepclient/app/events.h"
#include "zepclient/app/ipc.h"
#include "zepclient/app/login.h"
#include "zepclient/app/service.h"
#include "zepclient/app/tray.h"
#include "zepclient/cli/cli.h"
#include "zepclient/locale/locale.h"
#include "zepclient/platform/linux/network_watcher.h"
#include "zepclient/platform/linux/service_setup.h"
#include "zepclient/register/register.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using Kind = zepipc::model::IpcMessage::Kind;
using platform::PlatformEvent;

// The user's text for a failed request to the service.
std::string ipc_error_text(const zepipc::IpcError& error) {
    switch (error.kind()) {
        case zepipc::IpcErrorKind::NotFound: return locale::text("error-account-not-found");
        case zepipc::IpcErrorKind::NotAllowed: return locale::text("error-request-not-allowed");
        case zepipc::IpcErrorKind::AuthFailed: return locale::text("error-auth-failed");
        case zepipc::IpcErrorKind::ConnectionRefused: return locale::text("error-connection-refused");
        case zepipc::IpcErrorKind::NotImplemented: return locale::text("error-not-implemented");
        default: return error.message();
    }
}

asio::awaitable<void> listen_for_signal(int number, std::string_view name, AppEventSender sender) {
    asio::signal_set signals(co_await asio::this_coro::executor, number);
    for (;;) {
        auto waiting = signals.async_wait(asio::as_tuple(asio::use_awaitable));
        auto [error, received] = co_await std::move(waiting);
        if (error) co_return;
        LOG_DEBUG("Processing {} signal", name);
        auto sending = sender.send(AppEvent(PlatformEvent::Terminate));
        if (!co_await std::move(sending)) co_return;
    }
}

// The platform's events (the signals, the network watcher) go to the app task like every other event.
void start_platform_events(AppContext& app) {
    LOG_DEBUG("Initializing platform event listener");
    asio::co_spawn(app.executor, listen_for_signal(SIGINT, "SIGINT", app.events), asio::detached);
    asio::co_spawn(app.executor, listen_for_signal(SIGTERM, "SIGTERM", app.events), asio::detached);
    // The watcher's thread is no thread of the run time: it blocks while the channel is full.
    auto deliver = [sender = app.events](PlatformEvent event) { return sender.blocking_send(AppEvent(event)); };
    std::thread([deliver = std::move(deliver)] { platform::linux::network_watcher(deliver); }).detach();
}

// The single-instance lock; false when this instance must end.
bool take_instance_lock(AppContext& app, std::uint32_t uid) {
    auto lock = platform::InstanceLock::take(platform::lock_file_path(uid, app.endpoints.socket_directory));
    if (lock) {
        app.instance_lock.emplace(std::move(lock).value());
        return true;
    }
    LOG_ERROR("Cannot take the instance lock {}: {}", platform::lock_file_path(uid, app.endpoints.socket_directory),
              lock.error().message());
    return false;
}

// The service dialog's model as the service-setup copy opens it.
nlohmann::json service_dialog_model() {
    return {{"server_address", ""},
            {"account_domain", ""},
            {"auth_type", 0},
            {"auth_type_selection", nlohmann::json::array()},
            {"api_key", nullptr},
            {"local_storage", false},
            {"use_system_certificate", false},
            {"certificate_subject", nullptr},
            {"certificate_visible", false},
            {"max_steps", 5}};
}

// A member of the given JSON type; nothing when it is missing or of another type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key, nlohmann::json::value_t type) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

std::optional<std::string> optional_text(const nlohmann::json& object, std::string_view key, bool& ok) {
    if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
    if (!object.at(key).is_string()) {
        ok = false;
        return std::nullopt;
    }
    return object.at(key).get<std::string>();
}

// The registration's settings from a service dialog model; nothing when a required member is missing or
// of the wrong type.
std::optional<register_::Settings> registration_settings(const nlohmann::json& model) {
    using Type = nlohmann::json::value_t;
    const auto* server = member(model, "server_address", Type::string);
    const auto* domain = member(model, "account_domain", Type::string);
    const auto* local = member(model, "local_storage", Type::boolean);
    const auto* system_certificate = member(model, "use_system_certificate", Type::boolean);
    if (!server || !domain || !local || !system_certificate || !model.contains("auth_type") ||
        !model.at("auth_type").is_number_integer())
        return std::nullopt;
    const auto auth_type = model.at("auth_type").get<std::int64_t>();
    if (auth_type < 0 || auth_type > 5) return std::nullopt;
    bool ok = true;
    register_::Settings settings{server->get<std::string>(),
                                 domain->get<std::string>(),
                                 static_cast<model::AuthType>(auth_type),
                                 optional_text(model, "api_key", ok),
                                 local->get<bool>(),
                                 system_certificate->get<bool>(),
                                 optional_text(model, "certificate_subject", ok)};
    if (!ok) return std::nullopt;
    return settings;
}

asio::awaitable<void> on_register(AppContext& app, const nlohmann::json& params) {
    const auto settings =
        registration_settings(params.is_object() && params.contains("model") ? params.at("model") : nlohmann::json());
    if (!settings) {
        LOG_ERROR("Invalid registration parameters");
        co_return;
    }
    auto program = platform::linux::service_program_path();
    if (!program) {
        LOG_ERROR("Registration result: {}", program.error().message());
        co_return;
    }
    register_::ServicePaths paths{platform::linux::service_dir(), *program};
    auto registering = register_::register_service(*settings, paths, app.ui);
    const auto result = co_await std::move(registering);
    LOG_DEBUG("Registration result: {}", register_::result_text(result));
    if (!result) app.ui->register_step(false, result.error().deepest_text());
}

asio::awaitable<void> on_login_dialog(AppContext& app, const nlohmann::json& model) {
    using Type = nlohmann::json::value_t;
    const auto* user = member(model, "user_name", Type::string);
    const auto* password = member(model, "password", Type::string);
    const auto* remember = member(model, "remember_login", Type::boolean);
    app.config.remember_login = remember && remember->get<bool>();
    if (app.config_path) {
        if (auto saved = model::save_config_to(app.config, *app.config_path); !saved) {
            LOG_ERROR("Unable to save configuration: {}", saved.error().message());
            app.ui->notify(locale::text("error-config-save-failed"), ui::kNotifyError);
        }
    }
    set_state(app, AppState::Authenticate);
    auto request = auth_request_template(app);
    request.user_id = user ? user->get<std::string>() : std::string();
    request.password = password ? password->get<std::string>() : std::string();
    auto authenticating = service::authenticate(app.endpoints.service_socket, std::move(request));
    const auto reply = co_await std::move(authenticating);
    set_state(app, AppState::Idle);
    if (!reply) {
        app.ui->notify(ipc_error_text(reply.error()), ui::kNotifyError);
        co_return;
    }
    on_login_succeeded(app, *reply, true);
}

// The tray's login item: the sign-in dialog for the manual login.
void start_sign_in(AppContext& app) {
    LOG_DEBUG("Sign-in requested");
    if (app.config.auth_type != model::AuthType::ManualLogin) return;
    app.ui->send_request("dialog", {{"name", "login"},
                                    {"model",
                                     {{"user_name", ""},
                                      {"password", ""},
                                      {"remember_login", app.config.remember_login},
                                      {"remember_login_visible", app.config.allow_remember_login}}}});
}

asio::awaitable<void> on_init(AppContext& app, std::shared_ptr<ui::Ui> ui, const nlohmann::json& params) {
    app.ui = std::move(ui);
    if (const auto* dark = member(params, "dark_mode", nlohmann::json::value_t::boolean)) app.dark_mode = dark->get<bool>();
    LOG_DEBUG("UI bridge connected: {}, UI config: UiConfigModel {{ dark_mode: {} }}", app.ui->name(), app.dark_mode);
    LOG_DEBUG("Initializing UI resources");
    app.ui->init_resources();
    if (cli::service_option(app.args)) {
        if (::geteuid() != 0) {
            LOG_ERROR("Service setup requires root privileges!");
            quit(app);
            co_return;
        }
        app.ui->send_request("dialog", {{"name", "service"}, {"model", service_dialog_model()}});
        co_return;
    }
    const auto uid = app.endpoints.console_uid();
    if (uid && !take_instance_lock(app, *uid)) {
        quit(app);
        co_return;
    }
    build_taskbar_menu(app);
    start_platform_events(app);
    start_ipc_listener(app);
    auto connecting = connect_service(app);
    co_await std::move(connecting);
}

asio::awaitable<void> handle_ui_event(AppContext& app, event::UiBridgeEvent bridge) {
    const auto& name = bridge.event.name;
    if (name == "init") {
        auto initialising = on_init(app, std::move(bridge.ui), bridge.event.params);
        co_await std::move(initialising);
    } else if (name == "exit") {
        quit(app);
    } else if (name == "ui_config") {
        if (const auto* dark = member(bridge.event.params, "dark_mode", nlohmann::json::value_t::boolean)) {
            app.dark_mode = dark->get<bool>();
            build_taskbar_menu(app);
        }
    } else if (name == "register") {
        auto registering = on_register(app, bridge.event.params);
        co_await std::move(registering);
    } else if (name == "service") {
        std::thread([] { platform::linux::setup_service(); }).detach();
    } else if (name == "dialog") {
        const auto& params = bridge.event.params;
        const auto* dialog = member(params, "name", nlohmann::json::value_t::string);
        if (!dialog || !params.contains("model")) {
            LOG_ERROR("Invalid parameters, expected name and model");
        } else if (*dialog == "login") {
            auto signing_in = on_login_dialog(app, params.at("model"));
            co_await std::move(signing_in);
        }
    } else {
        LOG_ERROR("Unsupported event: {}", name);
    }
}

asio::awaitable<void> handle_ipc_event(AppContext& app, const zepipc::ipc::IpcEvent& event) {
    switch (event.event_type.kind()) {
        case Kind::Login: start_sign_in(app); break;
        case Kind::Logout: logout(app); break;
        case Kind::Kill: quit(app); break;
        case Kind::DeletePrinters: {
            auto deleting = service::delete_printers(app.endpoints.service_socket);
            (void)co_await std::move(deleting);
            break;
        }
        default: LOG_DEBUG("IPC event received: {}", log_text(event.event_type)); break;
    }
}

}  // namespace

asio::awaitable<void> connect_service(AppContext& app) {
    auto asking = service::get_service_config(app.endpoints.service_socket);
    auto config = co_await std::move(asking);
    if (!config) {
        LOG_DEBUG("No connection to the service: {}", config.error().message());
        co_return;
    }
    app.service_config = std::move(config).value();
    set_state(app, AppState::Idle);
    auto session = session::load(app.config.auth_type, app.service_config->client_id);
    app.session = session ? std::optional(std::move(session).value()) : std::nullopt;
}

void logout(AppContext& app) {
    reset_login_state(app);
    (void)session::remove();
    auto session = session::load(app.config.auth_type, session_client_id(app));
    app.session = session ? std::optional(std::move(session).value()) : std::nullopt;
    using model::AuthType;
    const auto kind = app.config.auth_type;
    if (kind == AuthType::SessionUser || kind == AuthType::SessionUserDomain || kind == AuthType::SessionUpn)
        enqueue_event(app.executor, app.events, event::Sync{});
}

asio::awaitable<void> handle_event(AppContext& app, AppEvent event) {
    if (auto* ui_event = std::get_if<event::UiExec>(&event)) {
        auto handling = handle_ui_event(app, std::move(ui_event->event));
        co_await std::move(handling);
    } else if (auto* ipc = std::get_if<zepipc::ipc::IpcEvent>(&event)) {
        auto handling = handle_ipc_event(app, *ipc);
        co_await std::move(handling);
    } else if (auto* platform_event = std::get_if<PlatformEvent>(&event)) {
        LOG_DEBUG("Platform event received: {}", platform::debug_text(*platform_event));
        if (*platform_event == PlatformEvent::Terminate) quit(app);
    } else {
        LOG_DEBUG("Event received: {}", event::debug_text(event));
    }
}

void quit(AppContext& app) {
    app.ui->quit();
    app.quitting = true;
}

asio::awaitable<void> run(AppEventReceiver events, std::unique_ptr<AppContext> app) {
    while (!app->quitting) {
        auto event = co_await events.receive();
        if (!event) break;
        auto handling = handle_event(*app, std::move(*event));
        co_await std::move(handling);
    }
    events.close();
    app.reset();
}

}  // namespace zepclient::app
