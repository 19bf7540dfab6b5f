/*
 * Wraps SQLite connections and prepared statements so that handles are released by destructors and
 * failures come back as Error values. A connection opens the database and compiles statement
 * texts, either handing the statement to the caller or keeping it for reuse under its text. Values
 * are then bound, the statement is stepped, and columns are read from the current row. Statements
 * hold the raw database handle as well, because the details of a failure are read from the
 * connection right after the failing call.
 */
#include "morvik/offlinecache/sqlite.h"

#include <climits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace morvik::offlinecache::sqlite {
namespace {

Error error_of(sqlite3* db, int code) {
    // The connection's message is that of its last failure, which is this one; without a connection
    // (an open that could not allocate one) only the code's own text is known.
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // The extended code is taken only when its low byte agrees with the code at hand: 261 & 0xff
    // is 5, so 261 refines a plain 5, while an extended code of another family is ignored.
    return Error{(extended & 0xff) == (code & 0xff) ? extended : code, text != nullptr ? text : ""};
}

Error misuse(std::string message) {
    return Error{SQLITE_MISUSE, std::move(message)};
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_NULL: return "NULL";
        default: return "BLOB";
    }
}

}  // namespace

std::string Error::debug_text() const {
    std::string quoted;
    for (char c : message) {
        // Quotes and backslashes are escaped so that the message's end stays recognisable inside
        // the quoted form.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return fmt::format("SqliteError {{ code: {}, message: \"{}\" }}", code, quoted);
}

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalised first, or it would leak; finalising a null one does
// nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Error Statement::last_error(int code) const {
    return error_of(db_, code);
}

Result<void> Statement::bind_int(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return commons::Err{last_error(rc)};
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // The API takes the length as an int, so a longer text is refused before the cast below could
    // change its size. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need
    // not outlive the call.
    if (text.size() > INT_MAX) return commons::Err{misuse("text parameter too long")};
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return commons::Err{last_error(rc)};
    return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > INT_MAX) return commons::Err{misuse("blob parameter too long")};
    // A zero-length blob is still a blob, never NULL: the column is NOT NULL.
    const int rc =
        bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                      : sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return commons::Err{last_error(rc)};
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return commons::Err{last_error(rc)};
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return commons::Err{std::move(row).error()};
        if (!*row) return {};
    }
}

std::int64_t Statement::column_int(int index) const noexcept {
    return sqlite3_column_int64(stmt_, index);
}

Result<std::span<const std::uint8_t>> Statement::column_blob(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    // The type is checked before the value is fetched, because SQLite would otherwise convert an
    // integer or a text silently and hand its bytes over as a blob.
    if (type != SQLITE_BLOB)
        return commons::Err{
            Error{SQLITE_MISMATCH, fmt::format("column {} holds {}, not a BLOB", index, type_name(type))}};
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr) {
        // A zero-length blob reads as a null pointer; anything else is the library out of memory.
        if (size == 0 && sqlite3_errcode(db_) != SQLITE_NOMEM) return std::span<const std::uint8_t>();
        return commons::Err{last_error(SQLITE_NOMEM)};
    }
    return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

void Statement::reset() noexcept {
    // Resetting ends the read but keeps the bound values, so they are cleared separately;
    // otherwise the next user could run with a parameter left from this one. The result of the
    // reset only repeats the last step's failure, which step() has already returned.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Connection

Result<Connection> Connection::open(const std::string& name, std::chrono::milliseconds busy_timeout) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    Connection connection(db);  // closes the handle SQLite hands back even when the open failed
    // The Error copies SQLite's message before the connection's destructor closes the handle that
    // owns it.
    if (rc != SQLITE_OK) return commons::Err{error_of(db, rc)};
    sqlite3_extended_result_codes(db, 1);
    const auto ms = busy_timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(busy_timeout.count());
    if (const int set = sqlite3_busy_timeout(db, ms); set != SQLITE_OK) return commons::Err{error_of(db, set)};
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        statements_ = std::move(other.statements_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() noexcept {
    // Kept statements are finalised before the handle goes. If a statement from prepare() is still
    // alive, sqlite3_close_v2 defers the actual close until that one is finalised too.
    statements_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Error Connection::last_error(int code) const {
    return error_of(db_, code);
}

Result<void> Connection::execute(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error = last_error(rc);
    // sqlite3_exec allocates its message, so it is copied and then freed here. Execution stops at
    // the first failing statement; those before it have already run.
    if (message != nullptr) {
        error.message = message;
        sqlite3_free(message);
    }
    return commons::Err{std::move(error)};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (sql.size() > INT_MAX) return commons::Err{misuse("statement too long")};
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return commons::Err{last_error(rc)};
    }
    // SQLite accepts a text of only blanks or comments and returns no statement for it; failing
    // here keeps a null statement from reaching the callers.
    if (stmt == nullptr) return commons::Err{misuse("the statement text holds no statement")};
    return Statement(db_, stmt);
}

// Each statement lives in its own heap allocation, so the lease's pointer survives a rehash of the
// map and a move of the connection, but not its closing. Two leases of the same text share one
// statement and must not overlap: the first to end would reset the other's work.
Result<StatementLease> Connection::cached(std::string_view sql) {
    auto it = statements_.find(std::string(sql));
    if (it == statements_.end()) {
        auto prepared = prepare(sql);
        if (!prepared) return commons::Err{std::move(prepared).error()};
        it = statements_.emplace(std::string(sql), std::make_unique<Statement>(std::move(prepared).value())).first;
    }
    return StatementLease(it->second.get());
}

std::int64_t Connection::changes() const noexcept {
    return sqlite3_changes64(db_);
}

}  // namespace morvik::offlinecache::sqlite
