// The remoting proxy and its offline answers, through the real actors: the remoting actor (not connected,
// so it refuses every request as offline), the offline cache on a database of its own, and the proxy.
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
#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/test_support.h"
#include "morvik/offlinecache/verifier.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remotingproxy {
namespace {
namespace asio = boost::asio;
namespace samples = morvik::offlinecache::testing;
namespace req = domain::midlevel_request;
namespace res = domain::midlevel_response;
namespace arg = domain::finder_argument;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using domain::RemoteDelivery;
using domain::RemoteMessage;
using offlinecache::CacheIndex;
using offlinecache::CacheObject;
using offlinecache::EntryType;
using offlinecache::OfflineCache;
using zepchannel::ChannelError;
using Kind = ChannelError::Kind;

struct Env {
    TempDir dir{"remotingproxy"};
    bool cache_stopped = false;
    std::filesystem::path data() const { return dir / "data"; }
};

using Body = asio::awaitable<void> (*)(Env*, runtime::Addr<RemotingProxy>, runtime::Addr<OfflineCache>);

int run(Env& env, Body body) {
    return runtime::testing::run_system([&env, body](runtime::System& system) {
        EXPECT_TRUE(system.registry().set(system.new_arbiter("remoting").start_with<remoting::RemotingActor>([] {
            return remoting::RemotingActor{};
        })));
        auto cache = env.cache_stopped
                         ? system.new_arbiter("offlinecache").start_with<OfflineCache>([]() -> OfflineCache {
                               throw std::runtime_error("the offline cache does not start");
                           })
                         : system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true));
        EXPECT_TRUE(system.registry().set(cache));
        auto proxy = system.new_arbiter("remotingproxy").start(RemotingProxy{});
        EXPECT_TRUE(system.registry().set(proxy));
        return body(&env, proxy, cache);
    });
}

const commons::Uuid kCaller = *commons::Uuid::parse("3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");

// A request as the mid-level layer sends it, with a sender the answer must go back to.
RemoteDelivery request(RemoteMessage message) {
    RemoteDelivery d = RemoteDelivery::to_primary(std::move(message));
    d.sender_host = kCaller;
    d.sender_actor_path = "akka://ZEP/caller";
    return d;
}

asio::awaitable<remoting::Ask::Reply> ask(runtime::Addr<RemotingProxy> proxy, RemoteMessage message) {
    remoting::Ask msg{std::nullopt, request(std::move(message))};
    auto sent = proxy.send(std::move(msg));
    auto answer = co_await std::move(sent);
    if (!answer) {
        ADD_FAILURE() << "the proxy did not answer";
        co_return commons::Err{ChannelError::send_error()};
    }
    co_return std::move(*answer);
}

using TellContent = std::variant<RemoteDelivery, domain::ClientHello, domain::HeartBeat>;

asio::awaitable<remoting::Tell::Reply> tell(runtime::Addr<RemotingProxy> proxy, TellContent content) {
    remoting::Tell msg{std::move(content)};
    auto sent = proxy.send(std::move(msg));
    auto answer = co_await std::move(sent);
    if (!answer) {
        ADD_FAILURE() << "the proxy did not answer";
        co_return commons::Err{ChannelError::send_error()};
    }
    co_return std::move(*answer);
}

asio::awaitable<void> file(runtime::Addr<OfflineCache> cache, std::string key, CacheObject object) {
    auto sent = cache.send(offlinecache::CacheUpdate{std::move(key), std::move(object), false});
    auto filed = co_await std::move(sent);
    EXPECT_TRUE(filed && *filed);
}

asio::awaitable<std::optional<CacheObject>> find(runtime::Addr<OfflineCache> cache, EntryType type, std::string key) {
    auto sent = cache.send(offlinecache::FindCacheEntry{CacheIndex(type, std::move(key))});
    auto found = co_await std::move(sent);
    if (!found || !*found) {
        ADD_FAILURE() << "the cache did not find";
        co_return std::nullopt;
    }
    co_return std::move(**found);
}

RemoteMessage mid(domain::MidLevelRequestType type) {
    return RemoteMessage(domain::MidLevelRequest{std::move(type), {}});
}
RemoteMessage answer(domain::MidLevelResponse response) {
    return RemoteMessage(std::move(response));
}
RemoteMessage finder(std::string method, std::vector<domain::FinderArgument> arguments) {
    domain::ObjectTreeFinderRequest f;
    f.method = std::move(method);
    f.arguments = std::move(arguments);
    return RemoteMessage(std::move(f));
}
RemoteMessage found(domain::ObjectTreeFinderResponse response) {
    return RemoteMessage(std::move(response));
}

const commons::Uuid kQueued = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const commons::Uuid kSaved = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
const commons::Uuid kAdded = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000003");
const commons::Uuid kUnknown = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-0000000000ff");

domain::Document printed(domain::Document d) {
    d.status = domain::DocumentStatus::Printed;
    return d;
}

domain::AuthProvider expected_provider() {
    domain::AuthProvider p;
    p.name = "local";
    p.provider_type = domain::AuthProviderType::Local;
    p.active = true;
    domain::Service s;
    s.name = "offline authentication service";
    s.service_type = domain::ServiceType::Authentication;
    s.id = domain::ServiceId(-30);
    p.services = {s};
    p.id = domain::ProviderId(-100);
    return p;
}

domain::Storage expected_storage() {
    domain::Storage s;
    s.name = "offline storage";
    s.storage_type = domain::StorageType::File;
    s.uuid = *commons::Uuid::parse("11111111-1111-1111-1111-111111111111");
    return s;
}

// One request, what it is answered with (a message in the reply delivery, or an error) and what the cache
// holds afterwards.
struct Case {
    std::string name;
    RemoteMessage request;
    std::optional<RemoteMessage> answer;
    Kind error = Kind::OfflineError;
    std::vector<std::pair<CacheIndex, std::optional<CacheObject>>> rows = {};
};

std::vector<Case> cases() {
    const auto account = samples::sample_account();
    const auto port = samples::sample_input_port();
    const auto queued = samples::sample_document(kQueued);
    const auto saved = samples::sample_document(kSaved);
    const auto added = samples::sample_document(kAdded);
    const auto output = samples::sample_output_port();
    domain::WorkItemToService print_work{
        domain::ServiceId(15), domain::WorkItem::document_output(domain::Intent(domain::PrintOutputIntent{}))};
    return {
        {"input port", finder("findInputPort", {arg::String{"5"}}), found(domain::finder_response::InputPorts{{port}})},
        {"input port never cached", finder("findInputPort", {arg::String{"6"}}),
         found(domain::finder_response::InputPorts{})},
        {"input port by number", finder("findInputPort", {arg::Int{5}}), std::nullopt, Kind::ProtocolError},
        {"input port without argument", finder("findInputPort", {}), std::nullopt, Kind::ProtocolError},
        {"account for node", finder("findAccountForNode", {arg::Long{42}}),
         found(domain::finder_response::Accounts{{account}})},
        {"account for node by text", finder("findAccountForNode", {arg::String{"42"}}), std::nullopt,
         Kind::ProtocolError},
        {"other finder method", finder("findOutputPorts", {arg::Long{1}}), std::nullopt, Kind::OfflineError},
        {"key without id", mid(req::GetEncryptionKey{domain::AccountId(7), std::nullopt}),
         answer(res::EncryptionKeys{{samples::sample_key(0)}})},
        {"key by id", mid(req::GetEncryptionKey{domain::AccountId(7), domain::KeyId(17)}),
         answer(res::EncryptionKeys{{samples::sample_key(17)}})},
        {"account by domain", mid(req::FindAccountByDomainName{"harbour.example"}), answer(res::Accounts{{account}})},
        {"account by id", mid(req::FindAccountById{domain::AccountId(42)}), answer(res::Accounts{{account}})},
        {"account never cached", mid(req::FindAccountById{domain::AccountId(43)}), answer(res::Accounts{})},
        {"auth providers", mid(req::GetAuthProviders{domain::AccountId(42)}),
         answer(res::AuthProviders{{expected_provider()}})},
        {"save document",
         mid(req::SaveDocument{domain::ProviderId(3), saved}),
         answer(res::Documents{{saved}}),
         Kind::OfflineError,
         {{CacheIndex(EntryType::Document, kSaved.to_string()), CacheObject(saved)}}},
        {"find the saved document", mid(req::FindDocumentByUuid{kSaved, true}), answer(res::Documents{{saved}})},
        {"add document",
         mid(req::AddDocument{domain::ProviderId(3), added}),
         answer(res::Documents{{added}}),
         Kind::OfflineError,
         {{CacheIndex(EntryType::Document, kAdded.to_string()), CacheObject(added)}}},
        {"update document",
         mid(req::UpdateDocument{domain::ProviderId(3), printed(added)}),
         answer(res::Documents{{printed(added)}}),
         Kind::OfflineError,
         {{CacheIndex(EntryType::Document, kAdded.to_string()), CacheObject(printed(added))}}},
        {"status of a queued document",
         mid(req::SetDocumentStatus{kQueued, domain::DocumentStatus::Printed}),
         answer(res::Boolean{true}),
         Kind::OfflineError,
         {{CacheIndex(EntryType::Document, kQueued.to_string()), CacheObject(printed(queued))}}},
        {"status of an unknown document",
         mid(req::SetDocumentStatus{kUnknown, domain::DocumentStatus::Printed}),
         std::nullopt,
         Kind::OfflineError,
         {{CacheIndex(EntryType::Document, kUnknown.to_string()), std::nullopt}}},
        {"output port of a document",
         mid(req::SetDocumentOutputPort{kSaved, output}),
         answer(res::Boolean{true}),
         Kind::OfflineError,
         {{CacheIndex(EntryType::OutputPort, kSaved.to_string()), CacheObject(output)}}},
        {"document never queued", mid(req::FindDocumentByUuid{kUnknown, false}), answer(res::Documents{})},
        {"tag group", mid(req::CreateTagGroup{}), answer(res::TagGroups{})},
        {"triggers", mid(req::RetrieveTriggers{domain::AccountId(42), domain::TriggerType::Automation}),
         answer(res::Triggers{samples::sample_triggers().triggers})},
        {"triggers never cached", mid(req::RetrieveTriggers{domain::AccountId(43), domain::TriggerType::Trigger}),
         answer(res::Triggers{})},
        {"storage for service", mid(req::FindStorageForService{domain::ServiceId(12)}),
         answer(res::Storages{{expected_storage()}})},
        {"storage service of a document", mid(req::FindStorageServiceForDocumentUuid{domain::ProviderId(1), kUnknown}),
         answer(res::Ids{{-10}})},
        {"services", mid(req::GetServices{kCaller}), std::nullopt, Kind::OfflineError},
        {"output port by id", mid(req::FindOutputPortById{domain::OutputPortId(12)}), std::nullopt, Kind::OfflineError},
        {"unknown request", mid(domain::MidLevelRequestType{}), std::nullopt, Kind::OfflineError},
        {"document-output work", RemoteMessage(print_work), std::nullopt, Kind::OfflineError},
        {"cache preferences", RemoteMessage(domain::remote_message::RetrieveCachePrefs{}), std::nullopt,
         Kind::OfflineError},
    };
}

asio::awaitable<void> seed(runtime::Addr<OfflineCache> cache) {
    co_await file(cache, "5", CacheObject(samples::sample_input_port()));
    co_await file(cache, "node-42", CacheObject(samples::sample_account()));
    co_await file(cache, "42", CacheObject(samples::sample_account()));
    co_await file(cache, "harbour.example", CacheObject(samples::sample_account()));
    co_await file(cache, "7/0", CacheObject(samples::sample_key(0)));
    co_await file(cache, "7/17", CacheObject(samples::sample_key(17)));
    co_await file(cache, "42", CacheObject(samples::sample_triggers()));
    co_await file(cache, kQueued.to_string(), CacheObject(samples::sample_document(kQueued)));
}

TEST(RemotingProxy, AnswersEachRequestFromTheOfflineCacheWhileOffline) {
    LogCapture log;
    Env env;
    const int code = run(
        env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await seed(cache);
            for (const Case& c : cases()) {
                SCOPED_TRACE(c.name);
                auto reply = co_await ask(proxy, c.request);
                if (c.answer) {
                    EXPECT_TRUE(reply);
                    if (reply) {
                        EXPECT_EQ(*reply, RemoteDelivery::reply(request(c.request), *c.answer));
                    }
                } else {
                    EXPECT_FALSE(reply);
                    if (!reply) {
                        EXPECT_EQ(reply.error().kind(), c.error) << reply.error().display();
                    }
                }
                for (const auto& [index, object] : c.rows) {
                    auto held = co_await find(cache, static_cast<EntryType>(index.entry_type), index.lookup_id);
                    EXPECT_EQ(held, object) << index.lookup_id;
                }
            }
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    for (const std::string line : {
             "debug|Looking up for input port 5 in offline cache",
             "debug|Looking up for account by node id 42 in offline cache",
             "debug|Looking up for account domain harbour.example in offline cache",
             "debug|Looking up for account id 42 in offline cache",
             "debug|Ignoring tag group request in offline mode",
             "debug|Returning dummy storage",
             "warn|Unhandled object tree method: findOutputPorts",
         })
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(RemotingProxy, QueuesEachAuditEventOfATellAndRefusesOtherTellsWhileOffline) {
    Env env;
    const int code =
        run(env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            using Batch = domain::remote_message::BatchAuditEvents;
            TellContent three = request(RemoteMessage(
                Batch{{samples::sample_event("one"), samples::sample_event("two"), samples::sample_event("three")}}));
            auto told = co_await tell(proxy, std::move(three));
            EXPECT_TRUE(told);
            TellContent none = request(RemoteMessage(Batch{}));
            auto empty = co_await tell(proxy, std::move(none));
            EXPECT_TRUE(empty);
            RemoteMessage four(Batch{{samples::sample_event("four")}});
            auto asked = co_await ask(proxy, std::move(four));
            CO_ASSERT_TRUE(asked);
            EXPECT_EQ(*asked, RemoteDelivery::to_primary(RemoteMessage())) << "a delivery to the server, of no kind";
            TellContent beat = domain::HeartBeat();
            auto heartbeat = co_await tell(proxy, std::move(beat));
            CO_ASSERT_TRUE(!heartbeat);
            EXPECT_EQ(heartbeat.error().kind(), Kind::OfflineError);
            TellContent greeting = domain::ClientHello();
            auto hello = co_await tell(proxy, std::move(greeting));
            CO_ASSERT_TRUE(!hello);
            EXPECT_EQ(hello.error().kind(), Kind::OfflineError);
        });
    EXPECT_EQ(code, 0);
    morvik::offlinecache::CacheDatabase db;
    ASSERT_TRUE(db.open(env.data() / "cache.db"));
    auto rows = db.read_queue(EntryType::AuditLogEvent);
    ASSERT_TRUE(rows);
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        auto object =
            morvik::offlinecache::decode(morvik::offlinecache::type_number(EntryType::AuditLogEvent), row.data);
        ASSERT_TRUE(object);
        names.push_back(samples::event_name(std::get<domain::AuditLogEvent>(*object)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four"})) << "one row per event, in order";
}

TEST(RemotingProxy, WithTheOfflineCacheStoppedLookUpsAnswerSendErrorAndFixedAnswersStillCome) {
    Env env;
    env.cache_stopped = true;
    const int code =
        run(env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            std::vector<RemoteMessage> look_ups{
                mid(req::FindAccountById{domain::AccountId(42)}), finder("findInputPort", {arg::String{"5"}}),
                mid(req::SaveDocument{domain::ProviderId(0), samples::sample_document()})};
            for (const auto& message : look_ups) {
                auto reply = co_await ask(proxy, message);
                EXPECT_FALSE(reply);
                if (!reply) {
                    EXPECT_EQ(reply.error().kind(), Kind::SendError);
                }
            }
            auto provider_request = mid(req::GetAuthProviders{domain::AccountId(42)});
            auto providers = co_await ask(proxy, std::move(provider_request));
            EXPECT_TRUE(providers);
            auto tag_request = mid(req::CreateTagGroup{});
            auto tags = co_await ask(proxy, std::move(tag_request));
            EXPECT_TRUE(tags);
        });
    EXPECT_EQ(code, 0);
}

asio::awaitable<remoting::Ask::Reply> ask_task(runtime::Addr<RemotingProxy> proxy, int i) {
    auto asking = ask(proxy, i % 2 == 0 ? mid(req::FindAccountById{domain::AccountId(42)})
                                        : mid(req::GetAuthProviders{domain::AccountId(i)}));
    co_return co_await std::move(asking);
}

TEST(RemotingProxy, AnswersManyConcurrentRequests) {
    Env env;
    const int code = run(
        env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await file(cache, "42", CacheObject(samples::sample_account()));
            std::vector<runtime::JoinHandle<remoting::Ask::Reply>> handles;
            const auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < 64; ++i)
                handles.push_back(runtime::spawn_on(executor, ask_task(proxy, i)));
            int answered = 0;
            for (auto& handle : handles) {
                auto joined = co_await std::move(handle).join();
                if (joined && *joined) ++answered;
            }
            EXPECT_EQ(answered, 64);
        });
    EXPECT_EQ(code, 0);
}

// Stands in for the remoting actor while online: answers each request as the test's table says, and keeps
// what reached it.
struct Forwarded {
    std::mutex mutex;
    std::vector<remoting::Ask> asks;
    std::vector<remoting::Tell> tells;
};

struct FakeRemoting {
    std::shared_ptr<Forwarded> seen;
    std::function<remoting::Ask::Reply(const remoting::Ask&)> answer_ask;
    std::function<remoting::Tell::Reply(const remoting::Tell&)> answer_tell;

    remoting::Ask::Reply handle(remoting::Ask msg, runtime::Context<FakeRemoting>&) {
        auto answer = answer_ask(msg);
        std::lock_guard lock(seen->mutex);
        seen->asks.push_back(std::move(msg));
        return answer;
    }
    remoting::Tell::Reply handle(remoting::Tell msg, runtime::Context<FakeRemoting>&) {
        auto answer = answer_tell(msg);
        std::lock_guard lock(seen->mutex);
        seen->tells.push_back(std::move(msg));
        return answer;
    }
};

// What the server answers a mid-level request while online: the account 42 under another name, so that an
// answer from the cache would show.
RemoteDelivery server_answer(const RemoteDelivery& asked) {
    auto account = samples::sample_account();
    account.name = "from the server";
    return RemoteDelivery::reply(asked, RemoteMessage(domain::MidLevelResponse(res::Accounts{{account}})));
}

TEST(RemotingProxy, OnlineItPassesRequestsAndAnswersThroughUnchanged) {
    struct Row {
        std::string name;
        std::optional<Kind> remote_error;  // the remoting actor's answer: none for the server's delivery
        std::optional<Kind> error;         // what the requester gets: none for the server's delivery
    };
    static const std::vector<Row> rows{
        {"the server's answer", std::nullopt, std::nullopt},
        {"no reply in time", Kind::ReceiveError, Kind::ReceiveError},
        {"connection dropped", Kind::SendError, Kind::SendError},
        {"protocol error", Kind::ProtocolError, Kind::ProtocolError},
    };
    static std::shared_ptr<Forwarded> seen;
    seen = std::make_shared<Forwarded>();
    static std::size_t row = 0;
    Env env;
    const int code = runtime::testing::run_system([&env](runtime::System& system) -> asio::awaitable<void> {
        FakeRemoting fake{
            seen,
            [](const remoting::Ask& asked) -> remoting::Ask::Reply {
                const Row& r = rows[row];
                if (r.remote_error)
                    return commons::Err{r.remote_error == Kind::ReceiveError ? ChannelError::receive_error()
                                        : r.remote_error == Kind::SendError  ? ChannelError::send_error()
                                                                             : ChannelError::protocol_error()};
                return server_answer(asked.delivery);
            },
            [](const remoting::Tell& told) -> remoting::Tell::Reply {
                if (std::holds_alternative<domain::HeartBeat>(told.content))
                    return commons::Err{ChannelError::offline()};
                if (rows[row].remote_error) return commons::Err{ChannelError::receive_error()};
                return {};
            }};
        auto remote = system.new_arbiter("fakeremoting").start(std::move(fake));
        auto cache = system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true));
        EXPECT_TRUE(system.registry().set(cache));
        auto proxy = system.new_arbiter("remotingproxy").start(RemotingProxy(ForwardTargets{remote, remote}));
        for (row = 0; row < rows.size(); ++row) {
            const Row& r = rows[row];
            SCOPED_TRACE(r.name);
            remoting::Ask msg{remoting::AskTimeout::after(std::chrono::seconds(300), true),
                              request(mid(req::FindAccountById{domain::AccountId(42)}))};
            auto sent = proxy.send(msg);
            auto reply = co_await std::move(sent);
            CO_ASSERT_TRUE(reply);
            if (r.error) {
                EXPECT_FALSE(*reply);
                if (!*reply) {
                    EXPECT_EQ(reply->error().kind(), *r.error);
                }
            } else {
                EXPECT_EQ(*reply, server_answer(msg.delivery)) << "the server's delivery, unchanged";
            }
            {
                std::lock_guard lock(seen->mutex);
                CO_ASSERT_TRUE(!seen->asks.empty());
                EXPECT_EQ(seen->asks.back().delivery, msg.delivery) << "forwarded unchanged";
                EXPECT_EQ(seen->asks.back().timeout.has_value(), true);
                EXPECT_EQ(seen->asks.back().timeout->seconds, 300u);
                EXPECT_TRUE(seen->asks.back().timeout->reconnect);
            }
            TellContent batch =
                request(RemoteMessage(domain::remote_message::BatchAuditEvents{{samples::sample_event("online")}}));
            auto told = co_await tell(proxy, std::move(batch));
            EXPECT_EQ(told.has_value(), !r.remote_error.has_value());
            TellContent beat = domain::HeartBeat();
            auto heartbeat = co_await tell(proxy, std::move(beat));
            CO_ASSERT_TRUE(!heartbeat);
            EXPECT_EQ(heartbeat.error().kind(), Kind::OfflineError);
        }
        // Online answers are never filed by the proxy, and nothing was queued.
        EXPECT_EQ(co_await find(cache, EntryType::Account, "42"), std::nullopt);
        auto sent = cache.send(offlinecache::GetAllCacheEntries{CacheIndex(EntryType::AuditLogEvent, "")});
        auto events = co_await std::move(sent);
        CO_ASSERT_TRUE(events && *events);
        EXPECT_TRUE((*events)->empty());

        // A remoting actor that is gone: SendError.
        auto gone = system.new_arbiter("goneremoting").start_with<FakeRemoting>([]() -> FakeRemoting {
            throw std::runtime_error("the remoting actor does not start");
        });
        auto orphan = system.new_arbiter("orphanproxy").start(RemotingProxy(ForwardTargets{gone, gone}));
        auto asking = ask(orphan, mid(req::GetAuthProviders{domain::AccountId(42)}));
        auto refused = co_await std::move(asking);
        CO_ASSERT_TRUE(!refused);
        EXPECT_EQ(refused.error().kind(), Kind::SendError);
        TellContent beat = domain::HeartBeat();
        auto telling = tell(orphan, std::move(beat));
        auto untold = co_await std::move(telling);
        CO_ASSERT_TRUE(!untold);
        EXPECT_EQ(untold.error().kind(), Kind::SendError);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen->tells.size(), 2 * rows.size());
}

// The sign-in rules, through an authentication work item as the authentication query sends it.
struct SignIn {
    std::string name;
    domain::LoginCredentials credentials;
    bool answers_user;
};

RemoteMessage auth_work(const domain::LoginCredentials& credentials) {
    domain::AuthUserIntent intent{domain::AccountId(42), credentials, std::nullopt, std::nullopt};
    return RemoteMessage(
        domain::WorkItemToService{domain::ServiceId(-30), domain::WorkItem::authentication(domain::Intent(intent))});
}

domain::User user_named(std::string name) {
    auto user = samples::sample_user(std::move(name));
    user.provider_id = domain::ProviderId(3);
    return user;
}

TEST(OfflineSignIn, AnswersAUserOnlyForTheSecretFiledAtTheOnlineSignIn) {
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
            for (const auto& [credentials, name] : online) {
                auto remembering = offline_signin::remember(domain::AccountId(42), credentials, user_named(name));
                co_await std::move(remembering);
            }
            // A user filed without a verifier (by an earlier version, or by a secretless sign-in).
            co_await file(cache, "42/fay", CacheObject(user_named("fay")));

            auto verifier = co_await find(cache, EntryType::SignInVerifier, "42/ada");
            CO_ASSERT_TRUE(verifier && std::holds_alternative<morvik::offlinecache::SignInVerifier>(*verifier));
            EXPECT_TRUE(
                morvik::offlinecache::matches("s3cret", std::get<morvik::offlinecache::SignInVerifier>(*verifier)));
            EXPECT_EQ(co_await find(cache, EntryType::User, "42/eyJ.token"), std::nullopt) << "no token is a key";

            const std::vector<SignIn> sign_ins{
                {"right password", C(C::Password{"ada", "s3cret"}), true},
                {"wrong password", C(C::Password{"ada", "S3cret"}), false},
                {"empty password", C(C::Password{"ada", ""}), false},
                {"the name alone where a password is on file", C(C::UserName{"ada"}), false},
                {"password without a verifier", C(C::Password{"fay", "anything"}), false},
                {"the name alone without a verifier", C(C::UserName{"fay"}), true},
                {"card alone", C(C::CardId{std::nullopt, "CARD-1"}), true},
                {"card with a PIN never filed", C(C::CardId{"1234", "CARD-1"}), false},
                {"card with the right PIN", C(C::CardId{"9876", "CARD-2"}), true},
                {"card with a wrong PIN", C(C::CardId{"0000", "CARD-2"}), false},
                {"card without the PIN on file", C(C::CardId{std::nullopt, "CARD-2"}), false},
                {"short id", C(C::ShortId{"4711"}), true},
                {"ID token", C(C::IDToken{"eyJ.token"}), false},
                {"never signed in", C(C::Password{"gus", "pw"}), false},
            };
            for (const SignIn& s : sign_ins) {
                SCOPED_TRACE(s.name);
                auto reply = co_await ask(proxy, auth_work(s.credentials));
                EXPECT_TRUE(reply);
                if (!reply) continue;
                const auto* done = std::get_if<domain::WorkerDoneWork>(&reply->message);
                EXPECT_NE(done, nullptr);
                if (done == nullptr) continue;
                EXPECT_EQ(done->delivery_info, (domain::DeliveryInfo{std::nullopt, std::nullopt, true}));
                EXPECT_EQ(done->done_item.kind(), domain::DoneItem::Kind::Authentication);
                const auto* result = done->done_item.result();
                const auto* intent_result = result ? std::get_if<domain::IntentResult>(result) : nullptr;
                const auto* auth = intent_result ? std::get_if<domain::AuthUserIntentResult>(intent_result) : nullptr;
                EXPECT_NE(auth, nullptr);
                if (auth == nullptr) continue;
                EXPECT_EQ(auth->account_id, domain::AccountId(42));
                EXPECT_EQ(auth->result.has_value(), s.answers_user);
                if (auth->result) {
                    EXPECT_EQ(auth->result->provider_id, domain::ProviderId(3));
                    EXPECT_EQ(auth->result->user.provider_id, domain::ProviderId(3));
                }
            }
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Looking up for user 42/ada in offline cache"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Looking up for user 42/*** in offline cache"), lines.end());
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("eyJ.token"), std::string::npos) << "the token is never logged: " << line;
}

TEST(ChannelUplink, LeavesTheQueuesWholeWhileTheServerIsUnreachable) {
    Env env;
    const int code = run(
        env, [](Env* env, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            // What the offline answers queued ...
            auto save = mid(req::SaveDocument{domain::ProviderId(0), samples::sample_document(kSaved)});
            auto saved = co_await ask(proxy, std::move(save));
            EXPECT_TRUE(saved);
            TellContent batch =
                request(RemoteMessage(domain::remote_message::BatchAuditEvents{{samples::sample_event("one")}}));
            auto told = co_await tell(proxy, std::move(batch));
            EXPECT_TRUE(told);
            // ... a synchronisation through the channel cannot send while the remoting actor refuses.
            auto uplink = offlinecache::channel_uplink();
            auto sending = uplink->send_document(samples::sample_document(kSaved), samples::sample_output_port());
            auto sent = co_await std::move(sending);
            CO_ASSERT_TRUE(!sent);
            EXPECT_EQ(sent.error(), "Channel is offline");
            auto eventing = uplink->send_audit_events({samples::sample_event("one")});
            auto events = co_await std::move(eventing);
            CO_ASSERT_TRUE(!events);
            EXPECT_EQ(events.error(), "Channel is offline");
            auto finding = uplink->find_storage_for_service(domain::ServiceId(12));
            auto storage = co_await std::move(finding);
            EXPECT_FALSE(storage);

            auto own = runtime::System::current()
                           .new_arbiter("synccache")
                           .start(OfflineCache(env->dir / "sync", true, uplink));
            auto queue = own.send(
                offlinecache::CacheUpdate{kSaved.to_string(), CacheObject(samples::sample_document(kSaved)), false});
            EXPECT_TRUE(co_await std::move(queue));
            auto syncing = own.send(offlinecache::SyncCache{std::nullopt});
            auto synced = co_await std::move(syncing);
            CO_ASSERT_TRUE(synced);
            EXPECT_FALSE(*synced) << "a synchronisation that sent nothing is no success";
        });
    EXPECT_EQ(code, 0);
    for (const auto& dir : {env.data(), env.dir / "sync"}) {
        morvik::offlinecache::CacheDatabase db;
        ASSERT_TRUE(db.open(dir / "cache.db"));
        auto documents = db.read_queue(EntryType::Document);
        ASSERT_TRUE(documents);
        EXPECT_EQ(documents->size(), 1u) << dir;
    }
}

}  // namespace
}  // namespace morvik::actor::remotingproxy

namespace morvik::actor::remotingproxy {
namespace {

// Answers the synchronisation's requests as the server would, refusing the output port when told to.
remoting::Ask::Reply server_of_the_uplink(const remoting::Ask& asked, bool refuse_port) {
    const auto* request = std::get_if<domain::MidLevelRequest>(&asked.delivery.message);
    if (request == nullptr) return commons::Err{ChannelError::protocol_error()};
    const auto answer = [&](domain::MidLevelResponse response) {
        return RemoteDelivery::reply(asked.delivery, RemoteMessage(std::move(response)));
    };
    if (const auto* save = std::get_if<req::SaveDocument>(&request->request_type))
        return answer(res::Documents{{save->document}});
    if (std::holds_alternative<req::SetDocumentOutputPort>(request->request_type))
        return answer(res::Boolean{!refuse_port});
    if (const auto* find = std::get_if<req::FindStorageForService>(&request->request_type)) {
        if (find->service_id != domain::ServiceId(12)) return answer(res::Storages{});
        auto first = expected_storage(), last = expected_storage();
        first.uuid = kAdded;
        last.uuid = kSaved;
        return answer(res::Storages{{first, last}});
    }
    return commons::Err{ChannelError::protocol_error()};
}

TEST(ChannelUplink, SendsTheQueuesThroughTheRemotingActorWhenOnline) {
    static std::shared_ptr<Forwarded> seen;
    seen = std::make_shared<Forwarded>();
    static bool refuse_port = false;
    Env env;
    const int code = runtime::testing::run_system([&env](runtime::System& system) -> asio::awaitable<void> {
        FakeRemoting fake{seen, [](const remoting::Ask& asked) { return server_of_the_uplink(asked, refuse_port); },
                          [](const remoting::Tell&) -> remoting::Tell::Reply { return {}; }};
        auto remote = system.new_arbiter("fakeremoting").start(std::move(fake));
        auto uplink = offlinecache::channel_uplink(ForwardTargets{remote, remote});

        auto finding = uplink->find_storage_for_service(domain::ServiceId(12));
        auto storage = co_await std::move(finding);
        CO_ASSERT_TRUE(storage);
        EXPECT_EQ(*storage, std::optional<commons::Uuid>(kSaved)) << "the last storage of the answer";
        auto none_finding = uplink->find_storage_for_service(domain::ServiceId(13));
        auto none = co_await std::move(none_finding);
        CO_ASSERT_TRUE(none);
        EXPECT_EQ(*none, std::nullopt);

        auto cache = system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true, uplink));
        co_await file(cache, "e1", CacheObject(samples::sample_event("one")));
        co_await file(cache, "e2", CacheObject(samples::sample_event("two")));
        co_await file(cache, kQueued.to_string(), CacheObject(samples::sample_document(kQueued)));
        co_await file(cache, kSaved.to_string(), CacheObject(samples::sample_document(kSaved)));
        co_await file(cache, kSaved.to_string(), CacheObject(samples::sample_output_port()));
        auto syncing = cache.send(offlinecache::SyncCache{kAdded});
        auto synced = co_await std::move(syncing);
        CO_ASSERT_TRUE(synced);
        EXPECT_TRUE(*synced);

        // A server that refuses the output port: the document stays queued.
        refuse_port = true;
        co_await file(cache, kUnknown.to_string(), CacheObject(samples::sample_document(kUnknown)));
        co_await file(cache, kUnknown.to_string(), CacheObject(samples::sample_output_port("refused")));
        auto again = cache.send(offlinecache::SyncCache{kAdded});
        auto refused = co_await std::move(again);
        CO_ASSERT_TRUE(refused);
        EXPECT_FALSE(*refused);
    });
    EXPECT_EQ(code, 0);
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->tells.size(), 1u) << "the two events in one batch";
    const auto* told = std::get_if<RemoteDelivery>(&seen->tells[0].content);
    ASSERT_NE(told, nullptr);
    const auto* batch = std::get_if<domain::remote_message::BatchAuditEvents>(&told->message);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->events.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& asked : seen->asks) {
        const auto& type = std::get<domain::MidLevelRequest>(asked.delivery.message).request_type;
        EXPECT_TRUE(std::get<domain::MidLevelRequest>(asked.delivery.message).event_context.has_value());
        if (const auto* save = std::get_if<req::SaveDocument>(&type)) {
            kinds.push_back("save " + save->document.uuid.to_string().substr(34));
            EXPECT_EQ(save->document.storage_details, domain::StorageDetails{kAdded}) << "under the run's storage";
        } else if (const auto* port = std::get_if<req::SetDocumentOutputPort>(&type)) {
            kinds.push_back("port " + port->uuid.to_string().substr(34));
        } else {
            kinds.push_back("storage");
        }
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"storage", "storage", "save 01", "save 02", "port 02", "save ff", "port ff"}));
    morvik::offlinecache::CacheDatabase db;
    ASSERT_TRUE(db.open(env.data() / "cache.db"));
    EXPECT_EQ(db.read_queue(EntryType::AuditLogEvent)->size(), 0u);
    EXPECT_EQ(db.read_queue(EntryType::Document)->size(), 1u) << "the document whose port the server refused";
}

}  // namespace
}  // namespace morvik::actor::remotingproxy
