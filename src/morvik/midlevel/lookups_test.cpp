// The account, authentication-provider, port, location, user-document and message queries against the
// stand-in proxy: for every query the request it sends, and its result for each kind of answer: the kind it
// expects (with two elements, and with none), another kind, a channel error, and no answer at all (the
// offline proxy without an offline answer).
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/object_tree.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/messageutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/test_support.h"
#include "morvik/midlevel/user_documents.h"

namespace morvik::midlevel {
namespace {

namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace ft = domain::finder_response;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;

// What a query gave, as one comparable text: "none", "ids 4,9", or "error: <display text>".
using Outcome = std::string;

// `describe` is called only for a success; a failure is given as the error's display text, which
// is what the "error: ..." expectations hold.
template <class T>
Outcome error_or(const MidLevelResult<T>& result, const std::function<Outcome(const T&)>& describe) {
    if (!result) return "error: " + result.error().text();
    return describe(*result);
}

template <class T>
Outcome ids_of(const std::vector<T>& list) {
    std::string out = "ids";
    // "ids" is three characters long, so the first id is preceded by a space and each later one by
    // a comma: 4 and 9 give "ids 4", then "ids 4,9". An empty list leaves the bare "ids". The
    // order of the list is kept, so a reordering shows.
    for (const auto& item : list) out += (out.size() > 3 ? "," : " ") + std::to_string(item.id.value);
    return out;
}

// For the queries that give one item or nothing. Its "id" and "none" differ from the text of
// ids_of, so an absent item cannot be mistaken for an empty list.
template <class T>
Outcome id_or_none(const std::optional<T>& item) {
    return item ? "id " + std::to_string(item->id.value) : "none";
}

domain::Account account(std::int32_t id) {
    domain::Account a;
    a.id = domain::AccountId(id);
    a.name = "account " + std::to_string(id);
    return a;
}
domain::User user(std::int32_t id) {
    domain::User u;
    u.id = domain::UserId(id);
    u.user_name = "user" + std::to_string(id);
    return u;
}
// The context of a signed-in user's work, which the queries that take one send as they got it.
EventContextPtr requester() {
    // User 7 and account 5 are what expect_requester looks for; the two functions must change
    // together.
    domain::RequestContext request;
    request.user = user(7);
    request.account_id = domain::AccountId(5);
    return event_context_for(std::move(request));
}
// Shows that the caller's user and account reached the message. std::get throws when the message
// is no mid-level request, so the rows call midlevel_as first, which records such a mismatch as a
// failed check.
void expect_requester(const domain::RemoteMessage& m) {
    const auto& sent = std::get<domain::MidLevelRequest>(m).event_context;
    ASSERT_TRUE(sent);
    const auto* known = std::get_if<domain::AuthenticatedRequest>(&sent->request);
    ASSERT_TRUE(known) << "an authenticated request";
    EXPECT_EQ(known->user.user_name, "user7");
    EXPECT_EQ(known->account_id, domain::AccountId(5));
}

// This builder and those down to messaging_config fill a single field, the one the outcome text is
// made from, and leave the rest at its defaults.
domain::EncryptionKey key(std::int32_t id) {
    domain::EncryptionKey k;
    k.id = domain::KeyId(id);
    return k;
}
domain::AuthProvider auth_provider(std::int32_t id) {
    domain::AuthProvider p;
    p.id = domain::ProviderId(id);
    return p;
}
domain::InputPort queue(std::int32_t id) {
    domain::InputPort p;
    p.id = domain::InputPortId(id);
    return p;
}
domain::OutputPort printer(std::int32_t id) {
    domain::OutputPort p;
    p.id = domain::OutputPortId(id);
    return p;
}
domain::Location location(std::int32_t id) {
    domain::Location l;
    l.id = domain::LocationId(id);
    return l;
}
domain::Document document(std::int32_t n) {
    domain::Document d;
    d.document_name = "doc" + std::to_string(n);
    return d;
}
domain::TemplateConfig template_config(std::int32_t id) {
    domain::TemplateConfig t;
    t.id = domain::TemplateConfigId(id);
    return t;
}
domain::MessagingConfig messaging_config(std::int32_t id) {
    domain::MessagingConfig m;
    m.id = domain::MessagingConfigId(id);
    return m;
}

// One query: the message it asks with (to key the rows), its answers, how to run it, and what its request
// must hold.
struct Query {
    const char* name;
    // Only looked at to find the script's row for the answer; its fields can stay at their
    // defaults, because the real request is checked separately by `check_request`.
    domain::RemoteMessage asks;     // a message of the kind (and request type) the query sends
    // The two elements make the outcome show what the query does with a list: single-item queries
    // give the last one, list queries give both in the order received.
    domain::RemoteMessage two;      // the expected kind with two elements
    domain::RemoteMessage empty;    // the expected kind with none
    domain::RemoteMessage wrong;    // another kind
    Outcome from_two;               // the outcome of `two`
    Outcome from_empty;
    std::string_view target;        // where "Invalid response!" goes
    // Makes a new coroutine at each call: the same row is run once for every kind of reply, and an
    // awaitable can be awaited only once.
    std::function<asio::awaitable<Outcome>()> run;
    std::function<void(const domain::RemoteMessage&)> check_request;
};

template <class T>
const T& sent_as(const domain::RemoteMessage& message) {
    // Static, because a reference to it is returned. On a mismatch the caller gets this default
    // object, so its remaining checks still run instead of reading through a null pointer.
    static const T none{};
    const auto* m = std::get_if<T>(&message);
    EXPECT_NE(m, nullptr);
    return m ? *m : none;
}

template <class T>
const T& midlevel_as(const domain::RemoteMessage& message) {
    static const T none{};
    // Two steps down: first the message must be a mid-level request, then that request must hold a
    // T. If the first fails, sent_as gives an empty request, and the context check below fails
    // too.
    const auto& request = sent_as<domain::MidLevelRequest>(message);
    // Every mid-level request carries this client's context, never none.
    EXPECT_TRUE(request.event_context.has_value());
    if (request.event_context) {
        EXPECT_EQ(request.event_context->server_id, testing::test_client().to_string());
    }
    const auto* m = std::get_if<T>(&request.request_type);
    EXPECT_NE(m, nullptr);
    return m ? *m : none;
}

// For `asks` only: the message carries no event context, which does not matter because it serves
// as a key and is not sent.
template <class Type>
domain::RemoteMessage midlevel(Type type) {
    return domain::MidLevelRequest{domain::MidLevelRequestType(std::move(type)), {}};
}

// The whole table, one row per query. A row's members are given by position in the order of Query:
// the name, the message for the key, the three answers, the two outcomes, the log target, the
// runner and the request check. Swapping two of the answers or the two outcomes would still
// compile.
std::vector<Query> queries() {
    // Shared by the finder queries although each names its own method: the script's key does not
    // depend on the method, and each run has a script of its own, so the rows do not collide.
    const auto finder = domain::RemoteMessage(domain::ObjectTreeFinderRequest{});
    // An answer of a kind none of the mid-level queries here expects, so it can serve as the wrong
    // one in several rows.
    const auto booleans = domain::RemoteMessage(domain::MidLevelResponse(rs::Boolean{true}));
    // The finder's own way of saying that it does not know the method. It is treated like an
    // answer of an unexpected kind: logged and turned into "Invalid response".
    const auto no_method = domain::RemoteMessage(domain::ObjectTreeFinderResponse(ft::NoSuchMethod{"x"}));
    return {
        {"find_account_by_domain", midlevel(mr::FindAccountByDomainName{}),
         domain::MidLevelResponse(rs::Accounts{{account(4), account(9)}}), domain::MidLevelResponse(rs::Accounts{}),
         domain::MidLevelResponse(rs::Users{{user(1)}}), "id 9", "none", accountutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             // This variable shares its name with the namespace, yet `domain::Account` still works
             // after it: variables are skipped when a name before `::` is looked up.
             std::string domain = "ex.org";
             co_return error_or<std::optional<domain::Account>>(co_await accountutil::find_account_by_domain(std::move(domain)),
                                                                id_or_none<domain::Account>);
         },
         [](const domain::RemoteMessage& m) { EXPECT_EQ(midlevel_as<mr::FindAccountByDomainName>(m).domain_name, "ex.org"); }},
        {"find_account_by_id", midlevel(mr::FindAccountById{}),
         domain::MidLevelResponse(rs::Accounts{{account(4), account(9)}}), domain::MidLevelResponse(rs::Accounts{}),
         domain::MidLevelResponse(rs::Users{{user(1)}}), "id 9", "none", accountutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = requester();
             // Account 4 is asked for and the answer lists 4 and 9, yet the outcome is "id 9": the
             // query takes the last element and does not compare ids with the one it asked for.
             co_return error_or<std::optional<domain::Account>>(
                 co_await accountutil::find_account_by_id(std::move(context), domain::AccountId(4)),
                 id_or_none<domain::Account>);
         },
         [](const domain::RemoteMessage& m) {
             EXPECT_EQ(midlevel_as<mr::FindAccountById>(m).account_id.value, 4);
             expect_requester(m);
         }},
        {"find_account_for_node", finder, domain::ObjectTreeFinderResponse(ft::Accounts{{account(4), account(9)}}),
         domain::ObjectTreeFinderResponse(ft::Accounts{}), no_method, "id 9", "none", accountutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             // The node id is 4294967303, more than 32 bits hold. Cut to 32 bits it would be 7, so
             // the argument check below would catch a narrowing on the way.
             co_return error_or<std::optional<domain::Account>>(
                 co_await accountutil::find_account_for_node(domain::NodeId(0x1'0000'0007)), id_or_none<domain::Account>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = sent_as<domain::ObjectTreeFinderRequest>(m);
             EXPECT_EQ(r.method, "findAccountForNode");
             // This lookup is tied to no account, user or permission: the account id goes as 0 and
             // the other fields stay empty.
             EXPECT_EQ(r.account_id.value, 0);
             EXPECT_FALSE(r.user);
             EXPECT_TRUE(r.permissions.empty());
             EXPECT_EQ(r.arguments, (std::vector<domain::FinderArgument>{domain::finder_argument::Long{0x1'0000'0007}}));
             EXPECT_TRUE(r.location_ids.empty());
         }},
        {"get_encryption_key", midlevel(mr::GetEncryptionKey{}),
         domain::MidLevelResponse(rs::EncryptionKeys{{key(16), key(17)}}), domain::MidLevelResponse(rs::EncryptionKeys{}),
         booleans, "id 17", "none", accountutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             co_return error_or<std::optional<domain::EncryptionKey>>(
                 co_await accountutil::get_encryption_key(domain::AccountId(5), domain::KeyId(17)),
                 id_or_none<domain::EncryptionKey>);
         },
         [](const domain::RemoteMessage& m) {
             EXPECT_EQ(midlevel_as<mr::GetEncryptionKey>(m), (mr::GetEncryptionKey{domain::AccountId(5), domain::KeyId(17)}));
         }},
        {"generate_user_detail", midlevel(mr::GenerateUserDetail{}),
         domain::MidLevelResponse(rs::Users{{user(1), user(2)}}), domain::MidLevelResponse(rs::Users{}),
         domain::MidLevelResponse(rs::Accounts{{account(1)}}), "id 2", "none", accountutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             // The six members set here are the ones the request check compares one by one; with
             // '0' to '9' and a length of 6 the range covers decimal digits.
             accountutil::UserDetailSpec spec{.user = user(2), .detail_type = domain::UserDetailType::Pin,
                                              .unique = true, .max_length = 6, .from_char = U'0', .to_char = U'9'};
             auto context = requester();
             co_return error_or<std::optional<domain::User>>(
                 co_await accountutil::generate_user_detail(std::move(context), std::move(spec)),
                 id_or_none<domain::User>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = midlevel_as<mr::GenerateUserDetail>(m).request;
             EXPECT_EQ(r.user.id.value, 2);
             EXPECT_EQ(r.detail_type, domain::UserDetailType::Pin);
             EXPECT_TRUE(r.unique);
             EXPECT_EQ(r.max_length, 6);
             EXPECT_EQ(r.from_char, U'0');
             EXPECT_EQ(r.to_char, U'9');
             EXPECT_TRUE(r.save);  // always: the caller has no say
             expect_requester(m);
         }},
        {"get_auth_providers", midlevel(mr::GetAuthProviders{}),
         domain::MidLevelResponse(rs::AuthProviders{{auth_provider(5), auth_provider(2)}}),
         domain::MidLevelResponse(rs::AuthProviders{}), booleans, "ids 5,2", "ids", authutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = new_event_context();
             co_return error_or<std::vector<domain::AuthProvider>>(
                 co_await authutil::get_auth_providers(std::move(context), domain::AccountId(5)),
                 ids_of<domain::AuthProvider>);
         },
         [](const domain::RemoteMessage& m) { EXPECT_EQ(midlevel_as<mr::GetAuthProviders>(m).account_id.value, 5); }},
        {"find_auth_provider_by_domain", midlevel(mr::FindAuthProviderByDomainName{}),
         domain::MidLevelResponse(rs::AuthProviders{{auth_provider(5), auth_provider(2)}}),
         domain::MidLevelResponse(rs::AuthProviders{}), booleans, "id 2", "none", authutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = new_event_context();
             std::string domain = "ex.org";
             // Here the last element has the smaller id: from 5 and 2 the outcome is "id 2". It is
             // the position that decides, not the larger number, which rows such as 4 and 9 leave
             // open.
             co_return error_or<std::optional<domain::AuthProvider>>(
                 co_await authutil::find_auth_provider_by_domain(std::move(context), domain::AccountId(5), std::move(domain)),
                 id_or_none<domain::AuthProvider>);
         },
         [](const domain::RemoteMessage& m) {
             EXPECT_EQ(midlevel_as<mr::FindAuthProviderByDomainName>(m),
                       (mr::FindAuthProviderByDomainName{domain::AccountId(5), "ex.org"}));
         }},
        {"find_input_port", finder, domain::ObjectTreeFinderResponse(ft::InputPorts{{queue(12), queue(13)}}),
         domain::ObjectTreeFinderResponse(ft::InputPorts{}),
         domain::ObjectTreeFinderResponse(ft::Accounts{{account(1)}}), "id 13", "none", portutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto asker = user(8);
             co_return error_or<std::optional<domain::InputPort>>(
                 co_await portutil::find_input_port(domain::AccountId(3), domain::InputPortId(12), std::move(asker)),
                 id_or_none<domain::InputPort>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = sent_as<domain::ObjectTreeFinderRequest>(m);
             EXPECT_EQ(r.method, "findInputPort");
             EXPECT_EQ(r.account_id.value, 3);
             EXPECT_EQ(r.user, user(8));
             EXPECT_EQ(r.permissions, std::vector<domain::Permission>{domain::Permission::SearchInputPort});
             // The id as text, never as an integer argument.
             EXPECT_EQ(r.arguments, (std::vector<domain::FinderArgument>{domain::finder_argument::String{"12"}}));
             EXPECT_TRUE(r.location_ids.empty());
         }},
        {"find_user_selected_input_ports", finder,
         domain::ObjectTreeFinderResponse(ft::InputPorts{{queue(13), queue(12)}}),
         domain::ObjectTreeFinderResponse(ft::InputPorts{}),
         domain::ObjectTreeFinderResponse(ft::OutputPorts{{printer(1)}}), "ids 13,12", "ids", portutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto asker = user(8);
             std::vector<domain::LocationId> none;
             co_return error_or<std::vector<domain::InputPort>>(
                 co_await portutil::find_user_selected_input_ports(domain::AccountId(3), std::move(asker), std::move(none)),
                 ids_of<domain::InputPort>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = sent_as<domain::ObjectTreeFinderRequest>(m);
             EXPECT_EQ(r.method, "findUserSelectedInputPortsWithLocations");
             EXPECT_EQ(r.user, user(8));
             EXPECT_EQ(r.permissions, std::vector<domain::Permission>{domain::Permission::SearchInputPort});
             EXPECT_TRUE(r.arguments.empty());
             EXPECT_TRUE(r.location_ids.empty());
             // An empty list still goes as a (present) list on the wire.
             (void)r.to_wire();
         }},
        {"find_output_ports", finder, domain::ObjectTreeFinderResponse(ft::OutputPorts{{printer(7), printer(2)}}),
         domain::ObjectTreeFinderResponse(ft::OutputPorts{}),
         domain::ObjectTreeFinderResponse(ft::InputPorts{{queue(1)}}), "ids 7,2", "ids", portutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             std::vector<domain::LocationId> locations{domain::LocationId(12), domain::LocationId(15)};
             auto asker = user(8);
             co_return error_or<std::vector<domain::OutputPort>>(
                 co_await portutil::find_output_ports(domain::AccountId(3), std::move(asker), std::move(locations)),
                 ids_of<domain::OutputPort>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = sent_as<domain::ObjectTreeFinderRequest>(m);
             EXPECT_EQ(r.method, "findOutputPorts");
             EXPECT_EQ(r.account_id.value, 3);
             EXPECT_EQ(r.user, user(8));
             EXPECT_EQ(r.permissions, std::vector<domain::Permission>{domain::Permission::SearchInputPort});
             EXPECT_TRUE(r.arguments.empty());
             EXPECT_EQ(r.location_ids, (std::vector<domain::LocationId>{domain::LocationId(12), domain::LocationId(15)}));
         }},
        {"find_locations", midlevel(mr::FindLocations{}),
         domain::MidLevelResponse(rs::Locations{{location(3), location(1)}}), domain::MidLevelResponse(rs::Locations{}),
         booleans, "ids 3,1", "ids", locationutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             // A gateway and a Wi-Fi name give one criterion each, in this order. No interface
             // address is given, so the request must hold neither an Ipv4Range nor a Subnet
             // criterion; the comparison of the whole list below shows that.
             std::vector<locationutil::NetworkIdentifier> network{locationutil::network::Gateway{{10, 0, 0, 1}},
                                                                  locationutil::network::Ssid{"Office"}};
             co_return error_or<std::vector<domain::Location>>(
                 co_await locationutil::find_locations(domain::AccountId(3), std::move(network)),
                 ids_of<domain::Location>);
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = midlevel_as<mr::FindLocations>(m);
             EXPECT_EQ(r.account_id.value, 3);
             EXPECT_EQ(r.identifiers, (std::vector<domain::LocationIdentifierSearch>{
                                          {domain::LocationType::GatewayIpv4, "10.0.0.1"}, {domain::LocationType::Ssid, "Office"}}));
         }},
        {"find_user_documents", midlevel(mr::SearchDocumentsByField{}),
         domain::MidLevelResponse(rs::Documents{{document(1), document(2)}}), domain::MidLevelResponse(rs::Documents{}),
         booleans, "doc1,doc2", "", documentutil::kUserDocumentsLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = new_event_context();
             std::string name = "alice";
             co_return error_or<std::vector<domain::Document>>(
                 co_await documentutil::find_user_documents(std::move(context), domain::AccountId(3), std::nullopt,
                                                            std::move(name)),
                 [](const std::vector<domain::Document>& docs) {
                     // Names are joined without a prefix, so no documents give an empty text,
                     // which is why this row expects "" where the other list queries expect "ids".
                     std::string out;
                     for (const auto& d : docs) out += (out.empty() ? "" : ",") + d.document_name;
                     return out;
                 });
         },
         [](const domain::RemoteMessage& m) {
             const auto& r = midlevel_as<mr::SearchDocumentsByField>(m).request;
             // The whole request is compared, not just the name that was passed: an exact,
             // non-negated match on the user name, limited to documents that are Ready, with no
             // cap on their number. The provider passed as none must stay none.
             EXPECT_EQ(r, (domain::SearchDocumentsByFieldRequest{
                              .account_id = domain::AccountId(3), .negate = false, .exact = true,
                              .field = domain::SearchField::UserName, .value = "alice",
                              .status_list = {domain::DocumentStatus::Ready}, .max_records = std::nullopt,
                              .provider_id = std::nullopt}));
         }},
        {"find_template_config", midlevel(mr::FindTemplateConfigById{}),
         domain::MidLevelResponse(rs::TemplateConfigs{{template_config(1), template_config(6)}}),
         domain::MidLevelResponse(rs::TemplateConfigs{}), booleans, "id 6", "none", messageutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = requester();
             co_return error_or<std::optional<domain::TemplateConfig>>(
                 co_await messageutil::find_template_config(std::move(context), domain::TemplateConfigId(6)),
                 id_or_none<domain::TemplateConfig>);
         },
         [](const domain::RemoteMessage& m) {
             EXPECT_EQ(midlevel_as<mr::FindTemplateConfigById>(m).template_id.value, 6);
             expect_requester(m);
         }},
        {"find_messaging_config", midlevel(mr::FindMessagingConfigById{}),
         domain::MidLevelResponse(rs::MessagingConfigs{{messaging_config(1), messaging_config(4)}}),
         domain::MidLevelResponse(rs::MessagingConfigs{}),
         domain::MidLevelResponse(rs::TemplateConfigs{{template_config(4)}}), "id 4", "none", messageutil::kLogTarget,
         []() -> asio::awaitable<Outcome> {
             auto context = requester();
             // The wrong answer for this row is a template configuration that has the very id
             // asked for, 4: a matching number must not make up for the wrong kind.
             co_return error_or<std::optional<domain::MessagingConfig>>(
                 co_await messageutil::find_messaging_config(std::move(context), domain::MessagingConfigId(4)),
                 id_or_none<domain::MessagingConfig>);
         },
         [](const domain::RemoteMessage& m) {
             EXPECT_EQ(midlevel_as<mr::FindMessagingConfigById>(m).config_id.value, 4);
             expect_requester(m);
         }},
    };
}

// Every query is run once per reply kind with a script and a log of its own. The outcome depends
// on the reply, but the request and the number of requests must be the same in all five cases.
TEST(Queries, EachQueryAgainstEachKindOfAnswer) {
    enum class Reply { Two, Empty, WrongKind, ChannelError, NoAnswer };
    for (const auto& q : queries()) {
        for (Reply reply : {Reply::Two, Reply::Empty, Reply::WrongKind, Reply::ChannelError, Reply::NoAnswer}) {
            SCOPED_TRACE(::testing::Message() << q.name << " reply " << int(reply));
            auto script = std::make_shared<ProxyScript>();
            const auto key = ProxyScript::key_of(q.asks);
            // Takes the message by value, since the handler is kept in the script and called
            // later. The reply is built from the delivery that was asked, which is known only at
            // that point.
            auto answer_with = [](domain::RemoteMessage m) {
                return [m](const domain::RemoteDelivery& asked) -> Answer {
                    return AskReply(domain::RemoteDelivery::reply(asked, m));
                };
            };
            Outcome expected;
            switch (reply) {
                case Reply::Two: script->rows[key] = answer_with(q.two); expected = q.from_two; break;
                case Reply::Empty: script->rows[key] = answer_with(q.empty); expected = q.from_empty; break;
                case Reply::WrongKind: script->rows[key] = answer_with(q.wrong); expected = "error: Invalid response"; break;
                case Reply::ChannelError:
                    script->rows[key] = [](const domain::RemoteDelivery&) -> Answer {
                        // The error takes the place of a delivery, so there is no message to
                        // unpack, and its own text has to come back unchanged.
                        return AskReply(commons::Err{zepchannel::ChannelError::receive_error()});
                    };
                    expected = "error: Channel receive error";
                    break;
                // No row: the stand-in answers as the offline proxy without an offline answer does.
                case Reply::NoAnswer: expected = "error: Channel is offline"; break;
            }
            commons::testing::LogCapture log;
            Outcome got;
            // The outcome leaves the coroutine through `got`, as run_with_proxy returns only an
            // exit code. The proxy's address is not needed: the queries are not given one.
            const int code = testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> { got = co_await q.run(); });
            EXPECT_EQ(code, 0);
            EXPECT_EQ(got, expected);
            // One request whatever the reply: a failed query is not repeated. ASSERT guards the
            // index in the next line and, being in the test body, ends the whole test when it
            // fails.
            ASSERT_EQ(script->asked.size(), 1u);
            q.check_request(script->asked[0].delivery.message);
            const std::vector<std::string> invalid{"error|Invalid response!"};
            // The full list is compared. A wrong kind must be logged exactly once, while a channel
            // error and a missing answer are returned without a record under the query's target.
            EXPECT_EQ(log.lines_of(q.target),
                      reply == Reply::WrongKind ? invalid : std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace morvik::midlevel
