// The end of a sign-in, and the small operations on the app state that the sign-in and token-refresh
// paths share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "zepclient/app/state.h"
#include "zepipc/model/records.h"
#include "zepipc/model/replies.h"

namespace zepclient::app {

// Logs "Transitioning to new state: <name>" at debug level, stores the state and rebuilds the tray menu
// (also when the state did not change).
void set_state(AppContext& app, AppState state);

// The login kinds that sign in nobody: session user, with domain, principal name. Their session is the
// account's own, derived from the system's user.
bool signs_in_nobody(model::AuthType kind);

// The user name of the current session.
std::optional<std::string> session_user_name(const AppContext& app);

// A sign-in request for the configured server and account domain, credentials type Password, no user and
// no secret: the sign-in paths fill those in.
zepipc::model::AuthRequest auth_request_template(const AppContext& app);

// Whether the service's sign-in page must register the service first: a service configuration is held,
// it says not registered, and the login kind is OpenID Connect.
bool registration_required(const AppContext& app);

// Drops the waiting web token, resets both attempt counters and resumes token refresh.
void reset_login_state(AppContext& app);

// The service accepted a sign-in: tells the user (when `notify`), builds the session (with its refresh
// time from the token), stores it encrypted when the reply carries a token or the user chose to be
// remembered (else deletes a stored one), makes it the app's session and resets the sign-in state.
// `now` is the wall-clock time the refresh time counts from.
void on_login_succeeded(AppContext& app, const zepipc::model::UserInfo& user, bool notify,
                        session::WallTime now = std::chrono::system_clock::now());

// A session is held, it has a refresh time, and that time is not later than `now`.
bool refresh_due(const std::optional<session::UserSession>& session,
                 session::WallTime now = std::chrono::system_clock::now());

// Sets the session's refresh time to `now` plus the seconds; nothing without a session.
void schedule_refresh(std::optional<session::UserSession>& session, std::uint64_t seconds,
                      session::WallTime now = std::chrono::system_clock::now());

// The client identifier the session key is made with: the service configuration's, else the nil UUID.
commons::Uuid session_client_id(const AppContext& app);

}  // namespace zepclient::app
