/*
 * Drives a real SessionCache actor through its mailbox and checks the replies and the captured log
 * lines. Session behaviour is written as lists of steps that play() sends one after another,
 * awaiting each reply before the next. Sign-in behaviour is written as coroutine bodies that use
 * put() and take() and move a manual clock shared with the system. Each run starts its own system
 * and cache, so no state passes from one scenario to the next.
 */
#include "morvik/actor/sessioncache.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::sessioncache {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using namespace std::chrono_literals;

// The cloud user name defaults to the same text for every caller, so two sessions built with the
// same provider and different ids stand for two local accounts of one cloud user.
SessionInfo session(std::string user, std::uint32_t id, std::optional<std::int32_t> provider = std::nullopt,
                    std::string name = "ada@harbour.example") {
    SessionInfo s;
    s.session_user = std::move(user);
    s.user_name = std::move(name);
    s.provider_id = provider;
    s.session_id = id;
    s.storage_type = 1;
    s.gateway = "gateway.harbour.example";
    s.account_domain = "harbour.example";
    s.signature = zepipc::Bytes(64, 0x5a);
    return s;
}

// One step of a session scenario: an update, a deletion, or a look-up with what it must find (the
// session id found, or none).
struct Step {
    // The kind decides which other members count: Update uses session, Delete uses id, Find uses
    // key and finds. The rest keep their defaults.
    enum class Kind { Update, Delete, Find } kind;
    SessionInfo session{};
    std::uint32_t id = 0;
    SessionKey key{SessionId{}};
    std::optional<std::uint32_t> finds{};
};
// These three helpers fill Step by position, so the order of its members matters to them.
Step update(SessionInfo s) {
    return {Step::Kind::Update, std::move(s)};
}
Step remove(std::uint32_t id) {
    return {Step::Kind::Delete, {}, id};
}
// An empty finds means that the look-up must come back with nothing, not that the result is
// ignored.
Step find(SessionKey key, std::optional<std::uint32_t> finds) {
    return {Step::Kind::Find, {}, 0, std::move(key), finds};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Takes the address and the steps by value, so the coroutine frame owns them across its
// suspensions, whatever the caller does with its own copies.
asio::awaitable<void> play(runtime::Addr<SessionCache> cache, std::vector<Step> steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // A mutable reference, because an update moves its session out of the step; each step is
        // played once.
        Step& step = steps[i];
        switch (step.kind) {
            case Step::Kind::Update: {
                auto reply = cache.send(UpdateSession{std::move(step.session)});
                // What is checked is that the cache answered. Awaiting the reply here also means
                // the update has been handled before the next step is sent.
                EXPECT_TRUE(co_await std::move(reply));
                break;
            }
            case Step::Kind::Delete: {
                auto reply = cache.send(DeleteSession{step.id});
                EXPECT_TRUE(co_await std::move(reply));
                break;
            }
            case Step::Kind::Find: {
                auto reply = cache.send(FindSession{step.key});
                auto found = co_await std::move(reply);
                // Two layers: the outer result says whether the cache answered, the optional
                // inside it whether a session matched. Without an answer there is nothing to
                // dereference below.
                CO_ASSERT_TRUE(found);
                // Compares presence first, so both an unexpected hit and a miss fail. The ids are
                // compared only when both sides have one.
                EXPECT_EQ(found->has_value(), step.finds.has_value());
                if (*found && step.finds) {
                    EXPECT_EQ((*found)->session_id, *step.finds);
                }
                break;
            }
        }
    }
}

TEST(SessionCache, KeepsOneSessionPerAccountAndFindsItByNameInAnyCaseOrById) {
    // Each scenario starts from an empty cache. In the one where the same id replaces whoever held
    // it, "ada" and then "bob" are stored under id 1: the second update erases the first, so "ada"
    // finds nothing and "bob" finds 1. Where "Ada" is 1 and "ada" is 2, both stay, and "ADA" finds
    // 1 because it was stored first.
    const std::vector<Scenario> scenarios = {
        {"an empty register", {find(SessionUserName{"ada"}, std::nullopt), find(SessionId{1}, std::nullopt)}},
        {"by name in another case, and by id",
         {update(session("Ada", 1)), find(SessionUserName{"ADA"}, 1), find(SessionId{1}, 1),
          find(SessionId{2}, std::nullopt), find(SessionUserName{"bob"}, std::nullopt)}},
        {"full Unicode lower case",
         {update(session("ÄDA", 1)), update(session("ΟΔΟΣ", 2)), find(SessionUserName{"äda"}, 1),
          find(SessionUserName{"οδος"}, 2)}},
        {"text that is not UTF-8 only finds itself",
         {update(session("a\xff", 1)), find(SessionUserName{"a\xfe"}, std::nullopt),
          find(SessionUserName{"a\xff"}, 1)}},
        {"an update differing in case alone replaces nothing, and the older is found",
         {update(session("Ada", 1)), update(session("ada", 2)), find(SessionUserName{"ADA"}, 1),
          find(SessionId{2}, 2)}},
        {"the same login name under another id is another account's: both stay, the older found by name",
         {update(session("ada", 1)), update(session("ada", 2)), find(SessionId{1}, 1), find(SessionId{2}, 2),
          find(SessionUserName{"ada"}, 1)}},
        {"the same id replaces whoever held it",
         {update(session("ada", 1)), update(session("bob", 1)), find(SessionUserName{"ada"}, std::nullopt),
          find(SessionUserName{"bob"}, 1)}},
        {"two accounts of the same cloud user and provider both stay, each found by its own name",
         {update(session("root", 0, 3)), update(session("nobody", 65534, 3)), find(SessionUserName{"root"}, 0),
          find(SessionUserName{"nobody"}, 65534), find(SessionId{0}, 0), find(SessionId{65534}, 65534)}},
        {"a deletion of one account leaves another's of the same cloud user",
         {update(session("ada", 1, 3)), update(session("ada-laptop", 2, 3)), remove(2), find(SessionId{1}, 1),
          find(SessionUserName{"ada-laptop"}, std::nullopt)}},
        {"without a provider the same user name is two sessions",
         {update(session("ada", 1)), update(session("ada-laptop", 2)), find(SessionId{1}, 1), find(SessionId{2}, 2)}},
        {"other providers are other users",
         {update(session("ada", 1, 3)), update(session("ada-laptop", 2, 4)), find(SessionId{1}, 1)}},
        {"a deletion removes the id, an unknown id nothing",
         {update(session("ada", 1)), update(session("bob", 2)), remove(99), find(SessionId{1}, 1), remove(1),
          find(SessionId{1}, std::nullopt), find(SessionUserName{"bob"}, 2)}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Static, so the lambda below can name it without a capture. It is assigned on a separate
        // line because a static's initialiser would run for the first scenario only.
        static std::vector<Step> steps;
        steps = scenario.steps;
        // play() gets a copy of the steps, so the moves it makes leave the static list as it was.
        const int code = runtime::testing::run_system([](runtime::System& system) {
            return play(system.new_arbiter("sessioncache").start(SessionCache{}), steps);
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(SessionCache, LogsItsChangesAndLookUpsWithoutTheSignature) {
    // Set up before the system runs, so that the line logged when the service starts is captured
    // too.
    LogCapture log;
    const int code = runtime::testing::run_system([](runtime::System& system) {
        std::vector<Step> steps = {update(session("ada", 7, 3)), remove(99), find(SessionUserName{"ada"}, 7),
                                   find(SessionId{7}, 7)};
        return play(system.new_arbiter("sessioncache").start(SessionCache{}), std::move(steps));
    });
    EXPECT_EQ(code, 0);
    // The whole list is compared, in order, so an extra line or an extra field would fail.
    // Deleting 99 is logged although no session has that id, and the session text ends at
    // account_domain, with no signature after it.
    EXPECT_EQ(
        log.lines_of(kLogTarget),
        (std::vector<std::string>{
            "debug|Started session cache service",
            "debug|Updated session info: SessionInfo { session_user: \"ada\", user_name: \"ada@harbour.example\", "
            "provider_id: 3, session_id: 7, storage_type: 1, gateway: \"gateway.harbour.example\", "
            "account_domain: \"harbour.example\" }",
            "debug|Deleted session 99",
            "debug|Find session by: SessionUserName(\"ada\")",
            "debug|Find session by: SessionId(7)",
            "debug|Stopped session cache service",
        }));
}

// Equal arguments give equal states, which lets a test rebuild the expected value instead of
// keeping a copy. The verifier carries the session number, so session 7 has "verifier-7" to search
// the log for.
OidcState sign_in(std::string state, std::uint32_t session, runtime::TimePoint at) {
    return OidcState{.state = std::move(state),
                     .pkce = {.code_verifier = "verifier-" + std::to_string(session), .code_challenge = "challenge"},
                     .session_id = session,
                     .lang = "de-DE",
                     .config = {.discover_url = "https://login.example/.well-known/openid-configuration",
                                .client_id = "vorta",
                                .client_secret = "client-secret",
                                .prompt = oauth2::Prompt::Login},
                     .timestamp = at,
                     .registration = false};
}

// Folds a missing answer into an empty optional after recording a failure, so a test that expects
// nothing still fails when the cache did not answer.
asio::awaitable<std::optional<OidcState>> take(runtime::Addr<SessionCache> cache, std::string state) {
    auto reply = cache.send(TakeOidcState{std::move(state)});
    auto taken = co_await std::move(reply);
    EXPECT_TRUE(taken);
    co_return taken ? *taken : std::nullopt;
}

asio::awaitable<void> put(runtime::Addr<SessionCache> cache, OidcState state) {
    // Read before the state is moved into the message: braces initialise from left to right, so
    // reading it there would come after the move.
    const auto id = state.session_id;
    auto reply = cache.send(UpdateOidcState{std::move(state), id});
    EXPECT_TRUE(co_await std::move(reply));
}

// Runs body against a session cache on a system whose clock the body moves on.
using SignInBody = asio::awaitable<void> (*)(runtime::Addr<SessionCache>, std::shared_ptr<runtime::ManualClock>);
// The same clock goes to the system and to the body, so advancing it in the body changes the time
// the cache reads. The body is a plain function pointer, so only a lambda without captures fits; a
// test passes other data in through a static.
int run_sign_ins(SignInBody body) {
    auto clock = std::make_shared<runtime::ManualClock>();
    return runtime::testing::run_system(
        [clock, body](runtime::System& system) {
            return body(system.new_arbiter("sessioncache").start(SessionCache{}), clock);
        },
        clock);
}

TEST(SessionCache, SignInStatesAreTakenOnceAndExpireAfterAnHour) {
    struct Case {
        const char* name;
        runtime::Duration age;
        bool handed_out;
    };
    // The cases lie on both sides of the limit. At 3,600 s the age equals the lifetime and the
    // state is still handed out; one second later it is not.
    static const std::vector<Case> cases = {
        {"fresh", 0s, true},
        {"3599 s", 3599s, true},
        {"3600 s", 3600s, true},
        {"3601 s", 3601s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The way the running case reaches the body, which cannot capture. It is set again on each
        // pass, before the system starts.
        static const Case* current;
        current = &c;
        const int code = run_sign_ins([](runtime::Addr<SessionCache> cache,
                                         std::shared_ptr<runtime::ManualClock> clock) -> asio::awaitable<void> {
            // Kept from before the clock moves, because the state handed out must still carry its
            // original timestamp.
            const auto began = clock->now();
            co_await put(cache, sign_in("state-1", 1, began));
            clock->advance(current->age);
            auto taken = co_await take(cache, "state-1");
            EXPECT_EQ(taken.has_value(), current->handed_out);
            if (taken) {
                // The defaulted comparison covers every member, so this shows that the state comes
                // back whole, secrets included, although the log masks them.
                EXPECT_EQ(*taken, sign_in("state-1", 1, began));
            }
            // Holds in all four cases, because the first take erases the entry before it looks at
            // the age.
            EXPECT_FALSE(co_await take(cache, "state-1")) << "taken once, or removed when found expired";
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(SessionCache, ANewerSignInOfASessionReplacesTheOlderAndAnyPutDropsExpiredStates) {
    LogCapture log;
    const int code = run_sign_ins(
        [](runtime::Addr<SessionCache> cache, std::shared_ptr<runtime::ManualClock> clock) -> asio::awaitable<void> {
            // Both go in under session 1 at the same clock reading, so it is the shared key and
            // not the age that removes "first".
            co_await put(cache, sign_in("first", 1, clock->now()));
            co_await put(cache, sign_in("second", 1, clock->now()));
            EXPECT_FALSE(co_await take(cache, "first"));
            EXPECT_TRUE(co_await take(cache, "second"));

            co_await put(cache, sign_in("old", 2, clock->now()));
            // One second past the lifetime, so the next put finds session 2 expired and drops it,
            // although that put is for session 3.
            clock->advance(3601s);
            co_await put(cache, sign_in("new", 3, clock->now()));
            // A take logs the register before it searches, so a value that matches nothing is
            // enough to show what is left.
            EXPECT_FALSE(co_await take(cache, "STATE-WITH-NO-MATCH"));
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    ASSERT_FALSE(lines.empty());
    // The last take shows the register after the put of session 3: the expired state of session 2 is gone.
    const auto last_take = std::find_if(
        lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("trace|Take OIDC state: ", 0) == 0; });
    // Stops the test here when no such line exists, as the checks below dereference the iterator.
    ASSERT_NE(last_take, lines.rend());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It also shows that the first entry printed is session 3.
    EXPECT_EQ(last_take->rfind("trace|Take OIDC state: ****, cache: {3: OidcState { state: ****, ", 0), 0u)
        << *last_take;
    // Looks through the whole line, since the prefix alone would not show a second entry further
    // on.
    EXPECT_EQ(last_take->find("session_id: 2"), std::string::npos);
}

TEST(SessionCache, TraceLinesShowNoStateValueVerifierOrClientSecret) {
    LogCapture log;
    const int code = run_sign_ins(
        [](runtime::Addr<SessionCache> cache, std::shared_ptr<runtime::ManualClock> clock) -> asio::awaitable<void> {
            co_await put(cache, sign_in("state-value-of-ada", 7, clock->now()));
            EXPECT_TRUE(co_await take(cache, "state-value-of-ada"));
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    // One put and one take give two trace lines. The count keeps the search below from passing
    // merely because nothing was logged.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("trace|", 0) == 0; }),
              2);
    for (const auto& line : lines) {
        // These are the values that sign_in() built for session 7, so each would be found if it
        // were printed unmasked.
        for (const char* secret : {"state-value-of-ada", "verifier-7", "client-secret"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // Pins the full text of the put: the code challenge is shown, while the verifier and the
    // client secret appear as asterisks. The timestamp reads 0ms because the clock is not advanced
    // in this test.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "trace|Update OIDC state: OidcState { state: ****, pkce: Pkce { code_verifier: ****, "
                        "code_challenge: \"challenge\" }, session_id: 7, lang: \"de-DE\", config: ProviderConfig { "
                        "discover_url: \"https://login.example/.well-known/openid-configuration\", client_id: "
                        "\"vorta\", client_secret: Some(****), prompt: Some(Login) }, timestamp: Instant(0ms), "
                        "registration: false }"),
              lines.end());
}

}  // namespace
}  // namespace morvik::actor::sessioncache
