// What the sign-in pages keep between the authorize page and the callback, and what they hand the tokens to.
//
//     SignInStates& states = ...;                         // put at the authorize page, take at the callback
//     co_await states.put(std::move(state));
//     std::optional<OidcState> found = co_await states.take(state_text);
//     hand_off.hand_over(found->session_id, token);        // TokenAcquired to the session's app
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "morvik/actor/sessioncache.h"
#include "morvik/ipcsupport/notify.h"
#include "runtime/clock.h"
#include "zepipc/model/records.h"

namespace morvik::oidc {

// A sign-in lasts at most this long from its authorize page to its callback.
inline constexpr std::chrono::minutes kStateLifetime{10};
// One pending service-initiated sign-in, kept under its `state` text (the OAuth state parameter: the verifier
// text of a fresh PKCE pair). The session cache holds them.
using OidcState = actor::sessioncache::OidcState;

// Where the pending sign-ins live.
class SignInStates {
public:
    virtual ~SignInStates() = default;
    // Stores the state under its text; false when the store did not take it.
    virtual boost::asio::awaitable<bool> put(OidcState state) = 0;
    // Removes and returns the state stored under the text, in one step: two callbacks cannot both take it.
    virtual boost::asio::awaitable<std::optional<OidcState>> take(std::string state) = 0;
};

// The pending sign-ins in the registered session cache (one per session, at most
// sessioncache::kMaxOidcStates), each handed out at most once and only within kStateLifetime of its creation.
// Without a session cache nothing is stored and nothing found.
class SessionCacheSignInStates final : public SignInStates {
public:
    explicit SessionCacheSignInStates(std::shared_ptr<runtime::Clock> clock = runtime::steady_clock())
        : clock_(std::move(clock)) {}

    boost::asio::awaitable<bool> put(OidcState state) override;
    boost::asio::awaitable<std::optional<OidcState>> take(std::string state) override;

private:
    std::shared_ptr<runtime::Clock> clock_;
};

// Where the tokens of a finished service-initiated sign-in go: the app of the session, by the IPC event
// TokenAcquired, which only the service's IPC push may deliver (it checks the app's socket and peer).
class TokenHandOff {
public:
    virtual ~TokenHandOff() = default;
    // Starts the delivery and returns at once; the outcome is the push's.
    virtual void hand_over(std::uint32_t session_id, zepipc::model::Token token) = 0;
};

// The service's IPC push: TokenAcquired to the app of the session, which listens on the socket named by the
// session id and runs as that user (the session id is the desktop user's id). A socket of anyone else, or no
// app, gets nothing; the tokens are not kept.
class AppTokenHandOff final : public TokenHandOff {
public:
    explicit AppTokenHandOff(ipcsupport::AppNotifier notifier = ipcsupport::AppNotifier())
        : notifier_(std::move(notifier)) {}
    // Call it on an arbiter or the process-wide run time.
    void hand_over(std::uint32_t session_id, zepipc::model::Token token) override;

private:
    ipcsupport::AppNotifier notifier_;
};

}  // namespace morvik::oidc
