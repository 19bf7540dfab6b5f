// Offline sign-in through the remoting proxy: a user answered only for the secret filed at the online sign-in, and
// the service's own look-up of a user by name answered as filed.
#include "morvik/actor/remotingproxy.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/entities.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remote_message.h"
#include "domain/model/work.h"
#include "morvik/actor/channel_uplink.h"
#include "morvik/actor/offline_answers.h"
#include "morvik/actor/offline_signin.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy_test_support.h"
#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/test_support.h"
#include "morvik/offlinecache/verifier.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remotingproxy {
namespace {

using namespace testing;

// The sign-in rules, through an authentication work item as the authentication query sends it: the name of the
// user answered, or none.
struct SignIn {
    // Labels the row in failure messages through SCOPED_TRACE; it is not the user's name.
    std::string name;
    domain::LoginCredentials credentials;
    // The user name the reply must carry; nullopt means that the reply must come back without a
    // user.
    std::optional<std::string> answers;
};

// Wraps the credentials as the intent of an authentication work item. The account is 42, the one
// the test passes to remember, so that the proxy looks under the same "42/..." keys that were
// filed.
RemoteMessage auth_work(const domain::LoginCredentials& credentials) {
    domain::AuthUserIntent intent{domain::AccountId(42), credentials, std::nullopt, std::nullopt};
    return RemoteMessage(
        domain::WorkItemToService{domain::ServiceId(-30), domain::WorkItem::authentication(domain::Intent(intent))});
}

// Sets the provider id to a known value, 3, so that the test can tell that the answer's provider
// comes from the filed user.
domain::User user_named(std::string name) {
    auto user = samples::sample_user(std::move(name));
    user.provider_id = domain::ProviderId(3);
    return user;
}

// Runs in three steps: file users as online sign-ins would, look at what reached the cache, then
// send each row of a table through the proxy. The log is examined after the system has ended.
TEST(OfflineSignIn, AnswersAUserOnlyForTheSecretFiledAtTheOnlineSignInAndALookUpByNameAsFiled) {
    LogCapture log;
    Env env;
    const int code = run(
        env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            using C = domain::LoginCredentials;
            // Online sign-ins: a password and a card with its PIN keep a verifier; the others file the user alone.
            const std::vector<std::pair<C, std::string>> online{{C(C::Password{"ada", "s3cret"}), "ada"},
                                                                {C(C::CardId{"9876", "CARD-2"}), "cyd"},
                                                                {C(C::CardId{std::nullopt, "CARD-1"}), "bob"},
                                                                {C(C::ShortId{"4711"}), "dee"},
                                                                {C(C::IDToken{"eyJ.token"}), "eve"}};
            // Each remember is awaited before the next step, so its objects have been handed to
            // the cache before the finds and sign-ins below ask for them.
            for (const auto& [credentials, name] : online) {
                auto remembering = offline_signin::remember(domain::AccountId(42), credentials, user_named(name));
                co_await std::move(remembering);
            }
            // A user filed without a verifier (by an earlier version, or by a secretless sign-in).
            co_await file(cache, "42/fay", CacheObject(user_named("fay")));

            // The user and the verifier share the key "42/ada" and are told apart by their entry
            // type, so this find must name SignInVerifier to get the check and not the user.
            auto verifier = co_await find(cache, EntryType::SignInVerifier, "42/ada");
            CO_ASSERT_TRUE(verifier && std::holds_alternative<morvik::offlinecache::SignInVerifier>(*verifier));
            // The verifier is salted, so it cannot be compared with an expected value; the test
            // asks whether the password matches it.
            EXPECT_TRUE(
                morvik::offlinecache::matches("s3cret", std::get<morvik::offlinecache::SignInVerifier>(*verifier)));
            // "42/eyJ.token" is the key the token would have had if it had been filed like the
            // other credentials.
            EXPECT_EQ(co_await find(cache, EntryType::User, "42/eyJ.token"), std::nullopt) << "no token is a key";

            const std::optional<std::string> none;
            // The two cards cover both sides of the PIN rule. CARD-1 was filed without a PIN and
            // has no verifier: alone it answers bob, with PIN 1234 it answers nobody. CARD-2 was
            // filed with 9876: that PIN answers cyd, while 0000 or no PIN answers nobody. The
            // password rows differ in the same way: "S3cret" fails against ada's verifier by one
            // letter's case, and fay fails with whatever password because none is on file to check
            // it.
            const std::vector<SignIn> sign_ins{
                {"right password", C(C::Password{"ada", "s3cret"}), "ada"},
                {"wrong password", C(C::Password{"ada", "S3cret"}), none},
                {"empty password", C(C::Password{"ada", ""}), none},
                // The user and the password's verifier share the key "42/ada": a look-up by the name, as document
                // input makes for the job of a signed-in user, is no sign-in and asks for no secret.
                {"the name alone where a password is on file", C(C::UserName{"ada"}), "ada"},
                {"password without a verifier", C(C::Password{"fay", "anything"}), none},
                {"the name alone without a verifier", C(C::UserName{"fay"}), "fay"},
                {"a name never filed", C(C::UserName{"gus"}), none},
                {"card alone", C(C::CardId{std::nullopt, "CARD-1"}), "bob"},
                {"card with a PIN never filed", C(C::CardId{"1234", "CARD-1"}), none},
                {"card with the right PIN", C(C::CardId{"9876", "CARD-2"}), "cyd"},
                {"card with a wrong PIN", C(C::CardId{"0000", "CARD-2"}), none},
                {"card without the PIN on file", C(C::CardId{std::nullopt, "CARD-2"}), none},
                {"short id", C(C::ShortId{"4711"}), "dee"},
                {"ID token", C(C::IDToken{"eyJ.token"}), none},
                {"never signed in", C(C::Password{"gus", "pw"}), none},
            };
            for (const SignIn& s : sign_ins) {
                SCOPED_TRACE(s.name);
                auto reply = co_await ask(proxy, auth_work(s.credentials));
                EXPECT_TRUE(reply);
                // A failed row is left with continue so that the remaining rows still run.
                // GoogleTest's ASSERT macros are no choice here, since their plain return does not
                // compile in a coroutine.
                if (!reply) continue;
                const auto* done = std::get_if<domain::WorkerDoneWork>(&reply->message);
                EXPECT_NE(done, nullptr);
                if (done == nullptr) continue;
                // Checked for refused sign-ins too: finding no user is still finished work with an
                // Authentication item, not a failed request.
                EXPECT_EQ(done->delivery_info, (domain::DeliveryInfo{std::nullopt, std::nullopt, true}));
                EXPECT_EQ(done->done_item.kind(), domain::DoneItem::Kind::Authentication);
                const auto* result = done->done_item.result();
                // Each step yields null when the one before it was null or held another
                // alternative, so the single check of auth below covers the whole chain.
                const auto* intent_result = result ? std::get_if<domain::IntentResult>(result) : nullptr;
                const auto* auth = intent_result ? std::get_if<domain::AuthUserIntentResult>(intent_result) : nullptr;
                EXPECT_NE(auth, nullptr);
                if (auth == nullptr) continue;
                EXPECT_EQ(auth->account_id, domain::AccountId(42));
                // Compares presence first, so a row that expects nobody fails here if a user is
                // answered. In that case value_or below compares the name with "" instead of
                // reading an empty optional.
                EXPECT_EQ(auth->result.has_value(), s.answers.has_value());
                if (auth->result) {
                    EXPECT_EQ(auth->result->user.user_name, s.answers.value_or(""));
                    // The provider id appears twice in the answer, beside the user and inside it,
                    // and both must be the filed 3.
                    EXPECT_EQ(auth->result->provider_id, domain::ProviderId(3));
                    EXPECT_EQ(auth->result->user.provider_id, domain::ProviderId(3));
                }
            }
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    // A user name is written in the key as it is, while an ID token's part of the key is masked;
    // the two searches pin both forms.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Looking up for user 42/ada in offline cache"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Looking up for user 42/*** in offline cache"), lines.end());
    // Goes through the captured lines without the target filter used above, so a token logged
    // under another target is caught as well.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("eyJ.token"), std::string::npos) << "the token is never logged: " << line;
}

}  // namespace
}  // namespace morvik::actor::remotingproxy
