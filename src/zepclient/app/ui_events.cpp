/*
 * Carries out the events the desktop UI reports. handle_ui_event picks a handler by the event's
 * name, and the handlers share one AppContext, awaiting service, sign-in or registration work
 * before they return. Parameters arrive as loose JSON, so small readers such as member and natural
 * turn a missing or mistyped value into nothing instead of an exception. The init event installs
 * the UI that the other handlers talk to, then takes the lock, starts the event sources and
 * connects, in that order; exit replaces that UI with one that does nothing.
 */
#include "zepclient/app/ui_events.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include "commons/base64.h"
#include "commons/log.h"
#include "embedded/about_logo.h"
#include "zepclient/app/connect.h"
#include "zepclient/app/dialogs.h"
#include "zepclient/app/ipc.h"
#include "zepclient/app/login.h"
#include "zepclient/app/run.h"
#include "zepclient/app/service.h"
#include "zepclient/app/signin.h"
#include "zepclient/app/tray.h"
#include "zepclient/cli/cli.h"
#include "zepclient/locale/locale.h"
#include "zepclient/model/dialogs.h"
#include "zepclient/model/managed.h"
#include "zepclient/platform/linux/network_watcher.h"
#include "zepclient/platform/linux/service_setup.h"
#include "zepclient/platform/signals.h"
#include "zepclient/register/register.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using platform::PlatformEvent;

// The about box test compares this text literally, so both change together.
inline constexpr std::string_view kVersion = "3.36.0-release";
// The about box's picture (PNG, standard base64): the sign-in pages' logo, drawn 200 x 100 pixels.
const std::string& about_icon() {
    // Encoded on the first call and kept, as the picture does not change while the program runs.
    // front() needs at least one embedded file.
    static const std::string icon = [] {
        const auto& file = embedded::about::files().front();
        return commons::base64_encode(
            std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()),
            commons::kBase64Standard);
    }();
    return icon;
}

// A member of the given JSON type; nothing when it is missing or of another type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key, nlohmann::json::value_t type) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    // The type must match exactly: the number 1 does not pass for a boolean. The pointer leads
    // into object and is valid only as long as that is.
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> natural(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // nlohmann::json holds integers as signed or unsigned, and both count here. The unsigned form
    // is read first because a value above the signed 64-bit range would not survive the signed
    // read below.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The registration's settings from a service dialog model; nothing when it does not read.
std::optional<register_::Settings> registration_settings(const nlohmann::json& value) {
    const auto model = model::read_service_model(value);
    if (!model) return std::nullopt;
    // Filled by position, so the order of these values matters.
    return register_::Settings{
        model->server_address, model->account_domain,         model->auth_type,          model->api_key,
        model->local_storage,  model->use_system_certificate, model->certificate_subject};
}

asio::awaitable<void> on_register(AppContext& app, const nlohmann::json& params) {
    // at() throws on a missing key, so the presence is checked first and a JSON null stands in for
    // an absent model.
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

asio::awaitable<void> on_dialog(AppContext& app, const nlohmann::json& params) {
    const auto* name = member(params, "name", nlohmann::json::value_t::string);
    // member gives null for anything but an object, so contains is reached only with a real object
    // that has a name.
    if (!name || !params.contains("model")) {
        LOG_ERROR("Invalid parameters, expected name and model");
        co_return;
    }
    auto handling = on_dialog_result(app, name->get<std::string>(), params.at("model"));
    co_await std::move(handling);
}

void show_config_dialog(AppContext& app) {
    // The local value wins and the service's fills in only where the local one is empty, field by
    // field: an empty address beside the domain "acme" shows the service's address with "acme".
    const auto& service = app.service_config;
    auto address = app.config.server_address;
    if (address.empty() && service) address = service->server_address;
    auto domain = app.config.account_domain;
    if (domain.empty() && service) domain = service->account_domain;
    auto model = model::ConfigDialogModel::make_default();
    model.server_address = std::move(address);
    model.account_domain = std::move(domain);
    model.auth_type = app.config.auth_type;
    // The configuration keeps a plain number. 0 to 2 are cast; a larger one, say 7, becomes None.
    model.prompt_type =
        app.config.prompt_type <= 2 ? static_cast<model::PromptType>(app.config.prompt_type) : model::PromptType::None;
    model.sync_interval = app.config.sync_interval;
    model.direct_offline_print = app.config.direct_offline_print;
    model.ps_to_pdf = app.config.ps_to_pdf;
    // True only with a known service configuration in Api mode; no configuration gives false, as
    // Channel mode does.
    model.connection_enabled = service && service->operation_mode == zepipc::model::OperationMode::Api;
    app.ui->show_dialog("config", model::to_json(model));
}

void show_about(AppContext& app) {
    app.ui->show_dialog(
        "about",
        {{"title", locale::text("menu-about")},
         {"name", locale::app_name()},
         {"version", kVersion},
         {"description", app.service_config ? "ID: " + app.service_config->client_id.to_string() : std::string()},
         {"icon", about_icon()}});
    // The about item refreshes the tray menu as well, unlike the configuration and support items.
    build_taskbar_menu(app);
}

void show_support_dialog(AppContext& app) {
    app.ui->show_dialog("support", model::to_json(model::SupportDialogModel::make_default()));
}

void change_language(AppContext& app, std::optional<std::string> tag) {
    // The language is switched first, because the resources and the menu below are rendered in the
    // language then in force. negotiate also has to read the tag before the next line moves it
    // away. No tag means no stored choice.
    locale::replace_language(locale::negotiate(tag));
    app.config.locale = std::move(tag);
    // The result of the save is dropped, so the new language applies to this run whether or not it
    // was written.
    if (app.config_path) (void)model::save_config_to(app.config, *app.config_path);
    app.ui->init_resources();
    build_taskbar_menu(app);
}

// The position is tied to the menu ids 201 to 211: item 203 is index 2, "de". A tag inserted in
// the middle shifts the ones after it, and a longer list needs a wider range in menu_id.
constexpr std::array<std::string_view, 11> kLanguageTags{"en", "da", "de", "fr", "es", "it",
                                                         "nl", "ru", "cs", "sk", "pl"};

std::uint32_t menu_id(const nlohmann::json& params) {
    // Turns the event's item into a known id, or 0 when it is missing, not a natural number or
    // outside 100 to 108 and 200 to 211. on_menu does nothing for 0.
    const auto item = natural(params, "item_id");
    if (!item) return 0;
    // Only the low 32 bits count, and the range check comes after the cut: 4294967396 is 2^32 +
    // 100 and so becomes 100.
    const auto id = static_cast<std::uint32_t>(*item & 0xffff'ffffU);
    return (id >= 100 && id <= 108) || (id >= 200 && id <= 211) ? id : 0;
}

asio::awaitable<void> on_menu(AppContext& app, const nlohmann::json& params) {
    const auto id = menu_id(params);
    // menu_id has capped the id at 211, so id - 201 stays within the eleven tags. 200 is taken out
    // before the subtraction and clears the stored choice.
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
            // Shown before the logout is awaited, so the message does not wait for it.
            app.ui->notify(locale::text("info-user-logged-out"), ui::kNotifyInformation);
            auto logging_out = logout(app);
            co_await std::move(logging_out);
            break;
        }
        case MenuId::GatewayStorage:
        case MenuId::LocalStorage: {
            // set_storage_type takes 1 for local storage and 0 for the gateway.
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
    // Answered without a request to the service. The user still gets a result here, whereas
    // malformed parameters only reach the log.
    if (app.state == AppState::Offline) {
        app.ui->test_result(false, locale::text("error-service-is-offline"));
        co_return;
    }
    auto asking =
        service::get_account(app.endpoints.service_socket,
                             zepipc::model::GetAccountRequest{server->get<std::string>(), domain->get<std::string>()});
    const auto outcome = co_await std::move(asking);
    LOG_DEBUG("Test result: {}", outcome ? fmt::format("Ok({})", *outcome) : "Err(" + outcome.error().debug() + ")");
    // An answer of any content counts as success; the account in it goes to the log alone.
    if (outcome)
        app.ui->test_result(true, locale::text("info-test-succeeded"));
    else
        app.ui->test_result(false, ipc_error_text(outcome.error()));
}

// The single-instance lock; false when this instance must end.
bool take_instance_lock(AppContext& app) {
    // Only a lock held by another instance makes this one end. Without a console user there is no
    // path to lock, and after any other lock error the client also runs on, without the lock.
    const auto uid = app.endpoints.console_uid();
    if (!uid) {
        LOG_ERROR("Cannot get session_id");
        return true;
    }
    auto lock = platform::InstanceLock::take(platform::lock_file_path(*uid, app.endpoints.socket_directory));
    if (lock) {
        // Kept in the context, so that the lock outlives this function.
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
    asio::co_spawn(app.executor, event::tick_task(app.events, app.clock.steady, app.timings.tick), asio::detached);
    LOG_DEBUG("Initializing platform event listener");
    auto [platform_events, platform_receiver] = runtime::channel<PlatformEvent>(platform::kPlatformEventCapacity);
    namespace unix = platform::unix;
    // These two report through platform_events, the same queue the network watcher fills, so the
    // forwarder below brings both kinds to the app task.
    for (const int number : {SIGINT, SIGTERM})
        asio::co_spawn(
            app.executor,
            unix::terminate_signal_task(unix::register_signal(app.executor, number), number, platform_events),
            asio::detached);
    // These get no event sender and so cannot ask the app to end. By default either signal would
    // end the process; a registered handler takes the place of that.
    for (const int number : {SIGHUP, SIGPIPE})
        asio::co_spawn(app.executor, unix::signal_task(unix::register_signal(app.executor, number), number),
                       asio::detached);
    // The watcher's thread is no thread of the run time: it blocks while the queue is full.
    auto deliver = [sender = platform_events](PlatformEvent event) { return sender.blocking_send(event); };
    // Detached, so nothing joins it and it may outlast this function. It owns deliver, and with it
    // a sender of its own.
    std::thread([deliver = std::move(deliver)] { platform::linux::network_watcher(deliver); }).detach();
    // Comes after the signal tasks and the watcher have been given the sender, as this function
    // then lets go of its own.
    platform_events.release();
    asio::co_spawn(app.executor, event::platform_forwarder(std::move(platform_receiver), app.events, app.stops.first),
                   asio::detached);
}

asio::awaitable<void> on_init(AppContext& app, std::shared_ptr<ui::Ui> ui, const nlohmann::json& params) {
    const bool dark = model::dark_mode_from_params(params);
    LOG_DEBUG("UI bridge connected: {}, UI config: {}", ui->name(), model::ui_config_debug_text(dark));
    // The UI is adopted before anything below uses app.ui for resources, dialogs and the menu. The
    // log line above had to read the name first, since the pointer is moved away here.
    app.ui = std::move(ui);
    app.dark_mode = dark;
    LOG_DEBUG("Initializing UI resources");
    app.ui->init_resources();
    // A service setup run ends in this block with a single dialog or a quit. It takes no instance
    // lock, so it can run beside the user's normal client, and it starts neither listener nor
    // connection.
    if (cli::service_option(app.args)) {
        if (::geteuid() != 0) {
            LOG_ERROR("Service setup requires root privileges!");
            quit(app);
        } else {
            app.ui->show_dialog("service", model::to_json(model::ServiceDialogModel::make_default()));
        }
        LOG_DEBUG("Processed command line item, exiting now");
        co_return;
    }
    // Comes before the menu and the tasks, so a second instance leaves without showing a menu or
    // starting anything.
    if (!take_instance_lock(app)) {
        quit(app);
        co_return;
    }
    build_taskbar_menu(app);
    start_event_sources(app);
    start_ipc_listener(app);
    // The event sources and the listener are already started when this wait begins. refresh_token
    // begins only after connect_service has returned, whose outcome is not looked at here.
    auto connecting = connect_service(app);
    co_await std::move(connecting);
    auto refreshing = refresh_token(app);
    co_await std::move(refreshing);
}

}  // namespace

std::string ipc_error_text(const zepipc::IpcError& error) {
    // The kinds listed have a translated text; the others, I/O errors among them, show the error's
    // own message. A failure 500, for example, reads "Operation failed, code: 500".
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
    // Both are references into bridge, which lives in this coroutine's frame and so lasts through
    // the awaits below. Only bridge.ui is moved out, by init.
    const auto& name = bridge.event.name;
    const auto& params = bridge.event.params;
    LOG_DEBUG("UI event received: {}", name);
    // Names are compared exactly: "Init" ends in the error branch at the bottom.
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
        // Anything but a true boolean counts as light: the text "yes" turns dark mode off.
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
        // The setup gets a thread of its own, so the app task goes on handling events meanwhile.
        // The std::thread constructor throws std::system_error when no thread can be started;
        // uncaught, that would leave this coroutine.
        try {
            // A setup that does not start is the user's to know, not the log's alone.
            std::thread([shown = app.ui] {
                // A value returned by setup_service is the text of a failure. The lambda holds its
                // own shared pointer, so this UI stays alive for the message even after exit has
                // replaced app.ui.
                if (auto failed = platform::linux::setup_service()) shown->notify(*failed, ui::kNotifyError);
            }).detach();
        } catch (const std::system_error& error) {
            LOG_ERROR("Cannot start the service setup: {}", error.what());
        }
    } else if (name == "wts") {
        // A missing member or one of another type, such as the number 1, counts as not connected,
        // and only a connect starts a synchronisation.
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
