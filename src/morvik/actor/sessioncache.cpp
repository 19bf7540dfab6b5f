/*
 * Keeps two in-memory registers inside one actor: a vector of sessions in the order they were
 * stored, and a map of pending sign-ins keyed by session id. A sign-in enters through
 * UpdateOidcState and leaves when it is taken, replaced under the same id, expired or pushed out
 * by the cap. The coroutines at the end find the actor in the registry, send it a message and turn
 * a failure to reach it into an empty optional.
 */
#include "morvik/actor/sessioncache.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "runtime/system.h"
#include "commons/utf8.h"
#include "wire/debug_text.h"

namespace morvik::actor::sessioncache {
namespace {

// The full Unicode lower case of the text (root locale, so no language's special rules); none for text that
// is not UTF-8, which then only matches itself.
std::optional<std::string> unicode_lower(std::string_view text) {
    // Checked first because fromUTF8 puts U+FFFD in place of bad bytes, which would make "a\xff"
    // and "a\xfe" lower to the same text.
    if (!commons::utf8::is_valid(text)) return std::nullopt;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Lowers the string as a whole, so ICU can use context: a capital sigma at the end of a word
    // becomes ς, elsewhere σ.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A key that holds no name must hold an id. With a third alternative in SessionKey, std::get would
// throw here.
bool matches(const SessionInfo& session, const SessionKey& key) {
    if (const auto* name = std::get_if<SessionUserName>(&key)) return same_user_name(session.session_user, name->name);
    return session.session_id == std::get<SessionId>(key).id;
}

// What a new session replaces: the session of its own account (the same id). Another account's stays, even
// under the same login name or cloud user: an app can register its own account's session only, and must not
// push another account's out by naming that account's user or cloud identity.
bool replaced_by(const SessionInfo& stored, const SessionInfo& incoming) {
    return stored.session_id == incoming.session_id;
}

// The comparison is strict: a sign-in begun at 0 s is still good at exactly 3,600 s and expired at
// any later reading.
bool expired(const OidcState& state, runtime::TimePoint now) {
    return state.timestamp + kOidcStateLifetime < now;
}

// The fields are listed by hand, so a new member of OidcState shows up in the log only once it is
// added here, masked if it is secret.
void write_state(wire::debug::Formatter& f, const OidcState& state) {
    auto s = f.debug_struct("OidcState");
    s.field("state").mask();
    oauth2::debug_text(s.field("pkce"), state.pkce);
    s.field("session_id").integer(state.session_id);
    s.field("lang").str(state.lang);
    oauth2::debug_text(s.field("config"), state.config);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.timestamp.time_since_epoch());
    s.field("timestamp").raw(fmt::format("Instant({}ms)", ms.count()));
    s.field("registration").boolean(state.registration);
    s.finish();
}

template <class Write>
std::string text_of(Write write) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    write(f);
    return out;
}

// Entries come out in the map's own order, which is unspecified, so two registers with equal
// content may print differently.
std::string register_text(const std::unordered_map<std::uint32_t, OidcState>& states) {
    return text_of([&](wire::debug::Formatter& f) {
        auto m = f.debug_map();
        for (const auto& [id, state] : states) {
            m.key().integer(id);
            write_state(m.value(), state);
        }
        m.finish();
    });
}

}  // namespace

// When either text is not UTF-8, both are compared byte for byte, so a valid name never equals an
// invalid one.
bool same_user_name(std::string_view a, std::string_view b) {
    const auto lower_a = unicode_lower(a);
    const auto lower_b = unicode_lower(b);
    return lower_a && lower_b ? *lower_a == *lower_b : a == b;
}

std::string debug_text(const SessionKey& key) {
    return text_of([&](wire::debug::Formatter& f) {
        if (const auto* name = std::get_if<SessionUserName>(&key)) {
            auto t = f.debug_tuple("SessionUserName");
            t.entry().str(name->name);
            t.finish();
        } else {
            auto t = f.debug_tuple("SessionId");
            t.entry().integer(std::get<SessionId>(key).id);
            t.finish();
        }
    });
}

std::string debug_text(const OidcState& state) {
    return text_of([&](wire::debug::Formatter& f) { write_state(f, state); });
}

void SessionCache::started(runtime::Context<SessionCache>&) {
    LOG_DEBUG("Started session cache service");
}

void SessionCache::stopped(runtime::Context<SessionCache>&) {
    LOG_DEBUG("Stopped session cache service");
}

void SessionCache::restarted(SessionCache& failed, runtime::Context<SessionCache>&) {
    sessions_ = std::move(failed.sessions_);
    states_ = std::move(failed.states_);
}

// Erasing and then appending makes an updated session the youngest. With ids 1 and 2 under one
// name, updating 1 again makes a look-up by that name find 2.
void SessionCache::handle(UpdateSession msg, runtime::Context<SessionCache>&) {
    std::erase_if(sessions_, [&](const SessionInfo& stored) { return replaced_by(stored, msg.session); });
    // Must come before the push_back, which moves the session out of the message.
    LOG_DEBUG("Updated session info: {}", msg.session);
    sessions_.push_back(std::move(msg.session));
}

// The line is logged whether or not a session has that id; an unknown id changes nothing.
void SessionCache::handle(DeleteSession msg, runtime::Context<SessionCache>&) {
    LOG_DEBUG("Deleted session {}", msg.session_id);
    std::erase_if(sessions_, [&](const SessionInfo& stored) { return stored.session_id == msg.session_id; });
}

FindSession::Reply SessionCache::handle(FindSession msg, runtime::Context<SessionCache>&) {
    LOG_DEBUG("Find session by: {}", debug_text(msg.key));
    // The vector is in storing order, so the first match is the oldest.
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const SessionInfo& session) { return matches(session, msg.key); });
    if (found == sessions_.end()) return std::nullopt;
    return *found;
}

ListSessionIds::Reply SessionCache::handle(ListSessionIds, runtime::Context<SessionCache>&) {
    std::vector<std::uint32_t> ids;
    for (const auto& session : sessions_)
        ids.push_back(session.session_id);
    return ids;
}

void SessionCache::handle(UpdateOidcState msg, runtime::Context<SessionCache>& ctx) {
    const auto now = ctx.clock()->now();
    // Runs before the size check, so expired sign-ins neither count towards the cap nor cost a
    // live one its place.
    std::erase_if(states_, [&](const auto& entry) { return expired(entry.second, now); });
    LOG_TRACE("Update OIDC state: {}", debug_text(msg.state));
    // A put under an id already present overwrites its entry and needs no room. Otherwise, with
    // 256 waiting, the one with the earliest timestamp goes, leaving 255 before the insert.
    if (states_.size() >= kMaxOidcStates && !states_.contains(msg.session_id)) {
        states_.erase(std::min_element(states_.begin(), states_.end(), [](const auto& a, const auto& b) {
            return a.second.timestamp < b.second.timestamp;
        }));
    }
    // The key is the message's session_id, not the one inside the state. It comes last because the
    // log line above still reads the state.
    states_.insert_or_assign(msg.session_id, std::move(msg.state));
}

TakeOidcState::Reply SessionCache::handle(TakeOidcState msg, runtime::Context<SessionCache>& ctx) {
    // The state value is what proves the callback belongs to this sign-in: it never reaches a log.
    LOG_TRACE("Take OIDC state: ****, cache: {}", register_text(states_));
    // The map is keyed by session id, so finding a state value means scanning the entries.
    const auto found = std::find_if(states_.begin(), states_.end(),
                                    [&](const auto& entry) { return entry.second.state == msg.state; });
    if (found == states_.end()) return std::nullopt;
    // Moved out before the erase destroys the entry. The erase comes before the expiry check, so
    // an expired sign-in is used up by this attempt as well.
    OidcState state = std::move(found->second);
    states_.erase(found);
    if (expired(state, ctx.clock()->now())) return std::nullopt;
    return state;
}

// An empty result can mean no registered cache, no answer from it or no matching session; the
// caller cannot tell which.
boost::asio::awaitable<std::optional<SessionInfo>> find_session(SessionKey key) {
    auto cache = runtime::from_registry<SessionCache>();
    if (!cache) co_return std::nullopt;
    FindSession message{std::move(key)};
    auto asking = cache->send(std::move(message));
    auto found = co_await std::move(asking);
    if (!found) co_return std::nullopt;
    co_return std::move(*found);
}

// Unlike find_session, this keeps the cases apart: none means the cache could not be asked, an
// empty vector means it holds no session.
boost::asio::awaitable<std::optional<std::vector<std::uint32_t>>> session_ids() {
    auto cache = runtime::from_registry<SessionCache>();
    if (!cache) co_return std::nullopt;
    auto asking = cache->send(ListSessionIds{});
    auto ids = co_await std::move(asking);
    if (!ids) co_return std::nullopt;
    co_return std::move(*ids);
}

}  // namespace morvik::actor::sessioncache

VORTA_DEFINE_SERVICE(morvik::actor::sessioncache::SessionCache);
