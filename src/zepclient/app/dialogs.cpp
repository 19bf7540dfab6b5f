#include "zepclient/app/dialogs.h"

#include <algorithm>

#include "commons/json/described.h"
#include "commons/log.h"
#include "zepclient/app/connect.h"
#include "zepclient/app/login.h"
#include "zepclient/app/run.h"
#include "zepclient/app/service.h"
#include "zepclient/app/signin.h"
#include "zepclient/app/tray.h"
#include "zepclient/app/ui_events.h"
#include "zepclient/locale/locale.h"
#include "zepclient/model/dialogs.h"
#include "zepclient/support/support.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;

// Saves the configuration; a failure, no project directory included, is logged (by save_local_config) and
// shown, and the values stay in memory.
void save_or_notify(AppContext& app) {
    if (!save_local_config(app)) app.ui->notify(locale::text("error-config-save-failed"), ui::kNotifyError);
}

asio::awaitable<void> on_config(AppContext& app, const nlohmann::json& value) {
    const auto read = model::read_config_model(value);
    if (!read) {
        // The stored settings, the server address and account domain above all, stay as they are.
        LOG_ERROR("Invalid configuration dialog result: {}", read.error().message);
        co_return;
    }
    const auto& model = *read;
    LOG_DEBUG("New model: {}", model::debug_text(model));
    const auto old_interval = app.config.sync_interval;
    const auto old_auth_type = app.config.auth_type;
    const bool connection_changed =
        model.server_address != app.config.server_address || model.account_domain != app.config.account_domain;
    app.config.server_address = model.server_address;
    app.config.account_domain = model.account_domain;
    app.config.auth_type = model.auth_type;
    app.config.prompt_type = static_cast<std::uint8_t>(model.prompt_type);
    app.config.sync_interval = model.sync_interval;
    app.config.direct_offline_print = model.direct_offline_print;
    app.config.ps_to_pdf = model.ps_to_pdf;
    save_or_notify(app);
    if (app.config.sync_interval != old_interval) {
        LOG_DEBUG("Rescheduling sync timer to {}", app.config.sync_interval);
        app.last_auto_sync = app.clock.steady->now();
    }
    if (app.config.auth_type != old_auth_type || connection_changed) {
        LOG_DEBUG("Settings changed, logging out");
        auto logging_out = logout(app);
        co_await std::move(logging_out);
    } else {
        auto syncing = sync_now(app, AppState::AutoSync);
        co_await std::move(syncing);
    }
}

asio::awaitable<void> on_login(AppContext& app, const nlohmann::json& value) {
    const auto model = model::read_login_model(value).value_or(model::LoginDialogModel{});
    app.config.remember_login = model.remember_login;
    save_or_notify(app);
    set_state(app, AppState::Authenticate);
    auto request = auth_request_template(app);
    request.user_id = model.user_name;
    request.password = model.password;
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

// The web sign-in's token: the Token record as an object (the provider's other members skipped) or as the
// array of its four values; the empty token when it does not read. A lifetime below zero counts as none.
zepipc::model::Token web_token(const nlohmann::json& value) {
    static const commons::json::Rules rules{.array_form = true};
    auto read = commons::json::read<zepipc::model::Token>(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), rules);
    if (!read) return {};
    auto token = *std::move(read);
    token.expires_in = std::max(token.expires_in, 0);
    return token;
}

// The web sign-in's token. An empty or unreadable result is dropped: sent as an empty token it would be
// refused, and the refusal logs the user out.
asio::awaitable<void> on_web(AppContext& app, const nlohmann::json& value) {
    auto token = web_token(value);
    if (token.access_token.empty() && (!token.id_token || token.id_token->empty())) {
        LOG_WARN("The web sign-in brought no token");
        co_return;
    }
    app.web_token = std::move(token);
    auto signing_in = token_login(app, true);
    co_await std::move(signing_in);
}

asio::awaitable<void> on_support(AppContext& app, const nlohmann::json& value) {
    const auto model = model::read_support_model(value).value_or(model::SupportDialogModel::make_default());
    LOG_DEBUG("on_support_ok: {}", model::debug_text(model));
    if (model.out_file.empty()) co_return;
    auto directory = support::WorkingDirectory::create();
    if (!directory) {
        app.ui->notify(directory.error(), ui::kNotifyError);
        co_return;
    }
    std::optional<support::LogsOutcome> logs;
    if (model.log_files) {
        auto fetching = service::get_logs(app.endpoints.service_socket);
        auto fetched = co_await std::move(fetching);
        // Named steps, not one conditional expression: GCC 12 frees a temporary of that form twice in a coroutine.
        if (fetched) {
            logs.emplace(std::move(*fetched));
        } else {
            std::string message = fetched.error().message();
            logs.emplace(commons::Err{std::move(message)});
        }
    }
    const auto user_name = app.session ? app.session->user_name : std::string();
    const auto built = support::create_package(*directory, model, app.config, user_name, logs);
    if (built)
        app.ui->notify(*built, ui::kNotifyInformation);
    else
        app.ui->notify(built.error(), ui::kNotifyError);
}

}  // namespace

asio::awaitable<void> on_dialog_result(AppContext& app, std::string name, nlohmann::json model) {
    if (name == "config") {
        auto handling = on_config(app, model);
        co_await std::move(handling);
    } else if (name == "login") {
        auto handling = on_login(app, model);
        co_await std::move(handling);
    } else if (name == "web") {
        auto handling = on_web(app, model);
        co_await std::move(handling);
    } else if (name == "support") {
        auto handling = on_support(app, model);
        co_await std::move(handling);
    } else {
        LOG_ERROR("Unknown dialog: {}", name);
    }
    build_taskbar_menu(app);
}

}  // namespace zepclient::app
