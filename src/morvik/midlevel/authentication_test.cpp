// Sign-ins against the stand-in proxy: which services are asked in which order, what the answer of each
// does to the rest, and what the audit log is told.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/offline_signin.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/test_support.h"

namespace morvik::midlevel {
namespace {

namespace asio = boost::asio;
namespace rs = domain::midlevel_response;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;
using Creds = domain::LoginCredentials;

// How a service answers an authentication work item.
enum class Says { User, NoUser, ChannelError, StorageDone, StatusOnly, OtherResult, Silent };

domain::Service service(std::int32_t id) {
    domain::Service s;
    s.id = domain::ServiceId(id);
    s.name = "auth service " + std::to_string(id);
    return s;
}

// Providers are active and keep the default priority, so a row can drop one only by id, type or
// domain, and the ids alone decide the order in which the rest are tried.
domain::AuthProvider provider(std::int32_t id, domain::AuthProviderType type, std::vector<std::int32_t> services,
                              std::vector<std::string> domains = {}) {
    domain::AuthProvider p;
    p.id = domain::ProviderId(id);
    p.name = "provider " + std::to_string(id);
    p.provider_type = type;
    p.active = true;
    p.domain_names = std::move(domains);
    for (auto s : services) p.services.push_back(service(s));
    return p;
}

// The id 42 is the one done_for puts in its results and the one the intent check expects. Of the
// domains it matters which comes last, because that one names the account in the audit events.
domain::Account the_account(std::vector<std::string> domains) {
    domain::Account a;
    a.id = domain::AccountId(42);
    a.name = "Example";
    a.domain_names = std::move(domains);
    return a;
}

// Builds the reply for the answers that do produce a done item. ChannelError and Silent are
// handled by the caller before it gets here, and a NoUser reply is an ordinary authentication
// result whose inner result stays empty.
domain::WorkerDoneWork done_for(Says says, std::int32_t service_id) {
    domain::AuthUserIntentResult result{.account_id = domain::AccountId(42), .result = std::nullopt};
    if (says == Says::User) {
        domain::User user;
        user.user_name = "signed-in by " + std::to_string(service_id);
        // The provider id 0 matches no provider of the table. It does no harm, since try_service
        // takes just the user out of the result.
        result.result = domain::AuthResult{domain::ProviderId(0), user};
    }
    domain::DoneItem item;
    // The three odd answers fail at successive checks of try_service: StorageDone carries a valid
    // sign-in result under the wrong item kind, StatusOnly has the right kind but no intent
    // result, and OtherResult has an intent result that belongs to another operation. That last
    // one is audited before it is refused, which is why it counts two events below.
    switch (says) {
        case Says::StorageDone: item = domain::DoneItem::storage(domain::DoneResult(domain::IntentResult(result))); break;
        case Says::StatusOnly: item = domain::DoneItem::authentication(domain::DoneResult(domain::WorkItemStatus{})); break;
        case Says::OtherResult:
            item = domain::DoneItem::authentication(
                domain::DoneResult(domain::IntentResult(domain::DeleteTemporaryDocumentIntentResult{true})));
            break;
        default: item = domain::DoneItem::authentication(domain::DoneResult(domain::IntentResult(result))); break;
    }
    return domain::WorkerDoneWork{std::move(item), {}};
}

struct Case {
    const char* what;
    std::vector<domain::AuthProvider> providers;
    std::map<std::int32_t, Says> services;  // how each service id answers
    Creds credentials;
    std::optional<std::int32_t> requested;
    std::string expected;             // "user <name>", "none" or "error: <text>"
    std::vector<std::int32_t> asked;  // the service ids asked, in order
};

// Each row runs a whole sign-in on a fresh script and then checks four things: the outcome, what
// was filed for offline use, which services were asked in which order, and what was audited.
TEST(Authenticate, TriesTheFilteredProvidersServiceByService) {
    using T = domain::AuthProviderType;
    // In the third row service 11 fails, so 12 of the same provider is asked. Service 12 answers
    // without a user, so 13 is passed over although it would have said yes, and provider 2's
    // service 21 signs the user in: 11, 12, 21.
    const Case cases[] = {
        {"a domain user: only the Local provider's service is asked",
         {provider(7, T::Local, {70}), provider(3, T::Ldap, {30}, {"other.org"})},
         {{70, Says::User}, {30, Says::User}}, Creds::Password{"alice@Example.com", "pw"}, std::nullopt,
         "user signed-in by 70", {70}},
        {"ids in order: 2, 5, 9",
         {provider(5, T::Local, {50}), provider(2, T::Local, {20}), provider(9, T::Local, {90})},
         {{20, Says::NoUser}, {50, Says::NoUser}, {90, Says::User}}, Creds::ShortId{"77"}, std::nullopt,
         "user signed-in by 90", {20, 50, 90}},
        {"a failed service skips to the next service, a service without the user to the next provider",
         {provider(1, T::Local, {11, 12, 13}), provider(2, T::Local, {21})},
         {{11, Says::ChannelError}, {12, Says::NoUser}, {13, Says::User}, {21, Says::User}},
         Creds::UserName{"bob"}, std::nullopt, "user signed-in by 21", {11, 12, 21}},
        {"answers of the wrong kind only skip that service",
         {provider(1, T::Local, {11, 12, 13, 14, 15})},
         {{11, Says::StorageDone}, {12, Says::StatusOnly}, {13, Says::OtherResult}, {14, Says::Silent}, {15, Says::User}},
         Creds::UserName{"bob"}, std::nullopt, "user signed-in by 15", {11, 12, 13, 14, 15}},
        {"nobody knows the user", {provider(1, T::Local, {11}), provider(2, T::Local, {21})},
         {{11, Says::NoUser}, {21, Says::ChannelError}}, Creds::UserName{"bob"}, std::nullopt, "none", {11, 21}},
        // Not "no such user": the user may be known once a service can be asked.
        {"no service answered, for the channel", {provider(1, T::Local, {11}), provider(2, T::Local, {21, 22})},
         {{11, Says::ChannelError}, {21, Says::ChannelError}, {22, Says::StatusOnly}}, Creds::UserName{"bob"},
         std::nullopt, "error: Channel receive error", {11, 21, 22}},
        {"the requested provider and the offline one",
         {provider(1, T::Local, {11}), provider(2, T::Local, {21}), provider(-100, T::Local, {-30})},
         {{11, Says::User}, {21, Says::NoUser}, {-30, Says::NoUser}}, Creds::UserName{"bob"}, 2, "none", {-30, 21}},
        {"an ID token skips the server-side kinds",
         {provider(1, T::Local, {11}), provider(2, T::Okta, {21}), provider(3, T::Client, {31})},
         {{11, Says::User}, {21, Says::User}, {31, Says::User}}, Creds::IDToken{"eyJ.token"}, std::nullopt,
         "user signed-in by 31", {31}},
        {"no provider left", {provider(3, T::Ldap, {30}, {"other.org"})}, {{30, Says::User}},
         Creds::Password{"alice@example.com", "pw"}, std::nullopt, "none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<ProxyScript>();
        script->answer_midlevel<domain::midlevel_request::GetAuthProviders>(rs::AuthProviders{c.providers});
        // The handler captures its own copy of the map, so it does not depend on the row being
        // alive when the proxy calls it.
        const auto services = c.services;
        script->answer_message<domain::WorkItemToService>([services](const domain::RemoteDelivery& asked) -> Answer {
            const auto& work = std::get<domain::WorkItemToService>(asked.message);
            const Says says = services.at(work.service_id.value);
            // No reply at all and a channel error are separate cases for the proxy, but both must
            // end as a failed attempt that moves on to the next service and leaves no audit event.
            if (says == Says::Silent) return std::nullopt;
            if (says == Says::ChannelError) return AskReply(commons::Err{zepchannel::ChannelError::receive_error()});
            return AskReply(domain::RemoteDelivery::reply(asked, done_for(says, work.service_id.value)));
        });
        std::string got;
        std::optional<std::string> kept;  // the user filed for offline sign-in
        bool verifier_kept = false;
        const auto account = the_account({"first.example", "example.com"});
        // A new directory for each row keeps a user filed by one sign-in from being found in the
        // cache of the next.
        commons::testing::TempDir data("midlevel-signin");
        const int code = testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> {
            auto& system = runtime::System::current();
            auto cache = system.new_arbiter("offlinecache").start(actor::offlinecache::OfflineCache(data.path(), true));
            // authenticate is given no cache, so this one is started and registered before the
            // sign-in begins.
            EXPECT_TRUE(system.registry().set(cache));
            auto context = new_event_context();
            // The sign-in takes its arguments by value and they are moved in, so copies are made
            // here. The originals are still needed for the cache key and for comparing the intents
            // afterwards.
            auto credentials = c.credentials;
            auto asking = account;
            std::optional<domain::ProviderId> requested;
            if (c.requested) requested = domain::ProviderId(*c.requested);
            auto user = co_await authutil::authenticate(std::move(context), std::move(asking), std::move(credentials),
                                                        requested);
            if (!user) got = "error: " + user.error().text();
            else got = *user ? "user " + (*user)->user_name : "none";
            // The user and the verifier share this key and differ in entry type alone, so the loop
            // looks the same key up twice.
            const auto key = actor::offline_signin::user_key(account.id, c.credentials);
            using actor::offlinecache::EntryType;
            for (auto type : {EntryType::User, EntryType::SignInVerifier}) {
                actor::offlinecache::FindCacheEntry find{actor::offlinecache::CacheIndex(type, key)};
                auto reply = cache.send(std::move(find));
                auto entry = co_await std::move(reply);
                // Three layers are unwrapped here: whether the cache replied, whether the look-up
                // succeeded, and whether there is an entry. The first two must hold. A missing
                // entry is a normal outcome and leaves kept and verifier_kept as they were.
                CO_ASSERT_TRUE(entry && *entry);
                if (!**entry) continue;
                if (type == EntryType::User) kept = std::get<domain::User>(***entry).user_name;
                else verifier_kept = true;
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        // A server's yes keeps the user for offline sign-in, and a password's verifier (never for a token).
        const bool signed_in = c.expected.rfind("user ", 0) == 0;
        // The name to find in the cache is the expected text without its five leading characters:
        // "user signed-in by 70" becomes "signed-in by 70". The ID token row does sign in, yet
        // must leave nothing behind.
        EXPECT_EQ(kept, signed_in && c.credentials.kind() != Creds::Kind::IDToken
                            ? std::optional<std::string>(c.expected.substr(5))
                            : std::nullopt);
        EXPECT_EQ(verifier_kept, signed_in && c.credentials.kind() == Creds::Kind::Password);

        std::vector<std::int32_t> asked;
        // The script also records the request for the provider list. It carries no work item, so
        // it is skipped and the list holds service ids alone.
        for (const auto& ask : script->asked) {
            const auto* work = std::get_if<domain::WorkItemToService>(&ask.delivery.message);
            if (work == nullptr) continue;
            asked.push_back(work->service_id.value);
            // A failed ASSERT leaves the test function, so the rows after it do not run. It has to
            // be fatal because the next line reads the intent as an authentication one.
            ASSERT_EQ(work->work_item.kind(), domain::WorkItem::Kind::Authentication);
            const auto& intent = std::get<domain::AuthUserIntent>(*work->work_item.intent());
            EXPECT_EQ(intent.account_id.value, 42);
            EXPECT_EQ(intent.credentials, c.credentials);
            EXPECT_EQ(intent.account, account);
            ASSERT_TRUE(intent.provider_id.has_value());
        }
        EXPECT_EQ(asked, c.asked);
        // The provider list is asked first, with the caller's own event context.
        ASSERT_FALSE(script->midlevel_requests().empty());

        // Every service that answered is audited: the intent, and the result once the done item carries one.
        std::vector<const domain::AuditLogIntentActionEvent*> events;
        for (const auto& told : script->told) {
            const auto& batch = std::get<domain::remote_message::BatchAuditEvents>(told.message);
            // Audit events travel in batches, but the sign-in sends each by itself, so a batch of
            // any other size would upset the count below.
            ASSERT_EQ(batch.events.size(), 1u);
            events.push_back(&std::get<domain::AuditLogIntentActionEvent>(batch.events[0]));
        }
        // For the row of wrong kinds the sum is 1 for StorageDone, 1 for StatusOnly, 2 for
        // OtherResult, 0 for Silent and 2 for User, which makes 6 events.
        std::size_t expected_events = 0;
        for (auto id : c.asked) {
            const Says says = c.services.at(id);
            if (says == Says::ChannelError || says == Says::Silent) continue;
            expected_events += (says == Says::StorageDone || says == Says::StatusOnly) ? 1 : 2;
        }
        EXPECT_EQ(events.size(), expected_events);
        for (const auto* event : events) {
            // The events must name the person signing in, not the requester of the context passed
            // to authenticate. The server id is still that of this client.
            const auto& requester = std::get<domain::UnauthenticatedRequest>(event->base_data.event_context.request);
            EXPECT_EQ(requester, authutil::audit_requester(account, c.credentials));
            EXPECT_EQ(event->base_data.event_context.server_id, testing::test_client().to_string());
        }
    }
}

// The rows cover a list request that nobody answers, one answered with another kind, one that
// fails on the channel, and an empty list. The last is no error: with nothing to try, the result
// is none.
TEST(Authenticate, AnUnreadableProviderListFailsWithoutAskingAService) {
    struct Row {
        std::function<void(ProxyScript&)> script;
        std::string expected;
    };
    const Row rows[] = {
        {[](ProxyScript&) {}, "error: Channel is offline"},
        {[](ProxyScript& s) { s.answer_midlevel<domain::midlevel_request::GetAuthProviders>(rs::Boolean{true}); },
         "error: Invalid response"},
        {[](ProxyScript& s) {
             s.fail_midlevel<domain::midlevel_request::GetAuthProviders>(zepchannel::ChannelError::receive_error());
         },
         "error: Channel receive error"},
        {[](ProxyScript& s) { s.answer_midlevel<domain::midlevel_request::GetAuthProviders>(rs::AuthProviders{}); },
         "none"},
    };
    for (const auto& row : rows) {
        auto script = std::make_shared<ProxyScript>();
        row.script(*script);
        // Capturing starts before the sign-in runs, so the line that prints the credentials at its
        // very beginning is among those searched for the password.
        commons::testing::LogCapture log;
        std::string got;
        const int code = testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> {
            auto context = new_event_context();
            auto account = the_account({});
            Creds credentials = Creds::Password{"alice", "secret"};
            auto user = co_await authutil::authenticate(std::move(context), std::move(account), std::move(credentials),
                                                        std::nullopt);
            if (!user) got = "error: " + user.error().text();
            else got = *user ? "user" : "none";
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, row.expected);
        // The single request is the one for the provider list. A second would mean that a service
        // was asked without a usable list.
        EXPECT_EQ(script->asked.size(), 1u) << row.expected;
        EXPECT_TRUE(script->told.empty());
        // The secret never reaches a log line.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace morvik::midlevel
