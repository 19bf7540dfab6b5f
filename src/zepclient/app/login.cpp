/*
 * Finishes a sign-in and keeps the login fields of the shared AppContext in step. The service's
 * UserInfo becomes a UserSession, which is written to disk or has its file removed, is then moved
 * into app.session, and last the retry bookkeeping is cleared. The other functions read or change
 * the same context: the request template, the client id used for the session file, and the setting
 * and testing of the refresh time.
 */
#include "zepclient/app/login.h"

#include "commons/log.h"
#include "zepclient/app/tray.h"
#include "zepclient/locale/locale.h"
#include "zepipc/model/refresh.h"

namespace zepclient::app {

void set_state(AppContext& app, AppState state) {
    LOG_DEBUG("Transitioning to new state: {}", debug_text(state));
    // Stored before the rebuild, so that a menu built from app.state shows the new state.
    app.state = state;
    build_taskbar_menu(app);
}

bool signs_in_nobody(model::AuthType kind) {
    using model::AuthType;
    return kind == AuthType::SessionUser || kind == AuthType::SessionUserDomain || kind == AuthType::SessionUpn;
}

std::optional<std::string> session_user_name(const AppContext& app) {
    if (!app.session) return std::nullopt;
    return app.session->user_name;
}

zepipc::model::AuthRequest auth_request_template(const AppContext& app) {
    zepipc::model::AuthRequest request;
    request.gateway_address = app.config.server_address;
    request.account_domain = app.config.account_domain;
    request.credentials_type = zepipc::model::CredentialsType::Password;
    return request;
}

bool registration_required(const AppContext& app) {
    return app.service_config && !app.service_config->registered &&
           app.config.auth_type == model::AuthType::OpenidConnect;
}

void reset_login_state(AppContext& app) {
    app.web_token.reset();
    app.token_refresh_attempts = 0;
    app.token_login_attempts = 0;
    app.refresh_paused = false;
}

commons::Uuid session_client_id(const AppContext& app) {
    // Saving and loading must use the same id, so logout() loads with this function too.
    return app.service_config ? app.service_config->client_id : commons::Uuid::nil();
}

void on_login_succeeded(AppContext& app, const zepipc::model::UserInfo& user, bool notify, session::WallTime now) {
    LOG_DEBUG("Login succeeded: {}", user.user_name);
    if (notify) {
        const std::string text =
            locale::text("info-auth-succeeded-for",
                         {{"user", user.user_name}, {"provider_id", static_cast<double>(user.provider_id)}});
        app.ui->notify(text, ui::kNotifyInformation);
    }
    auto session = session::UserSession::make_default();
    session.user_name = user.user_name;
    session.provider_id = user.provider_id;
    if (user.token) {
        session.refresh_token = user.token->refresh_token;
        // Counted from the caller's now: a token of 3600 s gives now + 3420 s.
        session.expiration_time =
            now + std::chrono::seconds(static_cast<std::int64_t>(zepipc::model::next_refresh_in(*user.token)));
    }
    // A token is stored even with remember_login off. A failed save is logged and the sign-in goes
    // on with the session in memory.
    if (user.token || app.config.remember_login) {
        if (auto saved = session::save(session, session_client_id(app)))
            LOG_DEBUG("Successfully stored user session");
        else
            LOG_ERROR("Cannot store user session: {}", saved.error().message());
    } else {
        (void)session::remove_file(session.path);
    }
    // Moved after the branches above, which still read the local session and its path.
    app.session = std::move(session);
    reset_login_state(app);
}

bool refresh_due(const std::optional<session::UserSession>& session, session::WallTime now) {
    // The exact moment counts as due: a time of 1030 s is due at 1030 but not at 1029.
    return session && session->expiration_time && *session->expiration_time <= now;
}

void schedule_refresh(std::optional<session::UserSession>& session, std::uint64_t seconds, session::WallTime now) {
    if (session) session->expiration_time = now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace zepclient::app
