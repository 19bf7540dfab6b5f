// The strict reader shared by the JSON configuration records.
//
// Each record declares a key table (a RecordSchema of FieldDefs, in table order) in its source file and
// reads with read_record_as. The rules, for every record alike:
//   - the text holds exactly one JSON value (RFC 8259), surrounded by nothing but space, tab, CR and LF;
//   - a record is an object whose keys are compared byte for byte; keys it does not have are skipped with
//     their value, however deep; a key given twice fails; required keys are checked in table order when the
//     object ends;
//   - a record may also be an array of the values of all its keys in table order (null for an empty optional
//     one), with exactly as many values as the table has keys;
//   - records nest at most kMaxDepth levels, the outermost being the first;
//   - booleans are only true and false, texts only strings, integers only numbers without fraction or
//     exponent that fit the field's width and sign; null only where a field is optional; a code field is an
//     integer checked against its list of codes.
// read_record_as returns nothing of a record that fails.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "domain/json/read_error.h"

namespace domain::json {

inline constexpr std::size_t kMaxDepth = 127;

// One JSON value as a field sees it. Objects and arrays arrive here only to be refused by scalar fields.
struct Value {
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Integer,
        NegativeInteger,
        HugeInteger,
        Number,
        String,
        Object,
        Array
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t integer = 0;          // Integer
    std::int64_t negative_integer = 0;  // NegativeInteger
    std::string* text = nullptr;        // String: the decoded text; HugeInteger and Number: the number as written
};

// Readers of one field value; on failure they describe it in `error` and leave `out` alone.
bool read_value(bool& out, Value& value, ReadError& error);
bool read_value(std::string& out, Value& value, ReadError& error);
bool read_unsigned(const Value& value, std::uint64_t max, int bits, std::uint64_t& out, ReadError& error);
bool read_signed(const Value& value, std::int64_t min, std::int64_t max, int bits, std::int64_t& out, ReadError& error);

template <std::integral I>
requires(!std::same_as<I, bool>) bool read_value(I& out, Value& value, ReadError& error) {
    constexpr int kBits = std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0);
    if constexpr (std::is_unsigned_v<I>) {
        std::uint64_t read = 0;
        if (!read_unsigned(value, std::numeric_limits<I>::max(), kBits, read, error)) return false;
        out = static_cast<I>(read);
    } else {
        std::int64_t read = 0;
        if (!read_signed(value, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), kBits, read, error))
            return false;
        out = static_cast<I>(read);
    }
    return true;
}

// An optional field takes null as "none"; anything else is read as its value type.
template <class T>
bool read_value(std::optional<T>& out, Value& value, ReadError& error) {
    if (value.kind == Value::Kind::Null) {
        out.reset();
        return true;
    }
    T read{};
    if (!read_value(read, value, error)) return false;
    out = std::move(read);
    return true;
}

// "invalid value: 4, expected one of: 0, 1, 2, 3"
ReadError code_error(std::int64_t value, std::int64_t min, std::int64_t max);

struct RecordSchema;

// One key of a record's table.
struct FieldDef {
    std::string_view key;
    bool required;
    void* (*locate)(void* record);                         // the field inside the record
    bool (*read_scalar)(void* field, Value&, ReadError&);  // a field holding a value
    const RecordSchema* record;                            // a field holding a nested record
};

// A record's key table, in table order (at most 64 keys).
struct RecordSchema {
    std::string_view name;
    std::span<const FieldDef> fields;
};

namespace detail {

template <class M>
struct member;
template <class R, class T>
struct member<T R::*> {
    using record = R;
    using type = T;
};

template <auto Member>
void* locate(void* record) {
    using Record = typename member<decltype(Member)>::record;
    return &(static_cast<Record*>(record)->*Member);
}

template <class T>
bool read_scalar(void* field, Value& value, ReadError& error) {
    return read_value(*static_cast<T*>(field), value, error);
}

template <class I, I Min, I Max>
bool read_code(void* field, Value& value, ReadError& error) {
    I read{};
    if (!read_value(read, value, error)) return false;
    if (read < Min || read > Max) {
        error = code_error(static_cast<std::int64_t>(read), Min, Max);
        return false;
    }
    *static_cast<I*>(field) = read;
    return true;
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace detail

// A field holding a boolean, an integer or a text, optional when its type is std::optional.
template <auto Member>
constexpr FieldDef field(std::string_view key) {
    using T = typename detail::member<decltype(Member)>::type;
    return {key, !detail::is_optional<T>, &detail::locate<Member>, &detail::read_scalar<T>, nullptr};
}

// A required integer field whose codes are Min to Max.
template <auto Member, auto Min, auto Max>
constexpr FieldDef code_field(std::string_view key) {
    using T = typename detail::member<decltype(Member)>::type;
    static_assert(std::is_integral_v<T> && static_cast<T>(Min) <= static_cast<T>(Max));
    return {key, true, &detail::locate<Member>, &detail::read_code<T, static_cast<T>(Min), static_cast<T>(Max)>,
            nullptr};
}

// A required field holding another record, read by the same rules one level deeper.
template <auto Member>
constexpr FieldDef record_field(std::string_view key, const RecordSchema& nested) {
    return {key, true, &detail::locate<Member>, nullptr, &nested};
}

// Reads `text` into the default-constructed record at `record`, described by `schema`.
ReadResult<void> read_record(std::string_view text, const RecordSchema& schema, void* record,
                             std::size_t max_depth = kMaxDepth);

template <class Record>
ReadResult<Record> read_record_as(std::string_view text, const RecordSchema& schema) {
    Record record{};
    if (auto read = read_record(text, schema, &record); !read) return commons::Err{std::move(read).error()};
    return record;
}

// Reads one JSON object whose values are all strings; a key given again replaces the earlier value.
ReadResult<std::unordered_map<std::string, std::string>> read_string_map(std::string_view text);

}  // namespace domain::json
