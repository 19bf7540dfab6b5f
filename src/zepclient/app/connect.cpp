/*
 * Asks the service for its configuration, turns the answer into the app's state and keeps the
 * service supplied with the app's session. connect_service first records which process answered,
 * then settles the local configuration, and last acts on the change of state, or checks for a
 * missing session when the state stays the same. run_session_sync records its outcome through
 * note_session_step and passes a refusal to on_session_refused. The next connection step compares
 * that record (session_holder, session_unanswered) with service_process, so service_process must
 * be up to date before a session step runs.
 */
#include "zepclient/app/connect.h"

#include <filesystem>

#include "commons/log.h"
#include "zepclient/app/events.h"
#include "zepclient/app/login.h"
#include "zepclient/app/run.h"
#include "zepclient/app/service.h"
#include "zepclient/app/signin.h"
#include "zepclient/app/tray.h"
#include "zepclient/locale/locale.h"
#include "zepclient/model/managed.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;

// The service was installed anew: the local configuration starts over from the service's.
void reset_local_config(AppContext& app, const zepipc::model::ServiceConfig& service) {
    if (app.config_path) {
        std::error_code ignored;
        std::filesystem::remove(*app.config_path, ignored);
    }
    // Only the locale outlives the reset. The install id must be taken over here: with the old one
    // kept, connect_service would find a difference at its next step and reset again.
    auto fresh = model::ClientConfig::make_default();
    fresh.locale = app.config.locale;
    fresh.server_address = service.server_address;
    fresh.account_domain = service.account_domain;
    fresh.install_id = service.install_id;
    // The managed settings go last, so they win over an initial setting of the same field.
    model::apply_initial_settings(fresh, service.client_config);
    model::apply_managed_settings(fresh, service.client_config);
    app.config = std::move(fresh);
    if (app.config_path) (void)model::save_config_to(app.config, *app.config_path);
}

// What the app does without a session: the print queues go when the organisation says so, and the user is
// asked to sign in as prompt_type says.
asio::awaitable<void> start_without_session(AppContext& app) {
    if (app.config.delete_printers_on_logout) {
        LOG_DEBUG("Deleting printers due to application startup without a session");
        auto deleting = forward_delete_printers(app);
        co_await std::move(deleting);
    }
    switch (app.config.prompt_type) {
        case 1: app.ui->notify(locale::text("info-login-to-sync"), ui::kNotifyWarning); break;
        case 2: {
            auto signing_in = login(app);
            co_await std::move(signing_in);
            break;
        }
        default: break;
    }
}

asio::awaitable<void> first_idle_without_session(AppContext& app) {
    // Cleared before the first co_await, so that a later change to Idle cannot run this step a
    // second time.
    app.first_connection_pending = false;
    auto loaded = session::load(app.config.auth_type, session_client_id(app));
    // A stored session that fails to load counts as none.
    app.session = loaded ? std::optional(std::move(loaded).value()) : std::nullopt;
    if (app.session) {
        if (app.config.sync_interval > 0) {
            auto syncing = sync_now(app, AppState::AutoSync);
            co_await std::move(syncing);
        }
        co_return;
    }
    auto starting = start_without_session(app);
    co_await std::move(starting);
}

// The service that answered the connection step is not the one that took the session, or the last session
// step got no answer: it is told the session, as after an outage.
asio::awaitable<void> sync_session_where_missing(AppContext& app) {
    // With no holder recorded, only the unanswered flag counts. With holder 100 and
    // service_process 200 the session is sent; with 100 and 100 it is sent only after an
    // unanswered step.
    const bool another = app.session_holder && app.session_holder != app.service_process;
    if (!app.service_process || !(another || app.session_unanswered) || !can_sync(app, app.clock.wall_now())) co_return;
    LOG_DEBUG("The service holds no session of this app, syncing session");
    auto syncing = run_session_sync(app);
    co_await std::move(syncing);
}

}  // namespace

void note_session_step(AppContext& app, const sync::SyncResult& result) {
    // A refusal is an answer too: it clears the flag and records the process. Without an answer
    // the previous holder stays, and the flag brings the retry.
    app.session_unanswered = !result && result.error().session_unanswered();
    if (!app.session_unanswered) app.session_holder = app.service_process;
}

sync::SyncPeer sync_peer(const AppContext& app) {
    return sync::SyncPeer{app.endpoints.service_socket, app.endpoints.current_user, app.endpoints.signing_key_file};
}

bool save_local_config(AppContext& app) {
    // A missing path becomes an error of the same type, so the one test below logs both cases.
    auto saved = app.config_path
                     ? model::save_config_to(app.config, *app.config_path)
                     : commons::Result<void, platform::AppError>(commons::Err{platform::AppError::no_config()});
    if (!saved) LOG_ERROR("Unable to save configuration: {}", saved.error().message());
    return static_cast<bool>(saved);
}

asio::awaitable<void> connect_service(AppContext& app) {
    auto asking = service::get_service_config(app.endpoints.service_socket);
    auto reply = co_await std::move(asking);
    std::optional<zepipc::model::ServiceConfig> answer;
    if (reply) answer = std::move(reply->value);
    // Without an answer the process is cleared as well, which keeps sync_session_where_missing
    // from sending.
    app.service_process = reply ? std::optional(reply->process) : std::nullopt;
    AppState next = AppState::ServiceError;
    if (answer && answer->online) {
        next = AppState::Idle;
        if (app.offline_since) {
            app.offline_since.reset();
            app.offline_printing_activated = false;
        }
    } else if (answer) {
        next = AppState::Offline;
        // Only the first offline answer sets the time, so it marks the start of the outage. A step
        // without an answer leaves it alone.
        if (!app.offline_since) app.offline_since = app.clock.now();
    }
    app.service_config = answer;
    if (answer) {
        // The reset copies the new id, so the ids match at the next step. Returning here leaves
        // the change of state to that step.
        if (answer->install_id != app.config.install_id) {
            LOG_DEBUG("The service was installed anew, resetting the configuration");
            reset_local_config(app, *answer);
            auto logging_out = logout(app);
            co_await std::move(logging_out);
            co_return;
        }
        if (app.config.server_address.empty()) {
            app.config.server_address = answer->server_address;
            app.config.account_domain = answer->account_domain;
        }
        model::apply_managed_settings(app.config, answer->client_config);
    }
    if (next == app.state) {
        auto syncing = sync_session_where_missing(app);
        co_await std::move(syncing);
        co_return;
    }
    const AppState old = app.state;
    set_state(app, next);
    // The first Idle without a session wins over the other branches, even when it follows
    // ServiceError. Offline to Idle with sync_interval 0 falls through to the last branch, and so
    // does Idle to ServiceError, where nothing is sent because service_process is empty.
    if (next == AppState::Idle && !app.session && app.first_connection_pending) {
        auto starting = first_idle_without_session(app);
        co_await std::move(starting);
    } else if (next == AppState::Idle && old == AppState::Offline && app.config.sync_interval > 0) {
        auto syncing = sync_now(app, AppState::AutoSync);
        co_await std::move(syncing);
    } else if (old == AppState::ServiceError) {
        LOG_DEBUG("Reconnected to service, syncing session");
        auto syncing = run_session_sync(app);
        co_await std::move(syncing);
    } else {
        auto syncing = sync_session_where_missing(app);
        co_await std::move(syncing);
    }
}

asio::awaitable<void> run_session_sync(AppContext& app) {
    if (!can_sync(app, app.clock.wall_now())) co_return;
    LOG_DEBUG("Starting session sync");
    auto syncing = sync::sync_session(sync_snapshot(app.config, app.session), sync_peer(app));
    const auto result = co_await std::move(syncing);
    // Noted before the result is examined, so success, refusal and silence are all recorded.
    note_session_step(app, result);
    if (result) {
        LOG_DEBUG("Session sync succeeded");
        co_return;
    }
    LOG_WARN("Session sync failed: {}", result.error().debug_text());
    if (result.error().session_refused()) {
        auto reacting = on_session_refused(app);
        co_await std::move(reacting);
    }
}

asio::awaitable<void> on_session_refused(AppContext& app) {
    if (signs_in_nobody(app.config.auth_type)) {
        LOG_WARN("The service refused this account's own session");
        co_return;
    }
    LOG_WARN("The service refused the session: it is not this account's any more, signing out");
    reset_login_state(app);
    (void)session::remove();
    // The session is dropped before the menu is built and the prompt runs, so both work on an app
    // without one.
    app.session.reset();
    build_taskbar_menu(app);
    auto starting = start_without_session(app);
    co_await std::move(starting);
}

asio::awaitable<void> set_storage_type(AppContext& app, std::uint8_t storage_type) {
    app.config.storage_type = storage_type;
    if (app.config_path) (void)model::save_config_to(app.config, *app.config_path);
    build_taskbar_menu(app);
    auto syncing = run_session_sync(app);
    co_await std::move(syncing);
}

}  // namespace zepclient::app
