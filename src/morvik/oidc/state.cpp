#include "morvik/oidc/state.h"

#include "commons/log.h"

namespace morvik::oidc {
namespace {
constexpr std::string_view kLogTarget = "morvik::oidc::handler";
}  // namespace

void MemorySignInStates::drop_expired() {
    const runtime::TimePoint now = clock_->now();
    std::erase_if(states_, [now](const auto& entry) { return now - entry.second.timestamp > kStateLifetime; });
}

boost::asio::awaitable<bool> MemorySignInStates::put(OidcState state) {
    std::lock_guard lock(mutex_);
    drop_expired();
    if (states_.size() >= kMaxPendingStates && !states_.contains(state.state)) {
        const auto oldest = std::min_element(states_.begin(), states_.end(), [](const auto& a, const auto& b) {
            return a.second.timestamp < b.second.timestamp;
        });
        states_.erase(oldest);
    }
    std::string key = state.state;
    states_.insert_or_assign(std::move(key), std::move(state));
    co_return true;
}

boost::asio::awaitable<std::optional<OidcState>> MemorySignInStates::take(std::string state) {
    std::lock_guard lock(mutex_);
    drop_expired();
    auto node = states_.extract(state);
    if (!node) co_return std::nullopt;
    co_return std::move(node.mapped());
}

void AppTokenHandOff::hand_over(std::uint32_t session_id, zepipc::model::Token token) {
    LOG_DEBUG("Tokens acquired for session {} (ID token: {}, refresh token: {}, expires in {} s); sending them to "
              "its app",
              session_id, token.id_token.has_value(), token.refresh_token.has_value(), token.expires_in);
    notifier_.send_event(zepipc::model::IpcMessage::token_acquired(std::move(token)), session_id);
}

}  // namespace morvik::oidc
