// The two databases of the offline cache, each holding the one table cache_entry: the persistent database
// "cache.db" in the data directory, which survives restarts, and an in-memory database that lives as long
// as the process. Only the offline cache actor (morvik/actor/offlinecache.h) holds one, and uses it from its
// own thread.
//
//     CacheDatabase db;
//     (void)db.open(data_location / "cache.db");              // memory first, then the file; logged
//     auto found = db.find(CacheIndex(EntryType::Account, "42"));   // memory first, then the file
//     VORTA_TRY(db.upsert("42", CacheObject(account), false));
//     db.purge();                                              // rows 3 days old or more, queues spared
//
// The file is created 0600 (in a 0700 directory when the directory has to be made) and kept in SQLite's
// write-ahead-log mode, so that a process killed at any moment loses no committed row. Every value is a
// bound parameter. A write that finds the file locked by another connection waits up to the busy time-out
// (5000 ms), then fails with SQLITE_BUSY.
//
// The queues (documents, entry type 4; audit events, entry type 7) are read oldest first with the row ids,
// and a row leaves its queue only once the synchronisation has sent it (morvik/offlinecache/sync.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "morvik/offlinecache/entry.h"
#include "morvik/offlinecache/error.h"
#include "morvik/offlinecache/sqlite.h"

namespace morvik::offlinecache {

// The cache's records carry the actor's target: database, actor and synchronisation are one component to
// whoever reads the log.
inline constexpr std::string_view kLogTarget = "morvik::actor::offlinecache";

inline constexpr std::string_view kDatabaseFile = "cache.db";
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// Rows last filed this many seconds ago or earlier go at the purge, the queues excepted.
inline constexpr std::int64_t kPurgeAgeSeconds = 259'200;

template <class T>
using CacheResult = commons::Result<T, OfflineCacheError>;

// One row of a queue: its id (the filing order) and its stored bytes.
struct QueuedRow {
    std::int64_t id = 0;
    std::vector<std::uint8_t> data;
};

class CacheDatabase {
public:
    // Neither database open: finds answer nothing, everything else fails with DatabaseError.
    CacheDatabase() = default;

    // Opens the memory database, then the file at `path`, each with the schema. Logs "Database initialized: "
    // with the path, or "Error while opening connection: " with the failure, which is also returned; a
    // failure leaves the databases opened before it in use.
    CacheResult<void> open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout = kBusyTimeout);

    bool memory_open() const noexcept { return memory_.has_value(); }
    bool persistent_open() const noexcept { return persistent_.has_value(); }

    // The object under the key in the first database that holds the key (memory first), decoded; none
    // when neither does. A row that does not decode is that error, whatever the other database holds.
    CacheResult<std::optional<CacheObject>> find(const CacheIndex& index);

    // Files the object under (its entry type, lookup_id) in the memory database and, unless memory_only,
    // in the file. A new key is a new row; a known key keeps its row and id and gets the new bytes and
    // time stamp. Each database that fails is logged ("Cache update error: ") and the others are still
    // written; the update fails unless every database it is meant for is open and took it.
    CacheResult<void> upsert(std::string_view lookup_id, const CacheObject& object, bool memory_only);

    // Every object of the entry type in the file, in row order; rows that do not read or decode are left
    // out. The lookup id must be empty (else logged, and DatabaseError).
    CacheResult<std::vector<CacheObject>> get_all(const CacheIndex& index);

    // Deletes from the file every row filed kPurgeAgeSeconds ago or earlier, except the queued documents
    // and audit events. The memory database is never purged.
    CacheResult<void> purge();

    // The rows of a queue (EntryType::Document or EntryType::AuditLogEvent) in the file, oldest first.
    CacheResult<std::vector<QueuedRow>> read_queue(EntryType queue);
    // Deletes the queue's rows whose ids lie between the two, both included: what one sent batch covered.
    CacheResult<void> delete_queued(EntryType queue, std::int64_t first_id, std::int64_t last_id);
    // Deletes the queue's row `id` if it still holds `data`; false when it was filed anew meanwhile (and
    // so stays queued) or is gone.
    CacheResult<bool> delete_queued_if_unchanged(EntryType queue, std::int64_t id, std::span<const std::uint8_t> data);

private:
    std::optional<sqlite::Connection> memory_;
    std::optional<sqlite::Connection> persistent_;
};

}  // namespace morvik::offlinecache
