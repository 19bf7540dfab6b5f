// A small RAII layer over the SQLite C API: a connection, its prepared statements and a write
// transaction, every value passed as a bound parameter.
//
//     VORTA_TRY_ASSIGN(auto db, sqlite::Connection::open(path, std::chrono::milliseconds(5000)));
//     VORTA_TRY(db.execute("CREATE TABLE IF NOT EXISTS t(k TEXT NOT NULL, v BLOB NOT NULL);"));
//     VORTA_TRY_ASSIGN(auto* insert, db.cached("INSERT INTO t(k, v) VALUES (?1, ?2)"));
//     VORTA_TRY(insert->bind_text(1, key));
//     VORTA_TRY(insert->bind_blob(2, bytes));
//     VORTA_TRY(insert->run());                      // the lease resets the statement when it ends
//
// Connections are opened read-write, created when missing, with URI names and without SQLite's own
// mutexes: each one belongs to one thread at a time. A write that finds the database locked by another
// connection waits up to the busy time-out, then fails with SQLITE_BUSY ("database is locked").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "commons/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvik::offlinecache::sqlite {

// A failure reported by the library: its result code (extended where SQLite gives one) and its own text.
struct Error {
    int code = 0;
    std::string message;

    // The primary result code: SQLITE_BUSY (5) for an extended busy code, and so on.
    int primary_code() const noexcept { return code & 0xff; }
    // "SqliteError { code: 5, message: \"database is locked\" }"
    std::string debug_text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = commons::Result<T, Error>;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as ?1, ?2 ... in the statement text.
    Result<void> bind_int(int index, std::int64_t value);
    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);

    // One step: true with a row to read, false once the statement is done.
    Result<bool> step();
    // Steps until the statement is done, for statements that return no rows.
    Result<void> run();

    std::int64_t column_int(int index) const noexcept;
    // The column as a BLOB; an error when the value is of another type. Valid until the next step or reset.
    Result<std::span<const std::uint8_t>> column_blob(int index) const;

    // Back to before the first step, bindings cleared.
    void reset() noexcept;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    Error last_error(int code) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// A statement kept by its connection, lent out for one use: reset, with its bindings cleared, when the
// lease ends, so that no read stays open on the database.
class StatementLease {
public:
    explicit StatementLease(Statement* statement) noexcept : statement_(statement) {}
    StatementLease(StatementLease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    StatementLease& operator=(StatementLease&&) = delete;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    ~StatementLease() {
        if (statement_ != nullptr) statement_->reset();
    }

    Statement& operator*() const noexcept { return *statement_; }
    Statement* operator->() const noexcept { return statement_; }

private:
    Statement* statement_;
};

class Connection {
public:
    // A file path, or ":memory:" for a database of this connection alone.
    static Result<Connection> open(const std::string& name, std::chrono::milliseconds busy_timeout);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of the text in turn; no parameters.
    Result<void> execute(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // The statement of this text, prepared on first use and kept with the connection.
    Result<StatementLease> cached(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const noexcept;
    sqlite3* handle() const noexcept { return db_; }

private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    Error last_error(int code) const;
    void close() noexcept;

    sqlite3* db_ = nullptr;
    // Finalised before the connection closes (close() clears it first).
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace morvik::offlinecache::sqlite
