/*
 * Runs CacheDatabase against real SQLite files in a temporary directory and checks what it files,
 * finds, purges and queues, and what it reports when a file or a lock stands in its way. The
 * fixture hands out databases on one path, so opening another one stands for a later run: it sees
 * the same file but starts with an empty memory database. A plain connection beside it plants
 * rows, ages time stamps, holds locks and counts what really reached the disk. That connection
 * creates no table, so the cache has to be opened first. Tests that check log lines start their
 * capture before the call that writes them.
 */
#include "morvik/offlinecache/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/offlinecache/test_support.h"
#include "morvik/offlinecache/verifier.h"
#include "wire/codec.h"

namespace morvik::offlinecache {
namespace {
using commons::testing::LogCapture;
using commons::testing::TempDir;
using namespace std::chrono_literals;

// A connection of the test's own to the cache's file, for what the cache never does itself: rows of any
// age or content, and locks.
struct Raw {
    explicit Raw(const std::filesystem::path& path) : db(sqlite::Connection::open(path.string(), 0ms).value()) {}

    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
    // calling test is marked failed but carries on.
    void exec(const std::string& sql) {
        auto done = db.execute(sql.c_str());
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }
    // Reads the first column of the first row, so the query has to yield one, as count(*) does
    // even on an empty table. The check is an EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::int64_t integer(const std::string& sql) {
        auto stmt = db.prepare(sql).value();
        EXPECT_TRUE(stmt.step().value()) << sql;
        return stmt.column_int(0);
    }
    void insert(std::uint32_t type, const std::string& key, const std::vector<std::uint8_t>& data,
                const std::string& timestamp = "CURRENT_TIMESTAMP") {
        // The time stamp is pasted in as an SQL expression for SQLite to evaluate; bound as a
        // parameter, "datetime('now',...)" would be stored as that very text. Key and data are
        // bound, so they may hold any characters or bytes.
        auto stmt = db.prepare("INSERT INTO cache_entry(entry_type, lookup_id, timestamp, data) VALUES (?1, ?2, " +
                               timestamp + ", ?3)")
                        .value();
        ASSERT_TRUE(stmt.bind_int(1, type));
        ASSERT_TRUE(stmt.bind_text(2, key));
        ASSERT_TRUE(stmt.bind_blob(3, data));
        ASSERT_TRUE(stmt.run());
    }

    sqlite::Connection db;
};

// GoogleTest builds a new fixture for each test, so each one starts in a directory of its own
// without a cache file.
class CacheDatabaseTest : public ::testing::Test {
protected:
    // The "data" directory is not made here: the first open has to create it, which the tests of
    // the permissions and of the failing open build on.
    std::filesystem::path path() const { return dir / "data" / "cache.db"; }

    // Every call gives a database with a fresh memory side, while the file keeps what earlier
    // calls left in it. Tests use this to tell an answer from memory from one out of the file.
    CacheDatabase opened(std::chrono::milliseconds busy_timeout = kBusyTimeout) const {
        CacheDatabase db;
        EXPECT_TRUE(db.open(path(), busy_timeout));
        return db;
    }

    TempDir dir{"offlinecache"};
};

// All objects share the lookup id "key", so only the entry type keeps them apart. The inner block
// closes the first database, which leaves the file as the sole source for the second half.
TEST_F(CacheDatabaseTest, EachEntryTypeComesBackAsFiledFromMemoryAndFromTheFileOfALaterRun) {
    const auto objects = testing::one_of_each();
    {
        auto db = opened();
        for (const auto& object : objects) {
            SCOPED_TRACE(object.entry_type());
            ASSERT_TRUE(db.upsert("key", object, false));
            // Memory was written by the upsert just before and is asked first, so this find checks
            // the memory copy; the one on the later database checks the file's.
            auto found = db.find(CacheIndex(object.entry_type(), "key"));
            ASSERT_TRUE(found && *found);
            EXPECT_EQ(**found, object);
        }
    }
    auto later = opened();
    for (const auto& object : objects) {
        SCOPED_TRACE(object.entry_type());
        auto found = later.find(CacheIndex(object.entry_type(), "key"));
        ASSERT_TRUE(found && *found);
        EXPECT_EQ(**found, object);
        auto all = later.get_all(CacheIndex(object.entry_type(), ""));
        ASSERT_TRUE(all);
        EXPECT_EQ(*all, std::vector<CacheObject>{object});
    }
}

// The row's bytes must equal the plain wire message, without a type tag or any other framing: the
// type is kept in its own column, and decode is given it from there.
TEST_F(CacheDatabaseTest, StoresTheWireEncodingAloneOneRowPerKeyAndKind) {
    auto db = opened();
    const CacheObject account(testing::sample_account());
    ASSERT_TRUE(db.upsert("42", account, false));
    ASSERT_TRUE(db.upsert("42", CacheObject(testing::sample_user()), false));  // same text, other kind

    Raw raw(path());
    auto stmt = raw.db.prepare("SELECT data FROM cache_entry WHERE entry_type=0 AND lookup_id='42'").value();
    ASSERT_TRUE(stmt.step().value());
    const auto bytes = stmt.column_blob(0).value();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              wire::encode_to_vector(testing::sample_account().to_wire()));
    // One account and one user under the same text "42": the key is the pair of type and id, so
    // the second upsert must not replace the first.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cache_entry"), 2);
}

TEST_F(CacheDatabaseTest, AnUpdateKeepsTheRowAndItsIdAndRenewsDataAndTimestamp) {
    auto db = opened();
    ASSERT_TRUE(db.upsert("first", CacheObject(testing::sample_output_port("A")), false));
    ASSERT_TRUE(db.upsert("second", CacheObject(testing::sample_output_port("B")), false));
    Raw raw(path());
    const auto id = raw.integer("SELECT id FROM cache_entry WHERE lookup_id='first'");
    // Ages the row first. Otherwise its stamp would be about as fresh as a renewed one, and the
    // check below would pass even if the upsert left it alone.
    raw.exec("UPDATE cache_entry SET timestamp=datetime('now','-5 days') WHERE lookup_id='first'");

    ASSERT_TRUE(db.upsert("first", CacheObject(testing::sample_output_port("C")), false));
    EXPECT_EQ(raw.integer("SELECT id FROM cache_entry WHERE lookup_id='first'"), id);
    // One second of slack, because the stamp counts whole seconds and the clock may tick between
    // the upsert and this query.
    EXPECT_LE(raw.integer("SELECT strftime('%s','now') - strftime('%s',timestamp) FROM cache_entry "
                          "WHERE lookup_id='first'"),
              1);
    auto found = db.find(CacheIndex(EntryType::OutputPort, "first"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(std::get<domain::OutputPort>(**found).port_name, "C");
    // id order stays the order in which keys were first filed
    auto all = db.get_all(CacheIndex(EntryType::OutputPort, ""));
    ASSERT_TRUE(all && all->size() == 2);
    EXPECT_EQ(std::get<domain::OutputPort>((*all)[0]).port_name, "C");
}

// The ages sit on both sides of the limit of 3 * 86,400 = 259,200 seconds: a row of 259,199 s
// stays, one of exactly 259,200 s goes. Types 4 and 7 are the queues and stay even at 900,000 s,
// more than ten days.
TEST_F(CacheDatabaseTest, ThePurgeDeletesRowsThreeDaysOldOrOlderAndSparesTheQueues) {
    struct Row {
        std::uint32_t type;
        std::int64_t age_seconds;
        bool survives;
    };
    const std::vector<Row> rows = {
        {3, 259'199, true},  {3, 259'200, false}, {0, 400'000, false}, {1, 259'200, false}, {2, 259'200, false},
        {5, 259'200, false}, {6, 259'200, false}, {6, 0, true},        {4, 900'000, true},  {7, 900'000, true},
    };
    auto db = opened();
    Raw raw(path());
    // 'now' moves on between statements: the check only counts when the insert and the purge fell in the
    // same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A repeated attempt has to start from an empty table, since it files its rows under the
        // same ids "0", "1" and so on.
        raw.exec("DELETE FROM cache_entry");
        const auto before = raw.integer("SELECT strftime('%s','now')");
        for (std::size_t i = 0; i < rows.size(); ++i)
            raw.insert(rows[i].type, std::to_string(i), {0x08, 0x01},
                       "datetime('now','-" + std::to_string(rows[i].age_seconds) + " seconds')");
        ASSERT_TRUE(db.purge());
        // If the second changed, the result proves nothing: a row planted as 259,199 s old is
        // 259,200 s old one second later and rightly purged. The attempt is then repeated, five in
        // all.
        if (raw.integer("SELECT strftime('%s','now')") != before) continue;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(std::to_string(rows[i].type) + " at " + std::to_string(rows[i].age_seconds) + " s");
            EXPECT_EQ(raw.integer("SELECT count(*) FROM cache_entry WHERE lookup_id='" + std::to_string(i) + "'"),
                      rows[i].survives ? 1 : 0);
        }
        return;
    }
    FAIL() << "the clock never stood still for a second";
}

// The first database is a temporary that closes at the end of its statement, so the one opened
// next knows key "12" only from the file.
TEST_F(CacheDatabaseTest, AnObjectFiledInMemoryShadowsTheFileForTheRunOnly) {
    { ASSERT_TRUE(opened().upsert("12", CacheObject(testing::sample_output_port("from an earlier run")), false)); }
    auto db = opened();
    const CacheIndex index(EntryType::OutputPort, "12");
    auto found = db.find(index);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(std::get<domain::OutputPort>(**found).port_name, "from an earlier run");

    // With memory_only set, the file keeps the older port. From here on the two databases
    // disagree, and find must prefer memory.
    ASSERT_TRUE(db.upsert("12", CacheObject(testing::sample_output_port("this run")), true));
    found = db.find(index);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(std::get<domain::OutputPort>(**found).port_name, "this run");

    // A further database on the same file has nothing in memory, so it shows what the file still
    // holds while the first one is open.
    found = opened().find(index);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(std::get<domain::OutputPort>(**found).port_name, "from an earlier run");
}

TEST_F(CacheDatabaseTest, AKeyFiledInMemoryOnlyNeverReachesTheFile) {
    auto db = opened();
    ASSERT_TRUE(db.upsert("42/17", CacheObject(testing::sample_key()), true));
    auto found = db.find(CacheIndex(EntryType::EncryptionKey, "42/17"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, CacheObject(testing::sample_key()));
    // get_all reads the file alone, so it comes back empty although find has just answered from
    // memory. The row count below confirms it for every entry type.
    EXPECT_EQ(db.get_all(CacheIndex(EntryType::EncryptionKey, "")).value(), std::vector<CacheObject>{});
    EXPECT_EQ(Raw(path()).integer("SELECT count(*) FROM cache_entry"), 0);
}

TEST_F(CacheDatabaseTest, StoredRowsThatDoNotReadFailTheFindAndAreLeftOutOfGetAll) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string timestamp_and_data;  // the row's data as SQL
        OfflineCacheError::Kind kind;
        // Left empty where only the kind of error is checked and not its wording.
        std::string text;
    };
    const std::vector<Case> cases = {
        {"type 9", 9, "x'0801'", OfflineCacheError::Kind::UnknownEntryType, "Unknown entry type: 9"},
        {"bad varint", 0, "x'08ffffffffffffffffffff01'", OfflineCacheError::Kind::ProtobufError, ""},
        {"not a blob", 0, "'text'", OfflineCacheError::Kind::SqlError, "column 0 holds TEXT, not a BLOB"},
        {"verifier of another scheme", 8, "CAST('md5$1000$00$00' AS BLOB)", OfflineCacheError::Kind::ProtobufError,
         ""},
        {"verifier without a hash", 8, "CAST('pbkdf2-sha256$1000$a0a1' AS BLOB)",
         OfflineCacheError::Kind::ProtobufError, ""},
        {"verifier with a bad salt", 8, "CAST('pbkdf2-sha256$1000$xyz0$0011' AS BLOB)",
         OfflineCacheError::Kind::ProtobufError, ""},
        {"verifier of no rounds", 8, "CAST('pbkdf2-sha256$0$a0a1$0011' AS BLOB)",
         OfflineCacheError::Kind::ProtobufError, ""},
    };
    auto db = opened();
    Raw raw(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw.exec("INSERT INTO cache_entry(entry_type, lookup_id, timestamp, data) VALUES (" + std::to_string(c.type) +
                 ", 'bad', CURRENT_TIMESTAMP, " + c.timestamp_and_data + ")");
        // The row was planted in the file behind the cache's back, so memory has no such key and
        // the search goes on to the file. The index takes the bare number here, which lets the
        // test ask for type 9, a type decode does not know.
        auto found = db.find(CacheIndex(c.type, "bad"));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(found.error().text(), c.text);
        }
        // The cases share the key 'bad', and several share type 8 as well; a row left behind would
        // still hold that key when the next case is planted.
        raw.exec("DELETE FROM cache_entry");
    }

    const auto good = [](const char* name) { return encode(CacheObject(testing::sample_output_port(name))); };
    raw.insert(3, "a", good("first"));
    // The undecodable row sits between two good ones, so the checks below show that get_all skips
    // it and reads on instead of stopping or failing as find does.
    raw.insert(3, "b", {0xff});
    raw.insert(3, "c", good("third"));
    auto all = db.get_all(CacheIndex(EntryType::OutputPort, ""));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(std::get<domain::OutputPort>((*all)[0]).port_name, "first");
    EXPECT_EQ(std::get<domain::OutputPort>((*all)[1]).port_name, "third");
}

TEST_F(CacheDatabaseTest, AVerifierIsStoredAsItsTextAndNeverAsTheSecret) {
    auto db = opened();
    const auto verifier = make_verifier("correct horse", 1000);
    EXPECT_EQ(verifier.salt.size(), kVerifierSaltSize);
    EXPECT_EQ(verifier.hash.size(), kVerifierHashSize);
    EXPECT_NE(make_verifier("correct horse", 1000).salt, verifier.salt) << "a fresh salt per verifier";
    ASSERT_TRUE(db.upsert("42/ada", CacheObject(verifier), false));
    Raw raw(path());
    auto stmt = raw.db.prepare("SELECT data FROM cache_entry WHERE entry_type=8 AND lookup_id='42/ada'").value();
    ASSERT_TRUE(stmt.step().value());
    const auto bytes = stmt.column_blob(0).value();
    // The stored bytes are readable text, scheme$rounds$salt$hash, so the test can check the
    // prefix and search the whole of it for the secret.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("pbkdf2-sha256$1000$", 0), 0u) << text;
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    auto found = db.find(CacheIndex(EntryType::SignInVerifier, "42/ada"));
    ASSERT_TRUE(found && *found);
    const auto& back = std::get<SignInVerifier>(**found);
    EXPECT_TRUE(matches("correct horse", back));
    // Near misses: the last letter changed, the last letter missing, nothing at all, and a
    // different case.
    for (const char* wrong : {"correct horsf", "correct hors", "", "Correct horse"}) EXPECT_FALSE(matches(wrong, back));
    // Only the number of rounds differs from the verifier that matched above; salt and hash are
    // still the right ones, so the refusal can come only from the limit, which is exceeded by one.
    auto heavy = back;
    heavy.iterations = kMaxVerifierIterations + 1;
    EXPECT_FALSE(matches("correct horse", heavy)) << "a tampered work factor is refused, not computed";
    EXPECT_EQ(debug_text(CacheIndex(EntryType::SignInVerifier, "42/ada")),
              "CacheIndex { entry_type: 8, lookup_id: **** }");
}

TEST_F(CacheDatabaseTest, GetAllWantsAnEmptyLookupId) {
    LogCapture log;
    auto db = opened();
    auto refused = db.get_all(CacheIndex(EntryType::Account, "42"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Database error");
    EXPECT_EQ(log.lines_of(kLogTarget).back(), "error|find_persistent_cache_entries, lookup_id MUST BE INVALID");
    // With an empty id the call is accepted, and a file without accounts gives an empty list, not
    // an error.
    EXPECT_EQ(db.get_all(CacheIndex(EntryType::Account, "")).value(), std::vector<CacheObject>{});
}

TEST_F(CacheDatabaseTest, WithoutDatabasesFindsAnswerNothingAndEverythingElseFails) {
    CacheDatabase db;
    EXPECT_EQ(db.find(CacheIndex(EntryType::Account, "42")).value(), std::nullopt);
    EXPECT_EQ(db.upsert("42", CacheObject(testing::sample_account()), false).error().text(), "Database error");
    // A memory-only update fails as well, because the one database it is meant for is not open.
    EXPECT_EQ(db.upsert("42/0", CacheObject(testing::sample_key()), true).error().text(), "Database error");
    EXPECT_EQ(db.get_all(CacheIndex(EntryType::Account, "")).error().text(), "Database error");
    EXPECT_EQ(db.purge().error().text(), "Database error");
    EXPECT_EQ(db.read_queue(EntryType::AuditLogEvent).error().text(), "Database error");
}

TEST_F(CacheDatabaseTest, WhenTheFileCannotBeOpenedTheMemoryDatabaseServesAndFilingReportsTheLoss) {
    LogCapture log;
    // The temporary stream creates an ordinary file called "data" and closes it at once. The
    // cache's directory of that name can then not be made, and the open fails after the memory
    // database is already up.
    std::ofstream(dir / "data");  // a file where the directory should be
    CacheDatabase db;
    ASSERT_FALSE(db.open(path()));
    EXPECT_TRUE(db.memory_open());
    EXPECT_FALSE(db.persistent_open());
    ASSERT_FALSE(log.lines_of(kLogTarget).empty());
    EXPECT_EQ(log.lines_of(kLogTarget).back().rfind("error|Error while opening connection: cannot create ", 0), 0u)
        << log.lines_of(kLogTarget).back();

    const CacheObject document(testing::sample_document());
    // The update writes to memory and still returns an error, since the file it was also meant for
    // is not open. The find below gets the document all the same, so a failed upsert does not mean
    // that nothing was stored.
    auto filed = db.upsert("doc", document, false);
    ASSERT_FALSE(filed) << "a queued document that only memory holds is not saved";
    EXPECT_EQ(filed.error().text(), "Database error");
    EXPECT_EQ(db.find(CacheIndex(EntryType::Document, "doc")).value(), document);
    EXPECT_TRUE(db.upsert("42/0", CacheObject(testing::sample_key()), true));
    EXPECT_EQ(db.purge().error().text(), "Database error");
}

// A second thread holds the write lock while this one files an account. In the first case the lock
// is released after 100 ms, well within the 5000 ms allowed; in the second it outlasts the 300 ms,
// so the write has to give up by itself.
TEST_F(CacheDatabaseTest, AWriteWaitsForAnotherConnectionsLockUpToTheBusyTimeOut) {
    struct Case {
        const char* name;
        std::chrono::milliseconds busy_timeout;
        std::chrono::milliseconds held_for;  // zero: held until the write has given up
        bool written;
    };
    const std::vector<Case> cases = {
        {"released in time", 5000ms, 100ms, true},
        {"held past the time-out", 300ms, 0ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Opened before the lock is taken, so that setting up the file does not run into it.
        auto db = opened(c.busy_timeout);
        std::promise<void> locked;
        std::promise<void> done;
        std::thread holder([&] {
            Raw raw(path());
            // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would put it off until
            // the first write, and this transaction makes none.
            raw.exec("BEGIN IMMEDIATE");
            // Signalled only once the lock is held; otherwise the upsert could slip in before it
            // and succeed in both cases.
            locked.set_value();
            if (c.held_for > 0ms)
                std::this_thread::sleep_for(c.held_for);
            else
                done.get_future().wait();
            raw.exec("COMMIT");
        });
        locked.get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        auto written = db.upsert("42", CacheObject(testing::sample_account()), false);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Must come after the upsert has returned and before the join: earlier, the lock might be
        // released in time; later, the join would wait for a thread that is itself still waiting.
        if (c.held_for == 0ms) done.set_value();
        holder.join();

        EXPECT_EQ(bool(written), c.written);
        if (c.written) continue;
        ASSERT_NE(written.error().sql_error(), nullptr);
        EXPECT_EQ(written.error().sql_error()->primary_code(), SQLITE_BUSY);
        EXPECT_EQ(written.error().text(), "database is locked");
        EXPECT_GE(waited, c.busy_timeout) << "gave up before the time-out";
        EXPECT_EQ(log.lines_of(kLogTarget).back(),
                  "error|Cache update error: Err(SqlError(SqliteError { code: 5, message: \"database is locked\" }))");
        // the memory database took it, and the next write goes through
        EXPECT_TRUE(db.find(CacheIndex(EntryType::Account, "42")).value());
        // The holder has committed and been joined, so the lock is gone. The same connection must
        // be usable again after its SQLITE_BUSY.
        EXPECT_TRUE(db.upsert("42", CacheObject(testing::sample_account()), false));
    }
}

TEST_F(CacheDatabaseTest, TheFileAndItsLogAreTheServicesOwnAndAMissingDirectoryIsMadePrivate) {
    {
        auto db = opened();
        ASSERT_TRUE(db.upsert("42", CacheObject(testing::sample_account()), false));
        // The files are examined while the database is open, because SQLite removes the "-wal"
        // file when the last connection closes cleanly. The mask 07777 drops the file type from
        // st_mode and keeps the permission bits.
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat((path().string() + "-wal").c_str(), &st), 0) << "kept in write-ahead-log mode";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(path().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Loosens the file after the first database has closed; the next open must set it back to 0600
    // and keep the account stored in it.
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    auto db = opened();
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "an older file is taken back";
    EXPECT_TRUE(db.find(CacheIndex(EntryType::Account, "42")).value());
}

TEST_F(CacheDatabaseTest, QueuesReadOldestFirstAndLeaveOnlyTheRowsNamed) {
    auto db = opened();
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(db.upsert(name, CacheObject(testing::sample_event(name)), false));
    ASSERT_TRUE(db.upsert("port", CacheObject(testing::sample_output_port()), false));
    auto rows = db.read_queue(EntryType::AuditLogEvent).value();
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].id, rows[i].id);
    EXPECT_EQ(testing::event_name(
                  std::get<domain::AuditLogEvent>(decode(type_number(EntryType::AuditLogEvent), rows[0].data).value())),
              "a");

    // The range takes in both ends: of a, b, c and d it removes b and c, and leaves a and d with
    // the ids they had.
    ASSERT_TRUE(db.delete_queued(EntryType::AuditLogEvent, rows[1].id, rows[2].id));
    auto left = db.read_queue(EntryType::AuditLogEvent).value();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, rows[0].id);
    EXPECT_EQ(left[1].id, rows[3].id);
    EXPECT_EQ(db.get_all(CacheIndex(EntryType::OutputPort, "")).value().size(), 1u) << "other kinds stay";

    // a document filed anew while it was being sent stays queued
    const auto document = testing::sample_document();
    ASSERT_TRUE(db.upsert("doc", CacheObject(document), false));
    // Stands for what a sender read before the document changed: the row's id together with its
    // bytes at that moment.
    const auto sent = db.read_queue(EntryType::Document).value().at(0);
    auto printed = document;
    printed.status = domain::DocumentStatus::Printed;
    ASSERT_TRUE(db.upsert("doc", CacheObject(printed), false));
    // Refiling kept the row's id but replaced its bytes, so a delete by id alone would lose the
    // printed version. Comparing the bytes as well makes the call answer false and leaves the row
    // queued.
    EXPECT_FALSE(db.delete_queued_if_unchanged(EntryType::Document, sent.id, sent.data).value());
    const auto now = db.read_queue(EntryType::Document).value().at(0);
    // Id and bytes are freshly read and match the row, so this time it is deleted and the queue is
    // empty.
    EXPECT_TRUE(db.delete_queued_if_unchanged(EntryType::Document, now.id, now.data).value());
    EXPECT_TRUE(db.read_queue(EntryType::Document).value().empty());
}

}  // namespace
}  // namespace morvik::offlinecache
