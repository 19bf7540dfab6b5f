#include "morvik/actor/sessioncache.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "runtime/system.h"
#include "zepipc/model/log_text.h"

#ifdef VORTA_TEST_HOOKS
#include <nlohmann/json.hpp>
#endif

namespace morvik::actor::sessioncache {
namespace {

bool matches(const SessionInfo& session, const SessionKey& key) {
    if (const auto* id = std::get_if<SessionId>(&key)) return session.session_id == id->id;
    // Letter case differs between how a user signed in to the desktop and how the print system names them.
    return commons::ascii_lower(session.session_user) == commons::ascii_lower(std::get<SessionUserName>(key).name);
}

bool replaced_by(const SessionInfo& stored, const SessionInfo& update) {
    return stored.session_user == update.session_user || stored.session_id == update.session_id ||
           (stored.provider_id && update.provider_id && *stored.provider_id == *update.provider_id &&
            stored.user_name == update.user_name);
}

#ifdef VORTA_TEST_HOOKS
// The sessions a system test registered before the service started: a JSON array of SessionInfo objects
// by field name (signature left out).
std::vector<SessionInfo> test_sessions() {
    const char* file = std::getenv("VORTA_TEST_SESSIONS");
    if (file == nullptr || *file == '\0') return {};
    std::ifstream in(file);
    const auto list = nlohmann::json::parse(in, nullptr, false);
    std::vector<SessionInfo> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        SessionInfo session;
        session.session_user = item.value("session_user", "");
        session.user_name = item.value("user_name", "");
        if (item.contains("provider_id") && item["provider_id"].is_number_integer())
            session.provider_id = item["provider_id"].get<std::int32_t>();
        session.session_id = item.value("session_id", 0U);
        session.storage_type = item.value("storage_type", 1);
        session.gateway = item.value("gateway", "");
        session.account_domain = item.value("account_domain", "");
        out.push_back(std::move(session));
    }
    return out;
}
#endif

}  // namespace

std::string debug_text(const SessionKey& key) {
    if (const auto* id = std::get_if<SessionId>(&key)) return fmt::format("SessionId({})", id->id);
    return fmt::format("SessionUserName({})", zepipc::model::quoted_text(std::get<SessionUserName>(key).name));
}

void SessionCache::handle(UpdateSession message, runtime::Context<SessionCache>&) {
    std::erase_if(sessions_, [&](const SessionInfo& stored) { return replaced_by(stored, message.session); });
    LOG_DEBUG("Updated session info: {}", zepipc::model::log_text_of(message.session));
    sessions_.push_back(std::move(message.session));
}

void SessionCache::handle(DeleteSession message, runtime::Context<SessionCache>&) {
    LOG_DEBUG("Deleted session {}", message.session_id);
    std::erase_if(sessions_, [&](const SessionInfo& stored) { return stored.session_id == message.session_id; });
}

std::optional<SessionInfo> SessionCache::handle(FindSession message, runtime::Context<SessionCache>&) {
    LOG_DEBUG("Find session by: {}", debug_text(message.key));
    const auto found =
        std::find_if(sessions_.begin(), sessions_.end(), [&](const SessionInfo& s) { return matches(s, message.key); });
    if (found == sessions_.end()) return std::nullopt;
    return *found;
}

std::vector<std::uint32_t> SessionCache::handle(ListSessionIds, runtime::Context<SessionCache>&) {
    std::vector<std::uint32_t> ids;
    for (const auto& session : sessions_)
        ids.push_back(session.session_id);
    return ids;
}

void SessionCache::started(runtime::Context<SessionCache>& ctx) {
    LOG_DEBUG("Started session cache service");
#ifdef VORTA_TEST_HOOKS
    for (auto& session : test_sessions())
        handle(UpdateSession{std::move(session)}, ctx);
#else
    (void)ctx;
#endif
}

void SessionCache::stopped(runtime::Context<SessionCache>&) {
    LOG_DEBUG("Stopped session cache service");
}

boost::asio::awaitable<std::optional<SessionInfo>> find_session(SessionKey key) {
    auto cache = runtime::from_registry<SessionCache>();
    if (!cache) co_return std::nullopt;
    FindSession message{std::move(key)};
    auto asking = cache->send(std::move(message));
    auto found = co_await std::move(asking);
    if (!found) co_return std::nullopt;
    co_return std::move(*found);
}

boost::asio::awaitable<std::optional<std::vector<std::uint32_t>>> session_ids() {
    auto cache = runtime::from_registry<SessionCache>();
    if (!cache) co_return std::nullopt;
    auto asking = cache->send(ListSessionIds{});
    auto ids = co_await std::move(asking);
    if (!ids) co_return std::nullopt;
    co_return std::move(*ids);
}

}  // namespace morvik::actor::sessioncache
