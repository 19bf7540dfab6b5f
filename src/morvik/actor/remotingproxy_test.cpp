// The remoting proxy and its offline answers, through the real actors: the remoting actor (not connected,
// so it refuses every request as offline), the offline cache on a database of its own, and the proxy. The
// proxy online and the uplink are in remotingproxy_online_test.cpp, the offline sign-in in
// offline_signin_test.cpp.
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

// One request, what it is answered with (a message in the reply delivery, or an error) and what the cache
// holds afterwards.
struct Case {
    std::string name;
    RemoteMessage request;
    // Empty when the request must fail; error then names the expected kind.
    std::optional<RemoteMessage> answer;
    // Read only when answer is empty. Cases with both an answer and rows still spell it out,
    // because the initializers go by position and rows comes last.
    Kind error = Kind::OfflineError;
    // Checked after the reply. An empty object means that nothing may be held under that index.
    std::vector<std::pair<CacheIndex, std::optional<CacheObject>>> rows = {};
};

// The order of the list matters, since the cases run one after another against the same cache.
// Finding the saved document relies on the save just before it, and the update replaces what the
// add case filed. A case moved or removed can therefore change the result of a later one.
std::vector<Case> cases() {
    const auto account = samples::sample_account();
    const auto port = samples::sample_input_port();
    // kQueued is in the cache before the first case, kSaved and kAdded are put there by the cases
    // themselves, and kUnknown must stay absent throughout.
    const auto queued = samples::sample_document(kQueued);
    const auto saved = samples::sample_document(kSaved);
    const auto added = samples::sample_document(kAdded);
    const auto output = samples::sample_output_port();
    domain::WorkItemToService print_work{
        domain::ServiceId(15), domain::WorkItem::document_output(domain::Intent(domain::PrintOutputIntent{}))};
    // An id that was never cached gives an empty list, not an error: account 43 yields no
    // accounts. The type of a finder argument counts as well as its value, so the text 5 finds the
    // input port while the number 5 is a ProtocolError. Requests without an offline answer keep
    // the OfflineError. An output port is filed under the uuid of its document, not under an id of
    // the port. Setting the status of an unknown document fails and must not create a row.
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

// Fills the cache with what the cases expect to find. The keys must match the ones the offline
// answers look up, or a case would get an empty list instead of its sample.
asio::awaitable<void> seed(runtime::Addr<OfflineCache> cache) {
    co_await file(cache, "5", CacheObject(samples::sample_input_port()));
    // The same account goes in under three keys, one for each way the cases ask for it: by node,
    // by id and by domain name.
    co_await file(cache, "node-42", CacheObject(samples::sample_account()));
    co_await file(cache, "42", CacheObject(samples::sample_account()));
    co_await file(cache, "harbour.example", CacheObject(samples::sample_account()));
    // Two keys of account 7. The case that names no key id expects key 0, the one that names 17
    // expects the other, so a mix-up of the two would show.
    co_await file(cache, "7/0", CacheObject(samples::sample_key(0)));
    co_await file(cache, "7/17", CacheObject(samples::sample_key(17)));
    // Shares the text 42 with the account filed above. Both are expected back later, so the entry
    // type has to be part of the index and this must not overwrite the account.
    co_await file(cache, "42", CacheObject(samples::sample_triggers()));
    // The status case needs this document in place: it expects the printed form of it under the
    // same uuid afterwards.
    co_await file(cache, kQueued.to_string(), CacheObject(samples::sample_document(kQueued)));
}

// Runs the whole list through the proxy, with each request first refused by the unconnected
// remoting actor and then answered offline. Reply, cache contents and log lines are checked in
// turn.
TEST(RemotingProxy, AnswersEachRequestFromTheOfflineCacheWhileOffline) {
    // Set up before the actors start, so that the lines they log during the run are caught.
    LogCapture log;
    Env env;
    const int code = run(
        env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await seed(cache);
            // The vector returned by cases() lives until the loop ends, so c stays valid across
            // the suspensions in the body.
            for (const Case& c : cases()) {
                SCOPED_TRACE(c.name);
                auto reply = co_await ask(proxy, c.request);
                if (c.answer) {
                    EXPECT_TRUE(reply);
                    if (reply) {
                        // Compares the whole delivery and not only the message in it, so a reply
                        // addressed differently from one built for this request would fail as
                        // well.
                        EXPECT_EQ(*reply, RemoteDelivery::reply(request(c.request), *c.answer));
                    }
                } else {
                    EXPECT_FALSE(reply);
                    if (!reply) {
                        EXPECT_EQ(reply.error().kind(), c.error) << reply.error().display();
                    }
                }
                // Runs for failed requests too, which is how the unknown document is shown to have
                // left nothing behind.
                for (const auto& [index, object] : c.rows) {
                    auto held = co_await find(cache, static_cast<EntryType>(index.entry_type), index.lookup_id);
                    // Two empty optionals compare equal, so a row without an object passes only if
                    // the cache holds nothing there.
                    EXPECT_EQ(held, object) << index.lookup_id;
                }
            }
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    // Each line must occur somewhere; order, repeats and further lines are not checked. The
    // warning belongs to the findOutputPorts case, whose requester gets an OfflineError.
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

// Sends audit events by tell and by ask, with an empty batch and two messages without a delivery
// among them, and then reads the queue back from the database file.
TEST(RemotingProxy, QueuesEachAuditEventOfATellAndRefusesOtherTellsWhileOffline) {
    Env env;
    const int code =
        run(env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            using Batch = domain::remote_message::BatchAuditEvents;
            // One tell with three events must give three queue entries, not one entry for the
            // batch.
            TellContent three = request(RemoteMessage(
                Batch{{samples::sample_event("one"), samples::sample_event("two"), samples::sample_event("three")}}));
            auto told = co_await tell(proxy, std::move(three));
            EXPECT_TRUE(told);
            // A batch without events still succeeds and must add nothing to the queue.
            TellContent none = request(RemoteMessage(Batch{}));
            auto empty = co_await tell(proxy, std::move(none));
            EXPECT_TRUE(empty);
            // The same kind of message sent as an ask is queued too. Unlike a tell, whose offline
            // delivery the proxy drops, an ask hands that delivery back, so its content can be
            // checked here.
            RemoteMessage four(Batch{{samples::sample_event("four")}});
            auto asked = co_await ask(proxy, std::move(four));
            CO_ASSERT_TRUE(asked);
            EXPECT_EQ(*asked, RemoteDelivery::to_primary(RemoteMessage())) << "a delivery to the server, of no kind";
            // A heartbeat and a greeting hold no delivery that could be queued, so the refusal of
            // the remoting actor reaches the requester.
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
    // Opened once run has returned, so the check sees what was written to the file and does not
    // depend on the answers of the cache actor.
    morvik::offlinecache::CacheDatabase db;
    ASSERT_TRUE(db.open(env.data() / "cache.db"));
    auto rows = db.read_queue(EntryType::AuditLogEvent);
    ASSERT_TRUE(rows);
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        auto object =
            morvik::offlinecache::decode(morvik::offlinecache::type_number(EntryType::AuditLogEvent), row.data);
        // A row that cannot be decoded ends the test here, before the object is dereferenced
        // below.
        ASSERT_TRUE(object);
        names.push_back(samples::event_name(std::get<domain::AuditLogEvent>(*object)));
    }
    // 3 events from the first tell, 0 from the empty batch and 1 from the ask make 4 rows. The
    // heartbeat and the greeting add none.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four"})) << "one row per event, in order";
}

// Separates the offline answers that need the cache from those made without it, by asking for both
// kinds while the cache actor is stopped.
TEST(RemotingProxy, WithTheOfflineCacheStoppedLookUpsAnswerSendErrorAndFixedAnswersStillCome) {
    Env env;
    // Must be set before run, which receives env and starts the actors.
    env.cache_stopped = true;
    const int code =
        run(env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            // Two reads and one write, each in need of the cache. With a running cache a missing
            // account would give an empty list, so the SendError is what tells a stopped cache
            // from a missing entry.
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
            // The providers and the tag group need no look-up, so both must succeed although the
            // cache is gone.
            auto provider_request = mid(req::GetAuthProviders{domain::AccountId(42)});
            auto providers = co_await ask(proxy, std::move(provider_request));
            EXPECT_TRUE(providers);
            auto tag_request = mid(req::CreateTagGroup{});
            auto tags = co_await ask(proxy, std::move(tag_request));
            EXPECT_TRUE(tags);
        });
    EXPECT_EQ(code, 0);
}

// A coroutine with parameters by value: each task keeps its own address and number in its frame,
// whatever becomes of the loop variable that i was copied from.
asio::awaitable<remoting::Ask::Reply> ask_task(runtime::Addr<RemotingProxy> proxy, int i) {
    // Even numbers look up account 42 in the cache, odd ones ask for an answer that needs no
    // cache. So i = 4 asks for account 42 and i = 5 for the providers of account 5.
    auto asking = ask(proxy, i % 2 == 0 ? mid(req::FindAccountById{domain::AccountId(42)})
                                        : mid(req::GetAuthProviders{domain::AccountId(i)}));
    co_return co_await std::move(asking);
}

// Each ask passes the proxy's mailbox twice, first as an Ask and then as an OfflineRequest, so 64
// asks bring 128 messages. A handler that held the mailbox while waiting for its own
// OfflineRequest would never finish; the spawned tasks keep it moving.
TEST(RemotingProxy, AnswersManyConcurrentRequests) {
    Env env;
    const int code = run(
        env, [](Env*, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await file(cache, "42", CacheObject(samples::sample_account()));
            std::vector<runtime::JoinHandle<remoting::Ask::Reply>> handles;
            const auto executor = co_await asio::this_coro::executor;
            // All tasks are spawned before the first join, so that the requests can overlap
            // instead of running one by one.
            for (int i = 0; i < 64; ++i)
                handles.push_back(runtime::spawn_on(executor, ask_task(proxy, i)));
            int answered = 0;
            for (auto& handle : handles) {
                // join uses up the handle, hence the move; each handle is joined once.
                auto joined = co_await std::move(handle).join();
                // joined tells whether the task itself finished, *joined whether its ask
                // succeeded, and the order of the two tests keeps an empty result from being
                // dereferenced. The content of the answers is not compared, only their number: 32
                // look-ups and 32 provider requests.
                if (joined && *joined) ++answered;
            }
            EXPECT_EQ(answered, 64);
        });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace morvik::actor::remotingproxy
