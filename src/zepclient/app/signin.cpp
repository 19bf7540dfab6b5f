/*
 * Signs the user in and keeps the sign-in fresh, with AppContext as the shared state. login opens
 * the dialog or browser page that the configured auth type calls for; token_login trades the token
 * waiting in app.web_token for a session; refresh_token fetches a new token once the session's
 * refresh is due. A refresh does not sign in by itself: it leaves the new token in app.web_token
 * for a later token_login. Both set the state to Authenticate around their requests and count
 * failed attempts, while a refusal by the service is acted on at once, without a retry.
 */
#include "zepclient/app/signin.h"

#include <cstdlib>

#include "commons/ascii.h"
#include "commons/form.h"
#include "commons/log.h"
#include "commons/spawn/spawn.h"
#include "oauth2/connector.h"
#include "runtime/task.h"
#include "zepclient/app/connect.h"
#include "zepclient/app/login.h"
#include "zepclient/app/run.h"
#include "zepclient/app/service.h"
#include "zepclient/app/sync.h"
#include "zepclient/locale/locale.h"
#include "zepipc/model/refresh.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using model::AuthType;
using zepipc::IpcErrorKind;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && commons::ascii_equals_lowered(text.substr(0, prefix.size()), prefix);
}

// An absolute URL of the web: the service hands us the address, and a file: or custom-scheme address must not
// reach the desktop's opener.
bool is_web_url(const std::string& text) {
    return (starts_with_ignoring_case(text, "http://") || starts_with_ignoring_case(text, "https://")) &&
           static_cast<bool>(oauth2::check_absolute_url(text));
}

std::string with_query(std::string base, const commons::FormPairs& pairs) {
    // A base that already has a query is extended, not given a second one: "/auth" continues with
    // "?lang=en", "/auth?x=1" with "&lang=en".
    base += base.find('?') == std::string::npos ? '?' : '&';
    return base + commons::form_body(pairs);
}

void show_login_dialog(AppContext& app) {
    app.ui->show_dialog("login", {{"user_name", ""},
                                  {"password", ""},
                                  {"remember_login", app.config.remember_login},
                                  {"remember_login_visible", app.config.allow_remember_login}});
}

asio::awaitable<void> azure_sign_in(AppContext& app) {
    oauth2::ProviderConfig config{app.endpoints.azure_discovery_url, app.endpoints.azure_client_id, std::nullopt,
                                  std::nullopt};
    std::optional<std::string> redirect = app.service_config ? app.service_config->oidc_callback_url : std::string();
    auto provider = oauth2::Provider::create(config, std::move(redirect));
    if (!provider) {
        app.ui->notify(locale::text("error-oauth-discovery"), ui::kNotifyError);
        co_return;
    }
    // No state and no challenge: the service's callback knows neither, and redeems the code without them.
    auto discovering = oauth2::discover(std::move(*provider));
    auto discovered = co_await std::move(discovering);
    if (!discovered) {
        app.ui->notify(locale::text("error-oauth-discovery"), ui::kNotifyError);
        co_return;
    }
    auto url = oauth2::authorize_url(*discovered);
    if (!url) {
        app.ui->notify(locale::text("error-oauth-discovery"), ui::kNotifyError);
        co_return;
    }
    // The dialog reads a token only from the service's own callback address.
    app.ui->show_dialog("web", {{"title", locale::text("login-azure")},
                                {"url", *url},
                                {"callback_url", app.service_config ? app.service_config->oidc_callback_url : ""}});
}

asio::awaitable<void> browser_sign_in(AppContext& app) {
    // Without a usable address nothing is opened and no notice is shown.
    auto url = service_sign_in_url(app);
    if (!url) co_return;
    auto opener = app.endpoints.open_browser ? app.endpoints.open_browser : open_in_browser;
    // The opener starts another program and may block, so it runs as a blocking task while this
    // coroutine waits without holding up its executor. The opener and the address are captured by
    // value, and the returned true carries no meaning.
    auto opening = runtime::spawn_blocking([opener, url = std::move(*url)] {
        opener(url);
        return true;
    });
    (void)co_await std::move(opening).join();
}

std::string error_text(const zepipc::IpcError& error) {
    return error.message();
}

}  // namespace

std::optional<std::string> service_sign_in_url(const AppContext& app) {
    const std::string base = app.service_config ? app.service_config->oidc_authorize_url : std::string();
    // This also covers the time before the service's configuration has arrived, when base is
    // empty.
    if (!is_web_url(base)) return std::nullopt;
    const auto uid = app.endpoints.console_uid();
    const auto languages = locale::current_languages();
    // The session id is the console user's uid in decimal, for example "1000", or "0" when
    // console_uid finds none. Only the first of the current languages is sent; the empty check
    // must stay, as front() on an empty list is undefined.
    return with_query(base, {{"session_id", std::to_string(uid ? *uid : 0U)},
                             {"lang", languages.empty() ? std::string(locale::kFallback) : languages.front()},
                             {"gateway_address", app.config.server_address},
                             {"account_domain", app.config.account_domain},
                             {"registration", registration_required(app) ? "true" : "false"}});
}

void open_in_browser(const std::string& url) {
    // An unset and an empty BROWSER both lead to xdg-open. Any other value is taken whole as the
    // program's name, with the address as its single argument.
    const char* browser = std::getenv("BROWSER");
    const std::string program = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
    (void)commons::spawn::run(program, {url});
}

// Returns once the dialog or browser has been opened, not when the user is signed in; the app's
// state and web_token are left alone here. Auth types without a case do nothing.
asio::awaitable<void> login(AppContext& app) {
    switch (app.config.auth_type) {
        case AuthType::ManualLogin: show_login_dialog(app); break;
        case AuthType::OAuth2Azure: {
            auto signing_in = azure_sign_in(app);
            co_await std::move(signing_in);
            break;
        }
        case AuthType::OpenidConnect: {
            auto signing_in = browser_sign_in(app);
            co_await std::move(signing_in);
            break;
        }
        default: break;
    }
}

asio::awaitable<void> token_login(AppContext& app, bool notify_on_success) {
    if (!app.web_token) co_return;
    auto token = std::move(*app.web_token);
    // Moving the token out leaves the optional engaged, so it is reset as well. While the request
    // below is awaited, another call then finds no token and does not send the same one twice.
    app.web_token.reset();
    // A call that comes too early puts the token back for a later one and does not count as an
    // attempt. The spacing runs from the start of the last attempt, not from its end.
    if (app.clock.now() - app.last_token_login < kTokenLoginSpacing) {
        app.web_token = std::move(token);
        co_return;
    }
    app.last_token_login = app.clock.now();
    set_state(app, AppState::Authenticate);
    auto request = auth_request_template(app);
    request.credentials_type = zepipc::model::CredentialsType::IdToken;
    request.user_id.clear();
    // The token travels in the password field with an empty user id. The access token stands in
    // when there is no id token, still under the IdToken credentials type.
    request.password = token.id_token ? *token.id_token : token.access_token;
    auto authenticating = service::authenticate(app.endpoints.service_socket, std::move(request));
    auto reply = co_await std::move(authenticating);
    set_state(app, AppState::Idle);
    if (reply) {
        auto user = std::move(reply).value();
        user.token = token;  // the token the service accepted, with its lifetime
        on_login_succeeded(app, user, notify_on_success, app.clock.wall_now());
        auto syncing = sync_now(app, AppState::AutoSync);
        co_await std::move(syncing);
        co_return;
    }
    const auto& error = reply.error();
    if (error.kind() == IpcErrorKind::AuthFailed) {
        LOG_WARN("Token authentication failed!");
        app.ui->notify(locale::text("error-auth-failed"), ui::kNotifyWarning);
        auto logging_out = logout(app);
        co_await std::move(logging_out);
        set_state(app, AppState::Idle);
        co_return;
    }
    // Tested before the count goes up: with a maximum of 3 and a count starting at 0, three
    // failures put the token back and the fourth logs out.
    if (app.token_login_attempts >= kMaxTokenAttempts) {
        LOG_WARN("Max token login attempts reached, logging out");
        auto logging_out = logout(app);
        co_await std::move(logging_out);
        co_return;
    }
    ++app.token_login_attempts;
    LOG_WARN("Error on token login: {}, retry in {}s", error_text(error), kTokenLoginSpacing.count());
    app.web_token = std::move(token);
}

asio::awaitable<void> refresh_token(AppContext& app) {
    // app.session is dereferenced right after this line, so refresh_due must be false when there
    // is no session.
    if (app.state != AppState::Idle || !refresh_due(app.session, app.clock.wall_now()) || app.refresh_paused) co_return;
    // A copy, so that it stays valid across the awaits below even if the session changes
    // meanwhile.
    const auto refresh = app.session->refresh_token;
    if (!refresh) {
        LOG_DEBUG("No refresh token, logging out");
        app.ui->notify(locale::text("info-user-logged-out"), ui::kNotifyInformation);
        auto logging_out = logout(app);
        co_await std::move(logging_out);
        co_return;
    }
    LOG_DEBUG("Refreshing token");
    // Set before the first await: a second call made while this one waits sees a state other than
    // Idle and returns, so two refreshes do not overlap.
    set_state(app, AppState::Authenticate);
    // The service refreshes only for the session it holds for this user. After a restart of the service, or
    // of the app with its refresh time passed, it holds none yet: the session sync waits for a fresh token,
    // so the refusal would log the user out. The service learns the session first; a failure here leaves
    // the answer to the refresh itself.
    auto telling = sync::sync_session(sync_snapshot(app.config, app.session), sync_peer(app));
    const auto told = co_await std::move(telling);
    note_session_step(app, told);
    if (!told) {
        LOG_WARN("Session sync failed: {}", told.error().debug_text());
        // Not this account's session: no refresh for it.
        if (told.error().session_refused()) {
            set_state(app, AppState::Idle);
            auto reacting = on_session_refused(app);
            co_await std::move(reacting);
            co_return;
        }
    }
    zepipc::model::RefreshTokenRequest request{app.config.server_address, app.config.account_domain, *refresh,
                                               session_user_name(app).value_or(std::string())};
    auto refreshing = service::refresh_token(app.endpoints.service_socket, std::move(request));
    auto reply = co_await std::move(refreshing);
    set_state(app, AppState::Idle);
    if (reply) {
        LOG_DEBUG("Token refresh succeeded");
        // The due time is moved on first, because the session would otherwise still count as due
        // at the next call. It is read from the reply, so this must come before the reply is moved
        // away below.
        schedule_refresh(app.session, zepipc::model::next_refresh_in(*reply), app.clock.wall_now());
        reset_login_state(app);
        app.web_token = std::move(reply).value();
        co_return;
    }
    const auto& error = reply.error();
    if (error.kind() == IpcErrorKind::NotAllowed) {
        LOG_WARN("Token refresh failed: not allowed");
        app.ui->notify(locale::text("error-token-refresh-failed"), ui::kNotifyWarning);
        auto logging_out = logout(app);
        co_await std::move(logging_out);
        co_return;
    }
    // Unlike token_login, running out of attempts does not log out: the session stays, and
    // refresh_paused turns away further calls at the top until it is cleared elsewhere.
    if (app.token_refresh_attempts >= kMaxTokenAttempts) {
        LOG_WARN("Max token refresh attempts reached, refresh paused");
        app.refresh_paused = true;
        co_return;
    }
    ++app.token_refresh_attempts;
    LOG_WARN("Token refresh failed: {}, retry in {}s", error_text(error), kRefreshRetry.count());
    // The retry uses the ordinary due time: calls within the next kRefreshRetry seconds return at
    // the first check, and the first one after that tries again.
    schedule_refresh(app.session, static_cast<std::uint64_t>(kRefreshRetry.count()), app.clock.wall_now());
}

}  // namespace zepclient::app
