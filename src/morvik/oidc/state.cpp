/*
 * Passes pending sign-ins to and from the registered session cache by message, and finished tokens
 * to the notifier. A missing cache and a failed send are not told apart: put answers false and
 * take answers nothing.
 */
#include "morvik/oidc/state.h"

#include "commons/log.h"
#include "runtime/system.h"

namespace morvik::oidc {
namespace {
constexpr std::string_view kLogTarget = "morvik::oidc::handler";
}  // namespace

boost::asio::awaitable<bool> SessionCacheSignInStates::put(OidcState state) {
    auto cache = runtime::from_registry<actor::sessioncache::SessionCache>();
    if (!cache) co_return false;
    // Read first, because the next line moves the state into the message.
    const std::uint32_t session_id = state.session_id;
    auto storing = cache->send(actor::sessioncache::UpdateOidcState{std::move(state), session_id});
    auto stored = co_await std::move(storing);
    co_return stored.has_value();
}

boost::asio::awaitable<std::optional<OidcState>> SessionCacheSignInStates::take(std::string state) {
    auto cache = runtime::from_registry<actor::sessioncache::SessionCache>();
    if (!cache) co_return std::nullopt;
    auto taking = cache->send(actor::sessioncache::TakeOidcState{std::move(state)});
    auto taken = co_await std::move(taking);
    if (!taken || !*taken) co_return std::nullopt;
    // The cache keeps a sign-in for an hour; the pages allow it less.
    if (clock_->now() - (*taken)->timestamp > kStateLifetime) co_return std::nullopt;
    // A state exactly ten minutes old still gets here; an older one was already taken out of the
    // cache above, so it cannot be tried again.
    co_return std::move(**taken);
}

void AppTokenHandOff::hand_over(std::uint32_t session_id, zepipc::model::Token token) {
    // Logged before the move below, and just whether each token is present, not its text.
    LOG_DEBUG("Tokens acquired for session {} (ID token: {}, refresh token: {}, expires in {} s); sending them to "
              "its app",
              session_id, token.id_token.has_value(), token.refresh_token.has_value(), token.expires_in);
    notifier_.send_event(zepipc::model::IpcMessage::token_acquired(std::move(token)), session_id);
}

}  // namespace morvik::oidc
