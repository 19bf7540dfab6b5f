#include "morvik/offlinecache/sync.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "com/kls/trqng/domain/audit.wire.h"
#include "commons/testing/support.h"
#include "morvik/offlinecache/test_support.h"
#include "runtime/testing/support.h"
#include "wire/codec.h"

namespace morvik::offlinecache {
namespace {
using commons::testing::LogCapture;
using commons::testing::TempDir;
using testing::RecordingUplink;

// names(3) gives e0, e1, e2. Names below e10 have the same length, so their sample events encode
// to the same size and the budgets computed from e0 hold for them too.
std::vector<std::string> names(std::size_t count, const std::string& prefix = "e") {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

// The encoded size of the BatchAuditEvents message that carries the events.
std::size_t batch_size(const std::vector<domain::AuditLogEvent>& events) {
    // Builds the wire message itself instead of adding up event sizes, so the framing of each
    // event inside the batch is counted as it is in the budget.
    domain::pb::RBatchSyncAuditEventMsg batch;
    batch.events = domain::audit_events_to_wire(events);
    return wire::encoded_len(batch);
}

// The storage stays unset, so a run with these settings reads the event queue twice, before and
// after the storage step.
SyncSettings with_budget(std::size_t budget) {
    SyncSettings settings;
    settings.event_batch_budget = budget;
    return settings;
}

// Members are destroyed in reverse order, so the database goes before the directory that holds its
// file; keep dir declared ahead of db.
class SyncTest : public ::testing::Test {
protected:
    SyncTest() { EXPECT_TRUE(db.open(dir / "cache.db")); }

    // Each event is filed under a fresh UUID, because an upsert under a repeated lookup id would
    // not add a second row. A failed ASSERT leaves this helper, not the calling test, which then
    // goes on with fewer events.
    void queue_events(const std::vector<std::string>& event_names, std::size_t padding = 0) {
        for (const auto& name : event_names)
            ASSERT_TRUE(db.upsert(commons::Uuid::new_v4().to_string(),
                                  CacheObject(testing::sample_event(name, padding)), false));
    }
    // Files the document under its own UUID, the key that its output port and any later refiling
    // share. EXPECT is used because ASSERT cannot return from a function with a result.
    domain::Document queue_document(const std::string& name) {
        auto document = testing::sample_document();
        document.document_name = name;
        EXPECT_TRUE(db.upsert(document.uuid.to_string(), CacheObject(document), false));
        return document;
    }
    // Counts stored rows without decoding them, so an unreadable row that stayed behind would
    // count as well.
    std::size_t queued(EntryType queue) { return db.read_queue(queue).value().size(); }

    // The uplink's records are not cleared between calls: after two runs they hold what both of
    // them sent.
    CacheResult<void> sync(SyncSettings settings = {}) {
        return runtime::testing::run_until_done(io, synchronise(db, uplink, settings));
    }

    TempDir dir{"offlinecache-sync"};
    CacheDatabase db;
    std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
    boost::asio::io_context io;
};

TEST_F(SyncTest, QueuedEventsGoAsOneBatchInFilingOrderAndLeaveTheQueue) {
    LogCapture log;
    queue_events({"first", "second", "third"});
    ASSERT_TRUE(sync());
    // Three small events fit far inside the default budget, and the second reading of the queue
    // finds it empty, so no further batch is sent.
    ASSERT_EQ(uplink->batches.size(), 1u);
    EXPECT_EQ(uplink->event_names(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(queued(EntryType::AuditLogEvent), 0u);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Got 3 cached events"), lines.end());
}

// An empty queue must produce no message at all, not an empty batch; the log lines show that the
// queues were nevertheless read.
TEST_F(SyncTest, EmptyQueuesSendNothing) {
    LogCapture log;
    ASSERT_TRUE(sync());
    EXPECT_TRUE(uplink->batches.empty());
    EXPECT_TRUE(uplink->documents.empty());
    const auto lines = log.lines_of(kLogTarget);
    // The event queue is read before and after the storage query, the document queue once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug|Got 0 cached events"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug|Got 0 cached documents"), 1);

    // With the storage given there is no query, and the event queue is read once.
    LogCapture given;
    // A given storage leaves nothing to ask, so there is no gap in which new events could be filed
    // and no second reading.
    ASSERT_TRUE(sync(SyncSettings{.storage = offline_storage_uuid()}));
    const auto once = given.lines_of(kLogTarget);
    EXPECT_EQ(std::count(once.begin(), once.end(), "debug|Got 0 cached events"), 1);
    EXPECT_EQ(std::count(once.begin(), once.end(), "debug|Got 0 cached documents"), 1);
}

TEST_F(SyncTest, EventsFiledWhileTheStorageIsAskedGoAheadOfTheDocuments) {
    LogCapture log;
    queue_events({"before"});
    queue_document("report");
    // The hook files its event from inside the uplink call, after the first reading of the event
    // queue and before the second.
    uplink->storage_hook = [&] { queue_events({"meanwhile"}); };
    // Naming a service is what makes the run put the storage question, and with it run the hook.
    // The uplink's default answer names no storage, which does not stop the document.
    ASSERT_TRUE(sync(SyncSettings{.storage_service = domain::ServiceId(12)}));
    EXPECT_EQ(uplink->event_names(), (std::vector<std::string>{"before", "meanwhile"}));
    // One batch for each reading: "before" has left the queue by the time "meanwhile" is read, so
    // neither event is sent twice.
    ASSERT_EQ(uplink->batches.size(), 2u);
    ASSERT_EQ(uplink->documents.size(), 1u);
    EXPECT_EQ(queued(EntryType::AuditLogEvent), 0u);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug|Got 1 cached events"), 2);
}

TEST_F(SyncTest, EventBatchesStayWithinTheBudgetAndTogetherCarryEveryEventOnceInOrder) {
    struct Case {
        const char* name;
        std::size_t events;
        std::size_t padding;
        std::size_t budget;
        // A lower bound, so the split may cut batches shorter than the budget allows without
        // failing the test.
        std::size_t at_least_batches;
    };
    // The first budget holds three events plus 8 spare bytes, so ten events need 3 + 3 + 3 + 1,
    // four batches. The second has one spare byte, so each event goes alone. In the third, 90
    // events of 120,000 padding bytes make 10,800,000 bytes, more than the 9,934,464 of the
    // default budget, so at least two batches are needed.
    const std::vector<Case> cases = {
        {"a few per batch", 10, 0, 3 * batch_size({testing::sample_event("e0")}) + 8, 4},
        {"one per batch", 4, 0, batch_size({testing::sample_event("e0")}) + 1, 4},
        {"the frame limit", 90, 120'000, kEventBatchBudget, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one uplink, and the batches of the case before would otherwise show up
        // in event_names.
        uplink->batches.clear();
        queue_events(names(c.events), c.padding);
        ASSERT_TRUE(sync(with_budget(c.budget)));
        // Comparing the whole list catches a lost, repeated or reordered event at a batch border.
        EXPECT_EQ(uplink->event_names(), names(c.events));
        EXPECT_GE(uplink->batches.size(), c.at_least_batches);
        // Each batch is encoded again here, so the limit is checked on what was really sent and
        // not on the splitter's own sums.
        for (const auto& batch : uplink->batches)
            EXPECT_LE(batch_size(batch), c.budget);
        EXPECT_EQ(queued(EntryType::AuditLogEvent), 0u);
    }
}

TEST_F(SyncTest, AFailedBatchEndsTheEventsAndLeavesItAndLaterOnesForTheNextRun) {
    LogCapture log;
    queue_events(names(6));
    // Six events thus split into e0 e1, e2 e3 and e4 e5; the 4 spare bytes are too few for a third
    // event.
    const std::size_t budget = 2 * batch_size({testing::sample_event("e0")}) + 4;  // two events a batch
    int calls = 0;
    uplink->on_events = [&](const auto&) -> UplinkResult<void> {
        // The test is >= 2 and not == 2, so any later send in the same run is refused too,
        // including one from a second reading of the queue.
        if (++calls >= 2) return commons::Err{std::string("ChannelError(OfflineError)")};  // offline from then on
        return {};
    };
    auto outcome = sync(with_budget(budget));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), OfflineCacheError::Kind::ChannelError);
    // The uplink records a batch after on_events accepts it, so the refused e2 and e3 do not
    // appear, and four rows remain.
    EXPECT_EQ(uplink->event_names(), (std::vector<std::string>{"e0", "e1"}));
    EXPECT_EQ(queued(EntryType::AuditLogEvent), 4u);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error|Error while syncing event to the server: ChannelError(OfflineError)"),
              lines.end());

    // An empty callback makes the uplink accept everything again. Its records still hold e0 and e1
    // from the first run, so the full list below proves that the second run sent just e2 to e5.
    uplink->on_events = nullptr;
    ASSERT_TRUE(sync(with_budget(budget)));
    EXPECT_EQ(uplink->event_names(), names(6)) << "each event once, in order";
    EXPECT_EQ(queued(EntryType::AuditLogEvent), 0u);
}

TEST_F(SyncTest, UnreadableEventsLeaveUnsentAndOneTooLargeForAnyFrameStaysQueued) {
    LogCapture log;
    queue_events({"a"});
    {
        // Writes past the cache's own encoding, which is how a row that does not decode gets into
        // the file. The block closes this second connection before the cache files more events.
        // The row lands between two good ones, so the events after it must still be read.
        auto raw = sqlite::Connection::open((dir / "cache.db").string(), std::chrono::milliseconds(0)).value();
        ASSERT_TRUE(
            raw.execute("INSERT INTO cache_entry(entry_type, lookup_id, timestamp, data) "
                        "VALUES (7, 'broken', CURRENT_TIMESTAMP, x'ff')"));
    }
    queue_events({"huge"}, 5000);
    queue_events({"b"});
    // Room for three small events, so "a" and "b" can share a batch, while the 5,000 bytes of
    // padding put "huge" over the budget even when alone. The run still succeeds: an oversized
    // event does not count as a failure.
    const std::size_t budget = 3 * batch_size({testing::sample_event("a")});
    ASSERT_TRUE(sync(with_budget(budget)));
    EXPECT_EQ(uplink->event_names(), (std::vector<std::string>{"a", "b"}));
    // The row that stays is decoded to show which one it is; a count of one would also fit the
    // broken row having stayed.
    auto left = db.read_queue(EntryType::AuditLogEvent).value();
    ASSERT_EQ(left.size(), 1u) << "only the event no frame can carry";
    EXPECT_EQ(testing::event_name(
                  std::get<domain::AuditLogEvent>(decode(type_number(EntryType::AuditLogEvent), left[0].data).value())),
              "huge");
    // One record each time the queue is read: before and after the storage query.
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("too large") != std::string::npos; }),
              2);
}

TEST_F(SyncTest, DocumentsAreSavedUnderTheStorageOfTheRun) {
    const auto real = *commons::Uuid::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
    const auto given = *commons::Uuid::parse("12345678-1234-4234-8234-123456789abc");
    struct Case {
        const char* name;
        std::optional<commons::Uuid> storage;
        std::optional<domain::ServiceId> service;
        // What the uplink would reply if asked. The first two cases set a real storage here and
        // expect another one, which shows that the reply plays no part in them.
        UplinkResult<std::optional<commons::Uuid>> answer;
        commons::Uuid expected;
        // Empty where no particular log line is expected; the check is then skipped.
        std::string log_line;
    };
    const std::vector<Case> cases = {
        {"named by the request", given, domain::ServiceId(12), std::optional(real), given, ""},
        {"no storage service", std::nullopt, std::nullopt, std::optional(real), offline_storage_uuid(), ""},
        {"the server's storage", std::nullopt, domain::ServiceId(12), std::optional(real), real,
         "debug|Acquired real storage id: 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
        {"the server names none", std::nullopt, domain::ServiceId(12), std::optional<commons::Uuid>(),
         offline_storage_uuid(), "warn|No storage for service 12 on the server!"},
        {"the question fails", std::nullopt, domain::ServiceId(12), commons::Err{std::string("Channel receive error")},
         offline_storage_uuid(), "warn|No storage for service 12 on the server!"},
    };
    EXPECT_EQ(offline_storage_uuid().to_string(), "11111111-1111-1111-1111-111111111111");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        uplink->documents.clear();
        uplink->storage = c.answer;
        auto document = queue_document(c.name);
        SyncSettings settings;
        settings.storage = c.storage;
        settings.storage_service = c.service;
        // The run must succeed in every case, even when the question fails: the document then
        // falls back to the offline storage instead of waiting.
        ASSERT_TRUE(sync(settings));
        ASSERT_EQ(uplink->documents.size(), 1u);
        // Only the storage is replaced before the whole documents are compared, so a change to any
        // other field in transit fails too. The sample document starts with a storage that no case
        // expects, so leaving it untouched fails as well.
        auto expected = document;
        expected.storage_details = domain::StorageDetails{c.expected};
        EXPECT_EQ(uplink->documents[0].document, expected);
        EXPECT_EQ(queued(EntryType::Document), 0u);
        if (!c.log_line.empty()) {
            const auto lines = log.lines_of(kLogTarget);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end());
        }
    }
}

TEST_F(SyncTest, ADocumentGoesWithTheOutputPortFiledUnderItsUuid) {
    LogCapture log;
    const auto with_port = queue_document("with port");
    const auto without = queue_document("without");
    // The port has the same lookup id as the document but another entry type, so it is stored
    // beside the document and does not replace it.
    ASSERT_TRUE(db.upsert(with_port.uuid.to_string(), CacheObject(testing::sample_output_port("Floor 3")), false));
    ASSERT_TRUE(sync());
    ASSERT_EQ(uplink->documents.size(), 2u);
    EXPECT_EQ(uplink->documents[0].document.document_name, "with port");
    ASSERT_TRUE(uplink->documents[0].output_port);
    EXPECT_EQ(*uplink->documents[0].output_port, testing::sample_output_port("Floor 3"));
    EXPECT_EQ(uplink->documents[1].document.document_name, "without");
    EXPECT_FALSE(uplink->documents[1].output_port);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Found matching output port in cache: Floor 3"), lines.end());
    (void)without;
}

// Unlike a failed event batch, a refused document does not end its phase: "three" still goes, and
// the run reports the failure at the end.
TEST_F(SyncTest, ADocumentTheServerDidNotTakeStaysQueuedAndTheOthersGo) {
    LogCapture log;
    queue_document("one");
    queue_document("refused");
    queue_document("three");
    uplink->on_document = [](const domain::Document& d) -> UplinkResult<void> {
        if (d.document_name == "refused") return commons::Err{std::string("ChannelError(ReceiveError)")};
        return {};
    };
    auto outcome = sync();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), OfflineCacheError::Kind::ChannelError);
    ASSERT_EQ(uplink->documents.size(), 2u);
    auto left = db.read_queue(EntryType::Document).value();
    ASSERT_EQ(left.size(), 1u);
    // 4 is the entry type number of documents, which tells decode how to read the bytes.
    EXPECT_EQ(std::get<domain::Document>(decode(4, left[0].data).value()).document_name, "refused");
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error|Error while syncing document to the server: ChannelError(ReceiveError)"),
              lines.end());
}

// Guards the deletion after a send: removing the row by its UUID alone would also discard the
// status filed while the old data was on its way.
TEST_F(SyncTest, ADocumentFiledAnewWhileItWasSentGoesAgainWithItsNewData) {
    auto document = queue_document("report");
    auto printed = document;
    printed.status = domain::DocumentStatus::Printed;
    bool refiled = false;
    uplink->on_document = [&](const domain::Document&) -> UplinkResult<void> {
        // Files the new status once, in the middle of the first send. Without the flag, the second
        // run would refile the row again and the queue would not empty. A failed upsert leaves the
        // flag false, which the ASSERT after the run reports.
        if (!refiled) refiled = bool(db.upsert(document.uuid.to_string(), CacheObject(printed), false));
        return {};
    };
    // The run counts as a success although a row remains, since the server took all that was sent.
    ASSERT_TRUE(sync());
    ASSERT_TRUE(refiled);
    ASSERT_EQ(queued(EntryType::Document), 1u);
    ASSERT_TRUE(sync());
    ASSERT_EQ(uplink->documents.size(), 2u);
    EXPECT_EQ(uplink->documents[1].document.status, domain::DocumentStatus::Printed);
    EXPECT_EQ(queued(EntryType::Document), 0u);
}

TEST_F(SyncTest, AnUnreadableDocumentIsDroppedUnsent) {
    auto raw = sqlite::Connection::open((dir / "cache.db").string(), std::chrono::milliseconds(0)).value();
    // Entry type 4 puts the row in the document queue, ahead of the good document, so the run has
    // to get past it.
    ASSERT_TRUE(
        raw.execute("INSERT INTO cache_entry(entry_type, lookup_id, timestamp, data) "
                    "VALUES (4, 'broken', CURRENT_TIMESTAMP, x'ff')"));
    queue_document("good");
    ASSERT_TRUE(sync());
    ASSERT_EQ(uplink->documents.size(), 1u);
    EXPECT_EQ(uplink->documents[0].document.document_name, "good");
    EXPECT_EQ(queued(EntryType::Document), 0u);
}

TEST(Sync, WithoutTheFileNothingIsSentAndTheOutcomeSaysSo) {
    // The database is left unopened, so the run has to fail with an error before it turns to the
    // uplink.
    CacheDatabase db;
    auto uplink = std::make_shared<RecordingUplink>();
    boost::asio::io_context io;
    auto outcome = runtime::testing::run_until_done(io, synchronise(db, uplink, {}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "Database error");
    EXPECT_TRUE(uplink->batches.empty());
    EXPECT_TRUE(uplink->documents.empty());
}

TEST(Sync, TheUnconnectedUplinkRefusesEverything) {
    TempDir dir("offlinecache-sync");
    CacheDatabase db;
    ASSERT_TRUE(db.open(dir / "cache.db"));
    ASSERT_TRUE(db.upsert("e", CacheObject(testing::sample_event("e")), false));
    boost::asio::io_context io;
    auto outcome = runtime::testing::run_until_done(io, synchronise(db, unconnected_uplink(), {}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "Channel error");
    // The refused event must still be queued: this uplink is in use until a server channel exists,
    // and events filed by then have to survive each run.
    EXPECT_EQ(db.read_queue(EntryType::AuditLogEvent).value().size(), 1u);
}

}  // namespace
}  // namespace morvik::offlinecache
