// The queries' offline fall-back through the real actors: what the online queries filed in a real offline
// cache is what the real remoting proxy answers from once the remoting actor has no connection, and what
// it cannot answer comes back as the channel's offline error.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/messageutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/test_support.h"

namespace morvik::midlevel {
namespace {

namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace ft = domain::finder_response;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;
using Creds = domain::LoginCredentials;

// Builds the account's configuration as JSON text in which only storageEncryption varies. The
// first piece is wrapped in std::string because two raw literals cannot be joined with a plus
// sign.
std::string config(bool storage_encryption) {
    return std::string(R"({"applicationName":"Vizid","locale":"de-DE","defaultPaperSize":"A4","strictDomain":true,)") +
           R"("pkixConfig":{"certificatePolicy":2,"trustAllClients":false,"enableOcsp":false,"ocspUrl":""},)" +
           R"("encryptionConfig":{"storageEncryption":)" + (storage_encryption ? "true" : "false") +
           R"(,"keyRetentionPeriod":30,"keyRotationPeriod":7}})";
}

// Makes an account whose encryption setting sits only inside the JSON configuration. The node
// defaults to 0; the container account passes 77, which is what later lets a look-up by node lead
// to the real account.
domain::Account account(std::int32_t id, domain::AccountType type, bool encrypted, std::int64_t node = 0) {
    domain::Account a;
    a.id = domain::AccountId(id);
    a.name = "account " + std::to_string(id);
    a.account_type = type;
    a.configuration = config(encrypted);
    a.node_id = domain::NodeId(node);
    a.domain_names = {"acme.example"};
    return a;
}

// Plays the reply of a service that accepted a sign-in: an authentication done item with user 7
// under the given name, for account 5 and provider 1. Both ids match the account and the provider
// scripted in the test.
domain::WorkerDoneWork signed_in(const std::string& name) {
    domain::User user;
    user.id = domain::UserId(7);
    user.user_name = name;
    domain::AuthUserIntentResult result{domain::AccountId(5), domain::AuthResult{domain::ProviderId(1), user}};
    return domain::WorkerDoneWork{domain::DoneItem::authentication(domain::DoneResult(domain::IntentResult(result))), {}};
}

// Flattens the three possible outcomes into one text: a failed query, a query that found nobody,
// and a found user. This lets the test tell a refusal ("none") from an error.
std::string outcome_of(const MidLevelResult<std::optional<domain::User>>& user) {
    if (!user) return "error: " + user.error().text();
    return *user ? "user " + (*user)->user_name : "none";
}

// Runs two actor systems one after the other that share only the cache directory. The first
// answers from a script and fills the cache as a side effect of ordinary queries; the second has
// no script and no connection, so what it answers with must come from the files. Its outcomes are
// gathered as text and compared in one go at the end.
TEST(OfflineFallBack, WhatTheOnlineQueriesFiledIsWhatTheProxyAnswersOffline) {
    static commons::testing::TempDir data("midlevel-offline");
    // Both phases copy from this one value, so the offline sign-in offers exactly the secret that
    // was accepted online.
    const Creds password = Creds::Password{"anna@acme.example", "right secret"};

    // Online: a container account resolved to its real one, and a password sign-in a server service accepted.
    auto online = std::make_shared<ProxyScript>();
    // The container itself says it is not encrypted, while the real account 9 below says it is. A
    // result of Encrypted can therefore only come from following the container to its real
    // account.
    online->answer_midlevel<mr::FindAccountById>(
        rs::Accounts{{account(5, domain::AccountType::Container, false, 77)}});
    // The finder query is answered with account 9 whatever it asks for, which makes 9 the real
    // account behind container 5.
    online->answer_message<domain::ObjectTreeFinderRequest>([](const domain::RemoteDelivery& asked) -> Answer {
        domain::ObjectTreeFinderResponse real = ft::Accounts{{account(9, domain::AccountType::Customer, true)}};
        return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(real)));
    });
    // An active provider with one service gives the sign-in a service to send its work item to;
    // the script below answers that item.
    domain::AuthProvider local;
    local.id = domain::ProviderId(1);
    local.active = true;
    local.services.push_back(domain::Service{});
    local.services.back().id = domain::ServiceId(10);
    online->answer_midlevel<mr::GetAuthProviders>(rs::AuthProviders{{local}});
    // Every work item is accepted as anna's, without a look at the credentials, so the online
    // phase proves nothing about checking secrets. That is tested offline.
    online->answer_message<domain::WorkItemToService>([](const domain::RemoteDelivery& asked) -> Answer {
        return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(signed_in("anna"))));
    });
    ASSERT_EQ(testing::run_with_proxy(online, [&](auto) -> asio::awaitable<void> {
                  auto& system = runtime::System::current();
                  // The cache has to be registered before the first query, because the queries
                  // file their answers in it as they go.
                  auto cache = system.new_arbiter("offlinecache").start(actor::offlinecache::OfflineCache(data.path(), true));
                  EXPECT_TRUE(system.registry().set(cache));
                  auto wanted = co_await accountutil::find_account(domain::AccountId(5));
                  // The result is tested before it is dereferenced, so a failed query fails the
                  // expectation and does not read a missing value.
                  EXPECT_TRUE(wanted && *wanted == accountutil::StorageEncryption::Encrypted);
                  auto context = new_event_context();
                  // A copy is moved into the call, since password is needed again in the offline
                  // phase.
                  auto creds = password;
                  auto who = account(5, domain::AccountType::Container, false, 77);
                  auto user = co_await authutil::authenticate(std::move(context), std::move(who), std::move(creds),
                                                              std::nullopt);
                  EXPECT_EQ(outcome_of(user), "user anna");
                  // Wait for the fire-and-forget filings: a look-up queued behind them.
                  actor::offlinecache::FindCacheEntry find{
                      actor::offlinecache::CacheIndex(actor::offlinecache::EntryType::Account, "9")};
                  // Only the arrival of the reply matters and its content is dropped. Without this
                  // wait the system could stop while entries are still unwritten, and the offline
                  // phase would miss them.
                  auto reply = cache.send(std::move(find));
                  (void)co_await std::move(reply);
              }),
              0);

    // Offline: the remoting actor has no connection, so the real proxy answers from the same cache file.
    testing::test_client();
    // Each query adds its outcome in the order it runs, and the list expected at the end is
    // compared position by position. A query added or moved here needs the same change there.
    std::vector<std::string> got;
    // The outer function is no coroutine: it registers the three actors at once and then returns
    // the coroutine with the queries, so the first query already meets all of them.
    const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
        EXPECT_TRUE(system.registry().set(system.new_arbiter("remoting").start_with<actor::remoting::RemotingActor>(
            [] { return actor::remoting::RemotingActor{}; })));
        // A new cache actor is opened on the same path as in the first phase, so it has the
        // entries from the files and not from memory.
        EXPECT_TRUE(system.registry().set(
            system.new_arbiter("offlinecache").start(actor::offlinecache::OfflineCache(data.path(), true))));
        EXPECT_TRUE(system.registry().set(system.new_arbiter("remotingproxy").start(actor::remotingproxy::RemotingProxy{})));
        // The list and the password are passed as parameters, not captured. Captures live in the
        // lambda object, a temporary that is gone once this return is done, while parameters are
        // kept in the coroutine frame. The list is a reference to a local of the test body, which
        // outlives the run.
        return [](std::vector<std::string>& got, Creds password) -> asio::awaitable<void> {
            auto by_id_context = new_event_context();
            auto by_id = co_await accountutil::find_account_by_id(std::move(by_id_context), domain::AccountId(5));
            got.push_back(by_id ? (*by_id ? "account " + std::to_string((*by_id)->id.value) : "none")
                                : "error: " + by_id.error().text());
            // Node 77 belongs to container 5, yet the expected answer is account 9, the account
            // the finder query returned online.
            auto by_node = co_await accountutil::find_account_for_node(domain::NodeId(77));
            got.push_back(by_node ? (*by_node ? "account " + std::to_string((*by_node)->id.value) : "none")
                                  : "error: " + by_node.error().text());
            // The same question as in the online phase, now without a server: account 5 alone
            // would give "not encrypted".
            auto wanted = co_await accountutil::find_account(domain::AccountId(5));
            got.push_back(wanted ? (*wanted == accountutil::StorageEncryption::Encrypted ? "encrypted" : "not encrypted")
                                 : "error: " + wanted.error().text());
            auto unknown_context = new_event_context();
            // Account 6 was never asked for online, so this covers a cache miss: an empty optional
            // and no error.
            auto unknown = co_await accountutil::find_account_by_id(std::move(unknown_context), domain::AccountId(6));
            got.push_back(unknown ? (*unknown ? "account" : "none") : "error: " + unknown.error().text());

            auto right_context = new_event_context();
            auto right = password;
            auto who = account(5, domain::AccountType::Container, false, 77);
            // Each sign-in moves its account away, so each gets its own copy of who.
            auto first = who;
            auto user = co_await authutil::authenticate(std::move(right_context), std::move(first), std::move(right),
                                                        std::nullopt);
            got.push_back(outcome_of(user));
            auto wrong_context = new_event_context();
            // The user name is the right one and only the secret differs, so a refusal must come
            // from the check of the secret and not from a missing entry.
            Creds wrong = Creds::Password{"anna@acme.example", "wrong secret"};
            auto second = who;
            auto refused = co_await authutil::authenticate(std::move(wrong_context), std::move(second), std::move(wrong),
                                                           std::nullopt);
            got.push_back(outcome_of(refused));
            // The look-up of a signed-in user by name, as document input makes for each job: under the key of the
            // password's verifier, and no sign-in.
            const std::vector<std::string> names{"anna@acme.example", "bert@acme.example"};
            // Adds two outcomes, in the order of the names: "user anna" for the one who signed in
            // online, then "none" for bert.
            for (const std::string& name : names) {
                auto by_name_context = new_event_context();
                Creds by_name = Creds::UserName{name};
                auto third = who;
                auto found = co_await authutil::authenticate(std::move(by_name_context), std::move(third),
                                                             std::move(by_name), std::nullopt);
                got.push_back(outcome_of(found));
            }

            domain::User asker;
            // No port was queried online, so nothing is filed for 12. The miss comes back as an
            // empty optional, unlike the three queries after it, which end in an error.
            auto port = co_await portutil::find_input_port(domain::AccountId(5), domain::InputPortId(12), std::move(asker));
            got.push_back(port ? (*port ? "port" : "no port") : "error: " + port.error().text());
            std::vector<domain::LocationId> none;
            domain::User other_asker;
            // The empty location list and the default user are enough, as the query is expected to
            // fail before any printer is chosen.
            auto printers = co_await portutil::find_output_ports(domain::AccountId(5), std::move(other_asker), std::move(none));
            got.push_back(printers ? "printers" : "error: " + printers.error().text());
            std::vector<locationutil::NetworkIdentifier> network{locationutil::network::Ssid{"Office"}};
            auto locations = co_await locationutil::find_locations(domain::AccountId(5), std::move(network));
            got.push_back(locations ? "locations" : "error: " + locations.error().text());
            domain::EmailMessageSendIntent mail;
            auto mail_context = new_event_context();
            // Naming service 31 makes send_message skip its service look-up, so the offline error
            // recorded here comes from submitting the work item itself.
            auto sent = co_await messageutil::send_message(std::move(mail_context), domain::AccountId(5),
                                                           domain::ServiceId(31), std::move(mail));
            got.push_back(sent ? "sent" : "error: " + sent.error().text());
        }(got, password);
    });
    EXPECT_EQ(code, 0);
    // Twelve outcomes in the order of the calls above; the loop over the names supplies the
    // seventh and the eighth.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "account 5",                  // the container, filed under its id
                       "account 9",                  // its real account, filed under "node-77"
                       "encrypted",                  // decided by the real account from the cache
                       "none",                       // nothing filed: no account, not an error
                       "user anna",                  // the offline provider checks the verifier filed online
                       "none",                       // and refuses another secret
                       "user anna",                  // her name alone finds her, the verifier notwithstanding
                       "none",                       // a name nobody signed in with finds nobody
                       "no port",                    // nothing filed under "12"
                       "error: Channel is offline",  // no offline answer for the printers
                       "error: Channel is offline",  // nor for the locations
                       "error: Channel is offline",  // nor for an e-mail
                   }));
}

}  // namespace
}  // namespace morvik::midlevel
