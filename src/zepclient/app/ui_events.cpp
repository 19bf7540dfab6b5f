#include "zepclient/app/ui_events.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include "commons/log.h"
#include "zepclient/app/connect.h"
#include "zepclient/app/ipc.h"
#include "zepclient/app/login.h"
#include "zepclient/app/tray.h"
#include "zepclient/app/run.h"
#include "zepclient/app/service.h"
#include "zepclient/app/signin.h"
#include "zepclient/cli/cli.h"
#include "zepclient/locale/locale.h"
#include "zepclient/model/managed.h"
#include "zepclient/platform/linux/network_watcher.h"
#include "zepclient/platform/linux/service_setup.h"
#include "zepclient/platform/signals.h"
#include "zepclient/register/register.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using platform::PlatformEvent;

inline constexpr std::string_view kVersion = "3.36.0-release";
// The about box's picture, 200 x 100 pixels.
inline constexpr std::string_view kAboutIcon =
    "iVBORw0KGgoAAAANSUhEUgAAAMgAAABkCAYAAADDhn8LAAABA0lEQVR42u3doQ0AIBAEwS+"
    "DciiNkhEozNMAlhDIiGngktUXpbYE9sIIIBAQCAgEBAICAYGAQEAgIBBAICAQEAgIBAQCAgGBgEBAICAQQ4BAQCAgEBAICAQEAgIBgYBAAIGAQEAgI"
    "BAQCPweSB8TrhEICAQEAgIBgQgEgQgEgQgEgQgEgQgEgQgEBAICAYGAQEAgAkEgAkEgAkEgAkEgAkEgAgGBgEBAICAQgSAQgSAQgSAQgSAQgSAQgcA"
    "7gYD7AxAIIBAQCAgEBAICAYGAQEAgIBAQCCAQEAgIBAQCAgGBgEBAICAQEIgRQCAgEBAICAQEAgIBgYBAQCCAQEAgIBA4ZwEEzbf8wInLbAAAAABJR"
    "U5ErkJggg==";

// A member of the given JSON type; nothing when it is missing or of another type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key, nlohmann::json::value_t type) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> natural(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::string> optional_text(const nlohmann::json& object, std::string_view key, bool& ok) {
    if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
    if (!object.at(key).is_string()) {
        ok = false;
        return std::nullopt;
    }
    return object.at(key).get<std::string>();
}

nlohmann::json auth_type_labels() {
    return {locale::text("login-session-user"),
            locale::text("login-session-user-domain"),
            locale::text("login-manual", {{"branding", std::string(locale::kBranding)}}),
            locale::text("login-session-user-upn"),
            locale::text("login-azure"),
            locale::text("login-oidc")};
}

nlohmann::json prompt_type_labels() {
    return {locale::text("prompt-none"), locale::text("prompt-info"), locale::text("prompt-dialog")};
}

// The service dialog's model as the service-setup copy opens it.
nlohmann::json service_dialog_model() {
    return {{"server_address", ""},
            {"account_domain", ""},
            {"auth_type", 0},
            {"auth_type_selection", auth_type_labels()},
            {"api_key", nullptr},
            {"local_storage", false},
            {"use_system_certificate", false},
            {"certificate_subject", nullptr},
            {"certificate_visible", false},
            {"max_steps", 5}};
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
    if (app.config_path && !save_local_config(app))
        app.ui->notify(locale::text("error-config-save-failed"), ui::kNotifyError);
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
    on_login_succeeded(app, *reply, true, app.clock.wall_now());
    auto syncing = sync_now(app, AppState::AutoSync);
    co_await std::move(syncing);
}

// The web sign-in dialog's token. An empty or unreadable result is dropped: sent as an empty token it would
// be refused, and the refusal logs the user out.
asio::awaitable<void> on_web_dialog(AppContext& app, const nlohmann::json& model) {
    using Type = nlohmann::json::value_t;
    zepipc::model::Token token;
    const auto* access = member(model, "access_token", Type::string);
    const auto* id = member(model, "id_token", Type::string);
    const auto* refresh = member(model, "refresh_token", Type::string);
    if (access) token.access_token = access->get<std::string>();
    if (id) token.id_token = id->get<std::string>();
    if (refresh) token.refresh_token = refresh->get<std::string>();
    if (const auto expires = natural(model, "expires_in"); expires && *expires <= static_cast<std::uint64_t>(INT32_MAX))
        token.expires_in = static_cast<std::int32_t>(*expires);
    if (token.access_token.empty() && (!token.id_token || token.id_token->empty())) {
        LOG_WARN("The web sign-in brought no token");
        co_return;
    }
    app.web_token = std::move(token);
    auto signing_in = token_login(app, true);
    co_await std::move(signing_in);
}

asio::awaitable<void> on_dialog(AppContext& app, const nlohmann::json& params) {
    const auto* name = member(params, "name", nlohmann::json::value_t::string);
    if (!name || !params.contains("model")) {
        LOG_ERROR("Invalid parameters, expected name and model");
        co_return;
    }
    const auto& model = params.at("model");
    if (*name == "login") {
        auto signing_in = on_login_dialog(app, model);
        co_await std::move(signing_in);
    } else if (*name == "web") {
        auto signing_in = on_web_dialog(app, model);
        co_await std::move(signing_in);
    } else {
        LOG_DEBUG("Dialog result not handled: {}", name->get<std::string>());
    }
}

void show_config_dialog(AppContext& app) {
    const auto& service = app.service_config;
    auto address = app.config.server_address;
    if (address.empty() && service) address = service->server_address;
    auto domain = app.config.account_domain;
    if (domain.empty() && service) domain = service->account_domain;
    app.ui->show_dialog(
        "config", {{"server_address", address},
                   {"account_domain", domain},
                   {"auth_type", static_cast<std::int32_t>(app.config.auth_type)},
                   {"auth_type_selection", auth_type_labels()},
                   {"prompt_type", app.config.prompt_type},
                   {"prompt_type_selection", prompt_type_labels()},
                   {"sync_interval", app.config.sync_interval},
                   {"direct_offline_print", app.config.direct_offline_print},
                   {"ps_to_pdf", app.config.ps_to_pdf},
                   {"ps_to_pdf_visible", true},
                   {"connection_enabled", service && service->operation_mode == zepipc::model::OperationMode::Api}});
}

void show_about(AppContext& app) {
    app.ui->show_dialog(
        "about",
        {{"title", locale::text("menu-about")},
         {"name", locale::app_name()},
         {"version", kVersion},
         {"description", app.service_config ? "ID: " + app.service_config->client_id.to_string() : std::string()},
         {"icon", kAboutIcon}});
    build_taskbar_menu(app);
}

void show_support_dialog(AppContext& app) {
    app.ui->show_dialog("support", {{"app_version", true},
                                    {"os_version", true},
                                    {"os_user", true},
                                    {"zep_user", true},
                                    {"client_config", true},
                                    {"log_files", true},
                                    {"out_file", ""}});
}

void change_language(AppContext& app, std::optional<std::string> tag) {
    locale::replace_language(locale::negotiate(tag));
    app.config.locale = std::move(tag);
    if (app.config_path) (void)model::save_config_to(app.config, *app.config_path);
    app.ui->init_resources();
    build_taskbar_menu(app);
}

constexpr std::array<std::string_view, 11> kLanguageTags{"en", "da", "de", "fr", "es", "it",
                                                         "nl", "ru", "cs", "sk", "pl"};

std::uint32_t menu_id(const nlohmann::json& params) {
    const auto item = natural(params, "item_id");
    if (!item) return 0;
    const auto id = static_cast<std::uint32_t>(*item & 0xffff'ffffU);
    return (id >= 100 && id <= 108) || (id >= 200 && id <= 211) ? id : 0;
}

asio::awaitable<void> on_menu(AppContext& app, const nlohmann::json& params) {
    const auto id = menu_id(params);
    if (id >= static_cast<std::uint32_t>(MenuId::LanguageDefault)) {
        change_language(app, id == 200 ? std::nullopt : std::optional<std::string>(kLanguageTags[id - 201]));
        co_return;
    }
    switch (static_cast<MenuId>(id)) {
        case MenuId::Configuration: show_config_dialog(app); break;
        case MenuId::SyncNow: {
            auto syncing = sync_now(app, AppState::ManualSync);
            co_await std::move(syncing);
            break;
        }
        case MenuId::Login: {
            auto signing_in = login(app);
            co_await std::move(signing_in);
            break;
        }
        case MenuId::Logout: {
            app.ui->notify(locale::text("info-user-logged-out"), ui::kNotifyInformation);
            auto logging_out = logout(app);
            co_await std::move(logging_out);
            break;
        }
        case MenuId::GatewayStorage:
        case MenuId::LocalStorage: {
            auto changing = set_storage_type(app, id == static_cast<std::uint32_t>(MenuId::LocalStorage) ? 1 : 0);
            co_await std::move(changing);
            break;
        }
        case MenuId::About: show_about(app); break;
        case MenuId::Exit: quit(app); break;
        case MenuId::Support: show_support_dialog(app); break;
        default: break;
    }
}

asio::awaitable<void> on_test(AppContext& app, const nlohmann::json& params) {
    using Type = nlohmann::json::value_t;
    const auto* server = member(params, "server_address", Type::string);
    const auto* domain = member(params, "account_domain", Type::string);
    if (!server || !domain) {
        LOG_ERROR("Invalid parameters, expected server_address and account_domain");
        co_return;
    }
    if (app.state == AppState::Offline) {
        app.ui->test_result(false, locale::text("error-service-is-offline"));
        co_return;
    }
    auto asking =
        service::get_account(app.endpoints.service_socket,
                             zepipc::model::GetAccountRequest{server->get<std::string>(), domain->get<std::string>()});
    const auto outcome = co_await std::move(asking);
    LOG_DEBUG("Test result: {}", outcome ? fmt::format("Ok({})", *outcome) : "Err(" + outcome.error().debug() + ")");
    if (outcome)
        app.ui->test_result(true, locale::text("info-test-succeeded"));
    else
        app.ui->test_result(false, ipc_error_text(outcome.error()));
}

// The single-instance lock; false when this instance must end.
bool take_instance_lock(AppContext& app) {
    const auto uid = app.endpoints.console_uid();
    if (!uid) {
        LOG_ERROR("Cannot get session_id");
        return true;
    }
    auto lock = platform::InstanceLock::take(platform::lock_file_path(*uid, app.endpoints.socket_directory));
    if (lock) {
        app.instance_lock.emplace(std::move(lock).value());
        return true;
    }
    if (lock.error().kind == platform::InstanceLockError::Kind::Held) {
        LOG_ERROR("Another client instance is running, exiting now");
        return false;
    }
    LOG_WARN("Unable to acquire exclusive instance: {}", lock.error().message());
    return true;
}

// The tick, the signals, the network watcher and their forwarder.
void start_event_sources(AppContext& app) {
    asio::co_spawn(app.executor, event::tick_task(app.events, app.clock.steady), asio::detached);
    LOG_DEBUG("Initializing platform event listener");
    auto [platform_events, platform_receiver] = runtime::channel<PlatformEvent>(platform::kPlatformEventCapacity);
    namespace unix = platform::unix;
    for (const int number : {SIGINT, SIGTERM})
        asio::co_spawn(
            app.executor,
            unix::terminate_signal_task(unix::register_signal(app.executor, number), number, platform_events),
            asio::detached);
    for (const int number : {SIGHUP, SIGPIPE})
        asio::co_spawn(app.executor, unix::signal_task(unix::register_signal(app.executor, number), number),
                       asio::detached);
    // The watcher's thread is no thread of the run time: it blocks while the queue is full.
    auto deliver = [sender = platform_events](PlatformEvent event) { return sender.blocking_send(event); };
    std::thread([deliver = std::move(deliver)] { platform::linux::network_watcher(deliver); }).detach();
    platform_events.release();
    asio::co_spawn(app.executor, event::platform_forwarder(std::move(platform_receiver), app.events), asio::detached);
}

asio::awaitable<void> on_init(AppContext& app, std::shared_ptr<ui::Ui> ui, const nlohmann::json& params) {
    const bool dark = model::dark_mode_from_params(params);
    LOG_DEBUG("UI bridge connected: {}, UI config: {}", ui->name(), model::ui_config_debug_text(dark));
    app.ui = std::move(ui);
    app.dark_mode = dark;
    LOG_DEBUG("Initializing UI resources");
    app.ui->init_resources();
    if (cli::service_option(app.args)) {
        if (::geteuid() != 0) {
            LOG_ERROR("Service setup requires root privileges!");
            quit(app);
        } else {
            app.ui->show_dialog("service", service_dialog_model());
        }
        LOG_DEBUG("Processed command line item, exiting now");
        co_return;
    }
    if (!take_instance_lock(app)) {
        quit(app);
        co_return;
    }
    build_taskbar_menu(app);
    start_event_sources(app);
    start_ipc_listener(app);
    auto connecting = connect_service(app);
    co_await std::move(connecting);
    auto refreshing = refresh_token(app);
    co_await std::move(refreshing);
}

}  // namespace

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

asio::awaitable<void> handle_ui_event(AppContext& app, event::UiBridgeEvent bridge) {
    const auto& name = bridge.event.name;
    const auto& params = bridge.event.params;
    LOG_DEBUG("UI event received: {}", name);
    if (name == "init") {
        auto initialising = on_init(app, std::move(bridge.ui), params);
        co_await std::move(initialising);
    } else if (name == "exit") {
        // The desktop UI's loop has ended: nothing shows the app's requests any more. (Its quit does nothing
        // then; a stand-in UI that reports exit ends its loop by it.)
        app.ui->quit();
        app.ui = std::make_shared<ui::NoopUi>();
        app.quitting = true;
    } else if (name == "ui_config") {
        app.dark_mode = model::dark_mode_from_params(params);
        LOG_DEBUG("UI config change: {}", model::ui_config_debug_text(app.dark_mode));
        build_taskbar_menu(app);
    } else if (name == "menu") {
        auto handling = on_menu(app, params);
        co_await std::move(handling);
    } else if (name == "dialog") {
        auto handling = on_dialog(app, params);
        co_await std::move(handling);
    } else if (name == "test") {
        auto testing = on_test(app, params);
        co_await std::move(testing);
    } else if (name == "register") {
        auto registering = on_register(app, params);
        co_await std::move(registering);
    } else if (name == "service") {
        try {
            std::thread([] { platform::linux::setup_service(); }).detach();
        } catch (const std::system_error& error) {
            LOG_ERROR("Cannot start the service setup: {}", error.what());
        }
    } else if (name == "wts") {
        const auto* connected = member(params, "connected", nlohmann::json::value_t::boolean);
        const bool is_connected = connected && connected->get<bool>();
        LOG_DEBUG("WTS connected: {}", is_connected ? "true" : "false");
        if (is_connected) {
            auto syncing = sync_now(app, AppState::AutoSync);
            co_await std::move(syncing);
        }
    } else {
        LOG_ERROR("Unsupported event: {}", name);
    }
}

}  // namespace zepclient::app
