// Sign-in, token login and token refresh.
//
// `login` starts a sign-in by the configured login kind: the sign-in dialog (manual login), the identity
// provider's page in the web sign-in dialog (Azure), or the service's sign-in page in the browser (OpenID
// Connect); the session-user kinds need none. The token roads end in a token waiting in the app state
// (AppContext::web_token), which `token_login` sends to the service (at most every 10 s, 60 failures in a
// row log out). `refresh_token` renews the session's tokens when its refresh time has come (10 s between
// failed attempts, paused after 60).
//
// The Azure road asks the Microsoft identity platform (Endpoints::azure_client_id, azure_discovery_url) with
// the service's callback as redirect address and no state and no PKCE challenge: the service redeems the
// code for the same registration and answers the token page, which the web dialog reads only at the
// service's callback address. The browser opens only http and https addresses, started directly (no shell).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

inline constexpr std::chrono::seconds kTokenLoginSpacing{10};
inline constexpr std::chrono::seconds kRefreshRetry{10};
inline constexpr std::uint32_t kMaxTokenAttempts = 60;

boost::asio::awaitable<void> login(AppContext& app);

// The service's sign-in page for this app: oidc_authorize_url with session_id, lang, gateway_address,
// account_domain and registration; nothing when the base is no absolute http or https URL.
std::optional<std::string> service_sign_in_url(const AppContext& app);

// Runs BROWSER (when set), else xdg-open, with the URL as its only argument, without a shell, and waits for
// it; its outcome is dropped.
void open_in_browser(const std::string& url);

boost::asio::awaitable<void> token_login(AppContext& app, bool notify_on_success);

boost::asio::awaitable<void> refresh_token(AppContext& app);

}  // namespace zepclient::app
