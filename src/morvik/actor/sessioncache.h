// The session cache: the sessions the users' apps registered over IPC, and the OpenID Connect sign-ins in
// progress between the service's authorize page and its callback. In memory only; a system service.
//
//     auto cache = runtime::from_registry<sessioncache::SessionCache>();
//     auto reply = cache->send(FindSession{SessionUserName{"ada"}});
//     auto found = co_await std::move(reply);   // Result<std::optional<SessionInfo>, MailboxError>
//
// Messages, each answered once handled:
//
//     UpdateSession{session}          stores it in place of the session of the same session_id (the same
//                                     local account); a session of another account stays, even with the
//                                     same session_user or the same provider and user_name
//     DeleteSession{session_id}       removes the sessions of that id
//     FindSession{key}                a copy of the oldest session that matches, or none: by
//                                     SessionUserName (same_user_name) or by SessionId
//
// A session is a local account's (its session_id is that account's user id; the IPC handler lets an app
// register only its own account's), so no account's update replaces or removes another's: one local user
// cannot push another's session out, whatever names it gives.
//     UpdateOidcState{state, session_id}
//                                     drops the expired states, then stores this one under the session id
//                                     (the oldest goes when kMaxOidcStates others wait)
//     TakeOidcState{state}            the state of that OAuth state text, once; none when unknown or
//                                     older than 3,600 s on the system's monotonic clock
//     ListSessionIds{}                the numbers of every stored session, oldest first
//
// find_session() and session_ids() ask the registered cache; one that cannot be asked holds nothing.
//
// Trace and debug lines never show an OAuth state value, a PKCE verifier, a client secret or a session's
// signature.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "oauth2/provider.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"
#include "runtime/clock.h"
#include "zepipc/model/records.h"

namespace morvik::actor::sessioncache {

inline constexpr std::string_view kLogTarget = "morvik::actor::sessioncache";
// A sign-in not finished within this time is never handed out.
inline constexpr std::chrono::seconds kOidcStateLifetime{3600};
// At most this many sign-ins wait for their callback: the sign-in page is open to every local process, so a
// new one beyond them pushes out the oldest rather than growing the cache without end.
inline constexpr std::size_t kMaxOidcStates = 256;

using zepipc::model::SessionInfo;

struct SessionUserName {
    std::string name;  // the local user's login name
};
struct SessionId {
    std::uint32_t id = 0;
};
using SessionKey = std::variant<SessionUserName, SessionId>;

// One service-initiated sign-in, from the authorize step to the callback.
struct OidcState {
    std::string state;  // the OAuth state value sent to the provider
    oauth2::Pkce pkce;
    std::uint32_t session_id = 0;
    std::string lang;
    oauth2::ProviderConfig config;
    runtime::TimePoint timestamp;  // when the sign-in began, on the system's clock
    bool registration = false;

    friend bool operator==(const OidcState&, const OidcState&) = default;
};

struct UpdateSession {
    SessionInfo session;
};
struct DeleteSession {
    std::uint32_t session_id = 0;
};
struct FindSession {
    using Reply = std::optional<SessionInfo>;
    SessionKey key;
};
struct ListSessionIds {
    using Reply = std::vector<std::uint32_t>;
};
struct UpdateOidcState {
    OidcState state;
    std::uint32_t session_id = 0;
};
struct TakeOidcState {
    using Reply = std::optional<OidcState>;
    std::string state;
};

// Whether two local login names are the same user's: equal in full Unicode lower case (root locale, so no
// language's special rules); a text that is not UTF-8 only matches itself. The rule of FindSession by name,
// and of every check that a session names its peer's account.
bool same_user_name(std::string_view a, std::string_view b);

// SessionUserName("ada"), SessionId(7)
std::string debug_text(const SessionKey& key);
// OidcState { state: ****, pkce: Pkce { code_verifier: ****, ... }, ..., registration: false }
std::string debug_text(const OidcState& state);

class SessionCache {
public:
    void started(runtime::Context<SessionCache>& ctx);
    void stopped(runtime::Context<SessionCache>& ctx);
    // After a fault the new instance keeps the sessions and sign-ins: the apps register them once.
    void restarted(SessionCache& failed, runtime::Context<SessionCache>& ctx);

    void handle(UpdateSession msg, runtime::Context<SessionCache>& ctx);
    void handle(DeleteSession msg, runtime::Context<SessionCache>& ctx);
    FindSession::Reply handle(FindSession msg, runtime::Context<SessionCache>& ctx);
    ListSessionIds::Reply handle(ListSessionIds msg, runtime::Context<SessionCache>& ctx);
    void handle(UpdateOidcState msg, runtime::Context<SessionCache>& ctx);
    TakeOidcState::Reply handle(TakeOidcState msg, runtime::Context<SessionCache>& ctx);

private:
    std::vector<SessionInfo> sessions_;                    // oldest first
    std::unordered_map<std::uint32_t, OidcState> states_;  // by session id
};

boost::asio::awaitable<std::optional<SessionInfo>> find_session(SessionKey key);
boost::asio::awaitable<std::optional<std::vector<std::uint32_t>>> session_ids();

}  // namespace morvik::actor::sessioncache

VORTA_EXTERN_SERVICE(morvik::actor::sessioncache::SessionCache);
