// The remoting proxy while online, and the offline cache's uplink through the remoting actor.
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
