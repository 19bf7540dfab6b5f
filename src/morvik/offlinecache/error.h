// OfflineCacheError: the error of the offline cache's database and of its synchronisation. Each kind has
// its display text, which is what logs and requesters show:
//
//     DatabaseError      "Database error"          no database to run the operation on
//     ProtobufError      the decode error's text   a stored row that does not decode
//     SqlError           SQLite's own text         a statement that failed ("database is locked")
//     ChannelError       "Channel error"           a queued object the server did not take
//     UnknownEntryType   "Unknown entry type: 9"   a stored row of a kind the service never files
//
//     LOG_ERROR("Cache update error: Err({})", error.debug_text());   // "SqlError(SqliteError { code: 5, ... })"
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "morvik/offlinecache/sqlite.h"
#include "wire/error.h"

namespace morvik::offlinecache {

class OfflineCacheError {
public:
    enum class Kind : std::uint8_t { DatabaseError, ProtobufError, SqlError, ChannelError, UnknownEntryType };

    static OfflineCacheError database() { return OfflineCacheError(Kind::DatabaseError, {}); }
    static OfflineCacheError protobuf(wire::DecodeError error) {
        return OfflineCacheError(Kind::ProtobufError, std::move(error));
    }
    static OfflineCacheError sql(sqlite::Error error) { return OfflineCacheError(Kind::SqlError, std::move(error)); }
    static OfflineCacheError channel() { return OfflineCacheError(Kind::ChannelError, {}); }
    static OfflineCacheError unknown_entry_type(std::uint32_t entry_type) {
        return OfflineCacheError(Kind::UnknownEntryType, entry_type);
    }

    Kind kind() const noexcept { return kind_; }
    // The SQLite failure of a SqlError, none for the other kinds.
    const sqlite::Error* sql_error() const noexcept { return std::get_if<sqlite::Error>(&detail_); }

    // The display text.
    std::string text() const;
    // The kind's name with what it carries in parentheses: "SqlError(SqliteError { code: 5, ... })",
    // "UnknownEntryType(9)", "DatabaseError".
    std::string debug_text() const;

    friend bool operator==(const OfflineCacheError&, const OfflineCacheError&) = default;

private:
    using Detail = std::variant<std::monostate, wire::DecodeError, sqlite::Error, std::uint32_t>;
    OfflineCacheError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

}  // namespace morvik::offlinecache

template <>
struct fmt::formatter<morvik::offlinecache::OfflineCacheError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const morvik::offlinecache::OfflineCacheError& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
