// What the sign-in pages keep between the authorize page and the callback, and what they hand the tokens to.
//
//     SignInStates& states = ...;                         // put at the authorize page, take at the callback
//     co_await states.put(std::move(state));
//     std::optional<OidcState> found = co_await states.take(state_text);
//     hand_off.hand_over(found->session_id, token);        // TokenAcquired to the session's app
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include "morvik/ipcsupport/notify.h"
#include "oauth2/provider.h"
#include "runtime/clock.h"
#include "zepipc/model/records.h"

namespace morvik::oidc {

// A sign-in lasts at most this long from its authorize page to its callback.
inline constexpr std::chrono::minutes kStateLifetime{10};
// At most this many sign-ins wait for their callback; a new one beyond them pushes out the oldest.
inline constexpr std::size_t kMaxPendingStates = 256;

// One pending service-initiated sign-in, kept under its `state` text.
struct OidcState {
    std::string state;  // the OAuth state parameter: the verifier text of a fresh PKCE pair
    oauth2::Pkce pkce;
    std::uint32_t session_id = 0;
    std::string lang;
    oauth2::ProviderConfig config;
    runtime::TimePoint timestamp{};
    bool registration = false;

    friend bool operator==(const OidcState&, const OidcState&) = default;
};

// Where the pending sign-ins live.
class SignInStates {
public:
    virtual ~SignInStates() = default;
    // Stores the state under its text; false when the store did not take it.
    virtual boost::asio::awaitable<bool> put(OidcState state) = 0;
    // Removes and returns the state stored under the text, in one step: two callbacks cannot both take it.
    virtual boost::asio::awaitable<std::optional<OidcState>> take(std::string state) = 0;
};

// The pending sign-ins in this process's memory: at most kMaxPendingStates (the oldest goes first), each
// handed out at most once and only within kStateLifetime of its creation.
class MemorySignInStates final : public SignInStates {
public:
    explicit MemorySignInStates(std::shared_ptr<runtime::Clock> clock = runtime::steady_clock())
        : clock_(std::move(clock)) {}

    boost::asio::awaitable<bool> put(OidcState state) override;
    boost::asio::awaitable<std::optional<OidcState>> take(std::string state) override;

private:
    void drop_expired();

    std::shared_ptr<runtime::Clock> clock_;
    std::mutex mutex_;
    std::map<std::string, OidcState> states_;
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
