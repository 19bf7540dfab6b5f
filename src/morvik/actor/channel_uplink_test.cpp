// The channel uplink of the offline cache's synchronisation, through the remoting actor: refused while the
// server is unreachable, and through a stand-in remoting actor that answers as the server would.
#include "morvik/actor/channel_uplink.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/remote_message.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/actor/remotingproxy_test_support.h"
#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remotingproxy {
namespace {

using namespace testing;

// Two databases are filled: the proxy's offline answers queue into the one under env.data(), and a
// second cache under env.dir / "sync" synchronises through the uplink. Each must still hold its
// one document at the end.
TEST(ChannelUplink, LeavesTheQueuesWholeWhileTheServerIsUnreachable) {
    Env env;
    const int code = run(
        env, [](Env* env, runtime::Addr<RemotingProxy> proxy, runtime::Addr<OfflineCache>) -> asio::awaitable<void> {
            // What the offline answers queued ...
            auto save = mid(req::SaveDocument{domain::ProviderId(0), samples::sample_document(kSaved)});
            // Success here means queued, not delivered; the row is read back from the first
            // database after the run.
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
            // Had the uplink gone through the proxy, this send would have succeeded like the save
            // above, and a synchronisation would have taken the document for delivered.
            EXPECT_EQ(sent.error(), "ChannelError(OfflineError)");
            auto eventing = uplink->send_audit_events({samples::sample_event("one")});
            auto events = co_await std::move(eventing);
            CO_ASSERT_TRUE(!events);
            EXPECT_EQ(events.error(), "ChannelError(OfflineError)");
            auto finding = uplink->find_storage_for_service(domain::ServiceId(12));
            auto storage = co_await std::move(finding);
            // The outer result must be the failure. A lookup that reached the server and found no
            // storage would be a success holding nullopt, as the online test shows for service 13.
            EXPECT_FALSE(storage);

            // This cache has a directory of its own, so its queue can be counted apart from the
            // one the proxy filled.
            auto own = runtime::System::current()
                           .new_arbiter("synccache")
                           .start(OfflineCache(env->dir / "sync", true, uplink));
            auto queue = own.send(
                offlinecache::CacheUpdate{kSaved.to_string(), CacheObject(samples::sample_document(kSaved)), false});
            EXPECT_TRUE(co_await std::move(queue));
            auto syncing = own.send(offlinecache::SyncCache{std::nullopt});
            // There are two levels to the answer: synced says that the cache actor replied at all,
            // *synced whether the run sent what was queued. The failed send shows only in the
            // inner one.
            auto synced = co_await std::move(syncing);
            CO_ASSERT_TRUE(synced);
            EXPECT_FALSE(*synced) << "a synchronisation that sent nothing is no success";
        });
    EXPECT_EQ(code, 0);
    // Read once the run has returned. A row removed in spite of the failed send would give 0 here
    // instead of 1.
    for (const auto& dir : {env.data(), env.dir / "sync"}) {
        morvik::offlinecache::CacheDatabase db;
        ASSERT_TRUE(db.open(dir / "cache.db"));
        auto documents = db.read_queue(EntryType::Document);
        ASSERT_TRUE(documents);
        EXPECT_EQ(documents->size(), 1u) << dir;
    }
}

// What the server refuses of the synchronisation's writes.
enum class Refusal { None, PortByBoolean, SaveByErrorReport, PortByErrorReport };

// The refusal travels inside an ordinary response, so the send itself succeeds and the uplink has
// to look into the answer to see that nothing was written.
res::Other error_report(std::string text) {
    res::Other other;
    other.value.set_error().error = std::move(text);
    return other;
}

// Answers the synchronisation's requests as the server would, refusing what it is told to.
remoting::Ask::Reply server_of_the_uplink(const remoting::Ask& asked, Refusal refusal) {
    const auto* request = std::get_if<domain::MidLevelRequest>(&asked.delivery.message);
    // Whatever is not a mid-level request fails as a channel error, so a message of the wrong kind
    // cannot pass for an answered one.
    if (request == nullptr) return commons::Err{ChannelError::protocol_error()};
    const auto answer = [&](domain::MidLevelResponse response) {
        return RemoteDelivery::reply(asked.delivery, RemoteMessage(std::move(response)));
    };
    if (const auto* save = std::get_if<req::SaveDocument>(&request->request_type)) {
        // Only SaveByErrorReport stops at the save. Under the two port refusals the save goes
        // through, so that the run gets as far as the output port.
        if (refusal == Refusal::SaveByErrorReport) return answer(error_report("Document is locked"));
        return answer(res::Documents{{save->document}});
    }
    if (std::holds_alternative<req::SetDocumentOutputPort>(request->request_type)) {
        if (refusal == Refusal::PortByErrorReport) return answer(error_report("No such port"));
        // False for PortByBoolean alone; the error report has returned above, and None gives true.
        return answer(res::Boolean{refusal != Refusal::PortByBoolean});
    }
    if (const auto* find = std::get_if<req::FindStorageForService>(&request->request_type)) {
        if (find->service_id != domain::ServiceId(12)) return answer(res::Storages{});
        // Two storages told apart by their uuid, kAdded first and kSaved last, so the test can see
        // which one the uplink picks.
        auto first = expected_storage(), last = expected_storage();
        first.uuid = kAdded;
        last.uuid = kSaved;
        return answer(res::Storages{{first, last}});
    }
    return commons::Err{ChannelError::protocol_error()};
}

TEST(ChannelUplink, SendsTheQueuesThroughTheRemotingActorWhenOnline) {
    // Static, so that the lambdas can use both without capturing them. The assignments after the
    // declarations start each run of the test afresh, since a static's initialiser runs only once.
    static std::shared_ptr<Forwarded> seen;
    seen = std::make_shared<Forwarded>();
    static Refusal refusal = Refusal::None;
    refusal = Refusal::None;
    Env env;
    commons::testing::LogCapture log;
    const int code = runtime::testing::run_system([&env](runtime::System& system) -> asio::awaitable<void> {
        FakeRemoting fake{seen, [](const remoting::Ask& asked) { return server_of_the_uplink(asked, refusal); },
                          [](const remoting::Tell&) -> remoting::Tell::Reply { return {}; }};
        auto remote = system.new_arbiter("fakeremoting").start(std::move(fake));
        // The one fake actor takes both roles of the targets, so questions and tells end up in the
        // same record.
        auto uplink = offlinecache::channel_uplink(ForwardTargets{remote, remote});

        auto finding = uplink->find_storage_for_service(domain::ServiceId(12));
        auto storage = co_await std::move(finding);
        CO_ASSERT_TRUE(storage);
        EXPECT_EQ(*storage, std::optional<commons::Uuid>(kSaved)) << "the last storage of the answer";
        // An empty list of storages is a successful answer without a value, not an error.
        auto none_finding = uplink->find_storage_for_service(domain::ServiceId(13));
        auto none = co_await std::move(none_finding);
        CO_ASSERT_TRUE(none);
        EXPECT_EQ(*none, std::nullopt);

        auto cache = system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true, uplink));
        co_await file(cache, "e1", CacheObject(samples::sample_event("one")));
        co_await file(cache, "e2", CacheObject(samples::sample_event("two")));
        co_await file(cache, kQueued.to_string(), CacheObject(samples::sample_document(kQueued)));
        co_await file(cache, kSaved.to_string(), CacheObject(samples::sample_document(kSaved)));
        // Filed under the same key as the document before it, which ties the port to that
        // document. kQueued gets no port, so its save is followed by no port request.
        co_await file(cache, kSaved.to_string(), CacheObject(samples::sample_output_port()));
        auto syncing = cache.send(offlinecache::SyncCache{kAdded});
        auto synced = co_await std::move(syncing);
        CO_ASSERT_TRUE(synced);
        EXPECT_TRUE(*synced);

        // A server that refuses a write, by a false flag or by its error report: the document stays queued.
        co_await file(cache, kUnknown.to_string(), CacheObject(samples::sample_document(kUnknown)));
        co_await file(cache, kUnknown.to_string(), CacheObject(samples::sample_output_port("refused")));
        // Each refused run leaves the row in the queue, which is why the next one has the same
        // document to send again without filing it anew.
        for (const Refusal refusing :
             {Refusal::PortByBoolean, Refusal::SaveByErrorReport, Refusal::PortByErrorReport}) {
            // Changed only between runs: the previous synchronisation has been awaited, so the
            // fake is not answering a request at this moment.
            refusal = refusing;
            auto again = cache.send(offlinecache::SyncCache{kAdded});
            auto refused = co_await std::move(again);
            CO_ASSERT_TRUE(refused);
            EXPECT_FALSE(*refused) << static_cast<int>(refusing);
        }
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
        // Holds for the storage lookups as well as for the writes.
        EXPECT_TRUE(std::get<domain::MidLevelRequest>(asked.delivery.message).event_context.has_value());
        if (const auto* save = std::get_if<req::SaveDocument>(&type)) {
            // A uuid is 36 characters as text, so substr(34) leaves its last two digits, such as
            // "02" for kSaved.
            kinds.push_back("save " + save->document.uuid.to_string().substr(34));
            EXPECT_EQ(save->document.storage_details, domain::StorageDetails{kAdded}) << "under the run's storage";
        } else if (const auto* port = std::get_if<req::SetDocumentOutputPort>(&type)) {
            kinds.push_back("port " + port->uuid.to_string().substr(34));
        } else {
            kinds.push_back("storage");
        }
    }
    // The two lookups are the test's own; a run that is given its storage makes none. The first
    // run saves 01 without a port, then 02 with its port. The refusals follow for ff: save and
    // port (false flag), save alone (refused save, so the port is not tried), save and port (error
    // report).
    EXPECT_EQ(kinds, (std::vector<std::string>{"storage", "storage", "save 01", "save 02", "port 02", "save ff",
                                               "port ff", "save ff", "save ff", "port ff"}));
    morvik::offlinecache::CacheDatabase db;
    ASSERT_TRUE(db.open(env.data() / "cache.db"));
    EXPECT_EQ(db.read_queue(EntryType::AuditLogEvent)->size(), 0u);
    // Of the three documents filed, 01 and 02 have left the queue and ff remains after three
    // failed runs.
    EXPECT_EQ(db.read_queue(EntryType::Document)->size(), 1u) << "the document whose writes the server refused";
    const auto lines = log.lines_of("morvik::actor::offlinecache");
    // One reason for each refusing run. A false flag brings no text from the server, so it gets a
    // fixed one; an error report's text is carried into the log.
    for (const char* why : {R"(RequestFailed("Request was not carried out"))",
                            R"(RequestFailed("The server refused the write: Document is locked"))",
                            R"(RequestFailed("The server refused the write: No such port"))"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            fmt::format("error|Error while syncing document to the server: {}", why)),
                  lines.end())
            << why;
    }
}

}  // namespace
}  // namespace morvik::actor::remotingproxy
