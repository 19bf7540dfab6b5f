// The offline cache's two costs that grow with an outage: filing a queued event (one committed row in the
// write-ahead log of cache.db, fsync included, beside the same filing into the memory database alone), and
// synchronising a queue of 10,000 events once the server is back: reading the queue, decoding each event,
// cutting the batches below the frame limit and deleting the rows sent. The server is a double that takes
// every batch at once, so the figure is the cache's own share. The files live under $TMPDIR (or /tmp), whose
// file system sets the price of the fsync.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/sync.h"
#include "morvik/offlinecache/test_support.h"

namespace {
namespace asio = boost::asio;
using namespace morvik::offlinecache;

class TakesEverything final : public Uplink {
public:
    std::size_t events = 0;
    std::size_t batches = 0;

    asio::awaitable<UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent> sent) override {
        events += sent.size();
        ++batches;
        co_return UplinkResult<void>{};
    }
    asio::awaitable<UplinkResult<void>> send_document(domain::Document, std::optional<domain::OutputPort>) override {
        co_return UplinkResult<void>{};
    }
    asio::awaitable<UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(domain::ServiceId) override {
        co_return std::optional<commons::Uuid>();
    }
};

void BM_QueuedEventInsert(benchmark::State& state) {
    const bool memory_only = state.range(0) == 1;
    commons::testing::TempDir scratch("offlinecache-bench");
    CacheDatabase db;
    if (!db.open(scratch / "cache.db")) {
        state.SkipWithError("cannot open the cache");
        return;
    }
    const CacheObject event(testing::sample_event("queued"));
    std::size_t next = 0;
    for (auto _ : state) {
        // Each event is a row of its own, as under its random key in the service.
        if (!db.upsert(std::to_string(next++), event, memory_only)) state.SkipWithError("the insert failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(memory_only ? "memory database" : "cache.db (write-ahead log, fsync)");
}
BENCHMARK(BM_QueuedEventInsert)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SynchroniseQueuedEvents(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    commons::testing::TempDir scratch("offlinecache-bench");
    const auto path = scratch / "cache.db";
    CacheDatabase db;
    if (!db.open(path)) {
        state.SkipWithError("cannot open the cache");
        return;
    }
    const auto bytes = encode(CacheObject(testing::sample_event("queued")));
    auto uplink = std::make_shared<TakesEverything>();
    for (auto _ : state) {
        state.PauseTiming();
        {  // the queue an outage leaves, filed in one transaction so that the setup stays short
            auto raw = sqlite::Connection::open(path.string(), kBusyTimeout).value();
            (void)raw.execute("BEGIN");
            auto insert = raw.prepare(
                                 "INSERT INTO cache_entry(entry_type, lookup_id, timestamp, data) "
                                 "VALUES (7, ?1, CURRENT_TIMESTAMP, ?2)")
                              .value();
            for (std::size_t i = 0; i < count; ++i) {
                insert.reset();
                (void)insert.bind_text(1, commons::Uuid::new_v4().to_string());
                (void)insert.bind_blob(2, bytes);
                (void)insert.run();
            }
            (void)raw.execute("COMMIT");
        }
        state.ResumeTiming();

        asio::io_context io;
        bool ok = false;
        asio::co_spawn(io, synchronise(db, uplink, SyncSettings{}),
                       [&](std::exception_ptr error, CacheResult<void> outcome) { ok = !error && outcome; });
        io.run();
        if (!ok) state.SkipWithError("the synchronisation failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["batches_per_sync"] =
        benchmark::Counter(static_cast<double>(uplink->batches) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SynchroniseQueuedEvents)->Arg(10'000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
