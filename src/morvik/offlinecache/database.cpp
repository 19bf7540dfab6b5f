/*
 * Keeps encoded cache objects in two SQLite databases of the same schema, one in memory and one in
 * a file. Look-ups try memory before the file, and writes go to both unless the caller asks for
 * memory alone. Listing, purging and the queue operations work on the file only. A queue is read
 * as raw rows with their ids, and those ids are later used to delete what has been handled. open
 * has to run first: without a connection the operations report a database error, except find,
 * which reports nothing found.
 */
#include "morvik/offlinecache/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "morvik/zedf/files.h"

namespace morvik::offlinecache {
namespace {

// The statement texts keep their line breaks and indentation: they are the database's documented
// interface, and what a reader of the file finds in its schema.
constexpr const char* kSchema =
    "\nCREATE TABLE IF NOT EXISTS cache_entry(\n    id INTEGER PRIMARY KEY,\n    entry_type INTEGER NOT NULL,\n"
    "    lookup_id TEXT NOT NULL,\n    timestamp TEXT,\n    data BLOB NOT NULL);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS type_lookup_idx\n    ON cache_entry(entry_type, lookup_id);\n";
constexpr std::string_view kFind = "\nSELECT data\n    FROM cache_entry\n    WHERE entry_type=?1 AND lookup_id=?2\n";
// The conflict clause relies on the unique index over entry_type and lookup_id; SQLite rejects the
// statement without it. An update keeps the row's id, so an overwritten queue entry keeps its
// place in the reading order.
constexpr std::string_view kUpsert =
    "\nINSERT INTO cache_entry(entry_type, lookup_id, timestamp, data)\n    VALUES (?1, ?2, CURRENT_TIMESTAMP, ?3)\n"
    "    ON CONFLICT (entry_type, lookup_id)\n        DO UPDATE SET timestamp=CURRENT_TIMESTAMP, data=?3\n";
constexpr std::string_view kGetAll = "\nSELECT data\n    FROM cache_entry\n    WHERE entry_type=?1\n";
// Both times are UTC seconds, and the limit is inclusive: with ?1 at 60, a row stamped 60 seconds
// ago goes and one of 59 seconds stays. A row without a timestamp compares as NULL and stays, as
// do types 4 and 7 at whatever age.
constexpr std::string_view kPurge =
    "\nDELETE\n    FROM cache_entry\n    WHERE (strftime('%s','now') - strftime('%s',timestamp)) >= ?1"
    " AND entry_type != 4 AND entry_type != 7\n";
constexpr std::string_view kReadQueue =
    "\nSELECT id, data\n    FROM cache_entry\n    WHERE entry_type=?1\n    ORDER BY id\n";
// BETWEEN includes both ends: 5 and 8 delete ids 5, 6, 7 and 8 as far as they are of the given
// type. Rows of other types within the range stay.
constexpr std::string_view kDeleteQueued =
    "\nDELETE\n    FROM cache_entry\n    WHERE entry_type=?1 AND id BETWEEN ?2 AND ?3\n";
// Comparing the data as well spares a row that was overwritten under the same id after it was
// read.
constexpr std::string_view kDeleteQueuedIfUnchanged =
    "\nDELETE\n    FROM cache_entry\n    WHERE entry_type=?1 AND id=?2 AND data=?3\n";

constexpr unsigned kFileMode = 0600;

OfflineCacheError sql(sqlite::Error error) {
    return OfflineCacheError::sql(std::move(error));
}

// Creates the file (and a missing directory) before SQLite does, so that it is only ever the service's
// own: SQLite would create it 0644, and its log and shared-memory files take the file's mode.
CacheResult<void> prepare_file(const std::filesystem::path& path) {
    // File errors are reported as SQLITE_CANTOPEN, so callers get them in the same form as a
    // failure of SQLite's own open.
    const auto failed = [&](std::error_code ec) {
        return commons::Err{
            sql(sqlite::Error{SQLITE_CANTOPEN, fmt::format("cannot create {}: {}", path.native(), ec.message())})};
    };
    if (path.has_parent_path()) {
        if (auto ec = zedf::make_private_dirs(path.parent_path())) return failed(ec);
    }
    // The mode given here applies only when the call creates the file. An existing file keeps its
    // mode, which is why it is checked below.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return failed(std::error_code(errno, std::system_category()));
    struct stat st {};
    std::error_code ec;
    // Group and other bits are tested: 0644 & 0077 is 0044, so the mode is reset, while 0600 gives
    // 0 and is left alone. errno is stored at once because close may change it. The descriptor is
    // closed before SQLite opens the file, as closing one drops the process's POSIX locks on that
    // file.
    if (::fstat(fd, &st) != 0) {
        ec.assign(errno, std::system_category());
    } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, kFileMode) != 0) {
        ec.assign(errno, std::system_category());
    }
    ::close(fd);
    if (ec) return failed(ec);
    return {};
}

CacheResult<sqlite::Connection> open_connection(const std::string& name, std::chrono::milliseconds busy_timeout,
                                                bool write_ahead_log) {
    auto connection = sqlite::Connection::open(name, busy_timeout);
    if (!connection) return commons::Err{sql(std::move(connection).error())};
    // A mode SQLite cannot use on this file system leaves the rollback journal, which is as safe.
    if (write_ahead_log) {
        if (auto wal = connection->execute("PRAGMA journal_mode=WAL"); !wal) return commons::Err{sql(wal.error())};
    }
    // The schema uses IF NOT EXISTS, so an existing file passes through this step with its rows
    // kept.
    if (auto schema = connection->execute(kSchema); !schema) return commons::Err{sql(schema.error())};
    return std::move(connection).value();
}

// There are three outcomes: an error, a success without a value when no row matches, and the
// decoded object. Data that does not decode is an error here, whereas get_all skips it.
CacheResult<std::optional<CacheObject>> find_in(sqlite::Connection& db, const CacheIndex& index) {
    auto stmt = db.cached(kFind);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& find = **stmt;
    if (auto b = find.bind_int(1, index.entry_type); !b) return commons::Err{sql(b.error())};
    if (auto b = find.bind_text(2, index.lookup_id); !b) return commons::Err{sql(b.error())};
    auto row = find.step();
    if (!row) return commons::Err{sql(row.error())};
    if (!*row) return std::optional<CacheObject>();
    auto bytes = find.column_blob(0);
    if (!bytes) return commons::Err{sql(bytes.error())};
    auto object = decode(index.entry_type, *bytes);
    if (!object) return commons::Err{std::move(object).error()};
    return std::optional<CacheObject>(std::move(object).value());
}

// The bytes arrive already encoded, so upsert can write the same encoding to both databases.
CacheResult<void> upsert_in(sqlite::Connection& db, std::uint32_t entry_type, std::string_view lookup_id,
                            std::span<const std::uint8_t> bytes) {
    auto stmt = db.cached(kUpsert);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& upsert = **stmt;
    if (auto b = upsert.bind_int(1, entry_type); !b) return commons::Err{sql(b.error())};
    if (auto b = upsert.bind_text(2, lookup_id); !b) return commons::Err{sql(b.error())};
    if (auto b = upsert.bind_blob(3, bytes); !b) return commons::Err{sql(b.error())};
    if (auto run = upsert.run(); !run) return commons::Err{sql(run.error())};
    return {};
}

bool is_queue(EntryType type) {
    return type == EntryType::Document || type == EntryType::AuditLogEvent;
}

}  // namespace

// Memory is opened and stored before the file is touched. If the file then fails, the error is
// returned but the memory database remains, so find and memory-only upserts still work.
CacheResult<void> CacheDatabase::open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
    const auto fail = [](OfflineCacheError error) {
        LOG_ERROR("Error while opening connection: {}", error.text());
        return commons::Err{std::move(error)};
    };
    auto memory = open_connection(":memory:", busy_timeout, false);
    if (!memory) return fail(std::move(memory).error());
    memory_.emplace(std::move(memory).value());

    if (auto prepared = prepare_file(path); !prepared) return fail(std::move(prepared).error());
    auto persistent = open_connection(path.string(), busy_timeout, true);
    if (!persistent) return fail(std::move(persistent).error());
    persistent_.emplace(std::move(persistent).value());
    LOG_DEBUG("Database initialized: {:?}", path.string());
    return {};
}

CacheResult<std::optional<CacheObject>> CacheDatabase::find(const CacheIndex& index) {
    // Memory goes first because a memory-only upsert can leave an older copy in the file.
    for (auto* db : {&memory_, &persistent_}) {
        if (!*db) continue;
        auto found = find_in(**db, index);
        // An error ends the search just as a hit does; the file is not tried after a failed memory
        // look-up.
        if (!found || *found) return found;
    }
    return std::optional<CacheObject>();
}

CacheResult<void> CacheDatabase::upsert(std::string_view lookup_id, const CacheObject& object, bool memory_only) {
    const auto bytes = encode(object);
    std::optional<OfflineCacheError> first;
    // A failed write does not stop the other one. If memory fails with one error and the file with
    // another, both are logged and the memory error is returned. A database that is not open
    // counts as a failure too, but is not logged here.
    const auto write = [&](std::optional<sqlite::Connection>& db) {
        if (!db) {
            if (!first) first = OfflineCacheError::database();
            return;
        }
        auto written = upsert_in(*db, object.entry_type(), lookup_id, bytes);
        if (written) return;
        LOG_ERROR("Cache update error: Err({})", written.error().debug_text());
        if (!first) first = std::move(written).error();
    };
    write(memory_);
    if (!memory_only) write(persistent_);
    if (first) return commons::Err{std::move(*first)};
    return {};
}

CacheResult<std::vector<CacheObject>> CacheDatabase::get_all(const CacheIndex& index) {
    // The listing covers a whole entry type, so an index that names a single entry is refused
    // rather than having its id ignored.
    if (!index.lookup_id.empty()) {
        LOG_ERROR("find_persistent_cache_entries, lookup_id MUST BE INVALID");
        return commons::Err{OfflineCacheError::database()};
    }
    if (!persistent_) return commons::Err{OfflineCacheError::database()};
    auto stmt = persistent_->cached(kGetAll);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& all = **stmt;
    if (auto b = all.bind_int(1, index.entry_type); !b) return commons::Err{sql(b.error())};
    std::vector<CacheObject> objects;
    for (;;) {
        auto row = all.step();
        // A failing step discards the objects gathered so far, so the caller gets no partial list.
        if (!row) return commons::Err{sql(row.error())};
        if (!*row) break;
        auto bytes = all.column_blob(0);
        // An unreadable row is passed over: of three rows whose second does not decode, the first
        // and third are returned.
        if (!bytes) continue;
        if (auto object = decode(index.entry_type, *bytes)) objects.push_back(std::move(object).value());
    }
    return objects;
}

CacheResult<void> CacheDatabase::purge() {
    // Entries in the memory database are not aged out by this call.
    if (!persistent_) return commons::Err{OfflineCacheError::database()};
    auto stmt = persistent_->cached(kPurge);
    if (!stmt) return commons::Err{sql(stmt.error())};
    if (auto b = (*stmt)->bind_int(1, kPurgeAgeSeconds); !b) return commons::Err{sql(b.error())};
    if (auto run = (*stmt)->run(); !run) return commons::Err{sql(run.error())};
    return {};
}

// Rows come in ascending id order and undecoded, so the first and last ids of a batch can serve as
// the bounds of delete_queued. The raw bytes are what delete_queued_if_unchanged needs for its
// comparison.
CacheResult<std::vector<QueuedRow>> CacheDatabase::read_queue(EntryType queue) {
    if (!is_queue(queue) || !persistent_) return commons::Err{OfflineCacheError::database()};
    auto stmt = persistent_->cached(kReadQueue);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& read = **stmt;
    if (auto b = read.bind_int(1, type_number(queue)); !b) return commons::Err{sql(b.error())};
    std::vector<QueuedRow> rows;
    for (;;) {
        auto row = read.step();
        if (!row) return commons::Err{sql(row.error())};
        if (!*row) break;
        QueuedRow queued{read.column_int(0), {}};
        // A row whose data is not a BLOB is kept with no bytes: it does not decode, and leaves with its batch.
        if (auto bytes = read.column_blob(1)) queued.data.assign(bytes->begin(), bytes->end());
        rows.push_back(std::move(queued));
    }
    return rows;
}

// Deletes by id alone, whatever the rows hold by now. Ids in the range that no longer exist are no
// error.
CacheResult<void> CacheDatabase::delete_queued(EntryType queue, std::int64_t first_id, std::int64_t last_id) {
    if (!is_queue(queue) || !persistent_) return commons::Err{OfflineCacheError::database()};
    auto stmt = persistent_->cached(kDeleteQueued);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& del = **stmt;
    if (auto b = del.bind_int(1, type_number(queue)); !b) return commons::Err{sql(b.error())};
    if (auto b = del.bind_int(2, first_id); !b) return commons::Err{sql(b.error())};
    if (auto b = del.bind_int(3, last_id); !b) return commons::Err{sql(b.error())};
    if (auto run = del.run(); !run) return commons::Err{sql(run.error())};
    return {};
}

// False means that no row matched, because it is gone or its data has changed since it was read;
// that is a success, not an error. If row 5 was read with one content and then upserted with
// another, it stays queued and the result is false.
CacheResult<bool> CacheDatabase::delete_queued_if_unchanged(EntryType queue, std::int64_t id,
                                                            std::span<const std::uint8_t> data) {
    if (!is_queue(queue) || !persistent_) return commons::Err{OfflineCacheError::database()};
    auto stmt = persistent_->cached(kDeleteQueuedIfUnchanged);
    if (!stmt) return commons::Err{sql(stmt.error())};
    sqlite::Statement& del = **stmt;
    if (auto b = del.bind_int(1, type_number(queue)); !b) return commons::Err{sql(b.error())};
    if (auto b = del.bind_int(2, id); !b) return commons::Err{sql(b.error())};
    if (auto b = del.bind_blob(3, data); !b) return commons::Err{sql(b.error())};
    if (auto run = del.run(); !run) return commons::Err{sql(run.error())};
    // SQLite counts the rows of the connection's latest write, so this has to be read before
    // another statement changes data.
    return persistent_->changes() > 0;
}

}  // namespace morvik::offlinecache
