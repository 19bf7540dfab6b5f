// The session cache: the sessions the users' apps registered and the sign-ins in progress, in memory only.
// A system service whose (empty) state the start-up builds; the sign-in register comes with the local stores.
//
// The session register, oldest first: the IPC handler stores and deletes a user's session, the print intake
// finds the session of the user a job comes from, and the app notification lists the sessions to reach.
//
//     auto session = co_await sessioncache::find_session(sessioncache::SessionUserName{"jdoe"});
//     if (!session) ...   // no session, or the cache could not be asked
//
// Test builds (VORTA_TESTS) read the sessions of the JSON file named by VORTA_TEST_SESSIONS when the cache
// starts, so that system tests can print as a signed-in user before the service's IPC handler exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/actor.h"
#include "zepipc/model/records.h"

namespace morvik::actor::sessioncache {

inline constexpr std::string_view kLogTarget = "morvik::actor::sessioncache";

using zepipc::model::SessionInfo;

// The session whose session_user is the text, compared without regard to case.
struct SessionUserName {
    std::string name;
};
// The session of that number.
struct SessionId {
    std::uint32_t id = 0;
};
using SessionKey = std::variant<SessionUserName, SessionId>;

// "SessionUserName(\"jdoe\")", "SessionId(501)".
std::string debug_text(const SessionKey& key);

// Stores the session in place of every stored one of the same session_user (compared exactly), the same
// session_id, or the same provider_id and user_name; it goes last.
struct UpdateSession {
    SessionInfo session;
};

// Removes every session of that number.
struct DeleteSession {
    std::uint32_t session_id = 0;
};

// A copy of the oldest session the key matches.
struct FindSession {
    using Reply = std::optional<SessionInfo>;
    SessionKey key;
};

// The numbers of every stored session, oldest first.
struct ListSessionIds {
    using Reply = std::vector<std::uint32_t>;
};

class SessionCache {
public:
    void handle(UpdateSession message, runtime::Context<SessionCache>& ctx);
    void handle(DeleteSession message, runtime::Context<SessionCache>& ctx);
    std::optional<SessionInfo> handle(FindSession message, runtime::Context<SessionCache>& ctx);
    std::vector<std::uint32_t> handle(ListSessionIds message, runtime::Context<SessionCache>& ctx);

    void started(runtime::Context<SessionCache>& ctx);
    void stopped(runtime::Context<SessionCache>& ctx);

private:
    std::vector<SessionInfo> sessions_;
};

// Asks the registered session cache; a cache that cannot be asked counts as holding no such session.
boost::asio::awaitable<std::optional<SessionInfo>> find_session(SessionKey key);
// The numbers of the stored sessions; none when the cache cannot be asked.
boost::asio::awaitable<std::optional<std::vector<std::uint32_t>>> session_ids();

}  // namespace morvik::actor::sessioncache
