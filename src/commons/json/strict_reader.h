// The strict JSON reader every JSON record shares, on nlohmann's SAX interface (its DOM keeps the last of
// two equal keys and has no depth limit).
//
// A record is a key table (a RecordSchema of FieldDefs, in table order) read with read_record_as, a list of
// records or values with read_list; records that list their fields with Boost.Describe get theirs from
// commons/json/described.h. The rules, for every record alike:
//   - the text holds exactly one JSON value (RFC 8259), surrounded by nothing but space, tab, CR and LF;
//   - a record is an object whose keys are compared byte for byte; keys it does not have are skipped with
//     their value; a key given twice fails; required keys are checked in table order when the object ends;
//   - booleans are only true and false, texts only strings, integers only numbers without fraction or
//     exponent that fit the field's width and sign; null only where a field is optional; a field with codes
//     is an integer checked against its range of codes; a list field only an array, whose elements follow
//     the same rules;
//   - a field with a no-match text reports that text for whatever fails inside its value.
// What a family of records decides for itself stands in its Rules:
//   - how deep records and lists nest (the outermost is the first level), and whether values skipped under unknown
//     keys count against that limit; skipped values are never walked recursively, so no input exhausts the
//     stack;
//   - whether a record may also be an array of the values of all its keys in table order (null for an empty
//     optional one), with exactly as many values as the table has keys;
//   - whether a byte order mark before the value fails the read or is skipped;
//   - the Wording of its error texts.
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

#include "commons/json/read_error.h"

namespace commons::json {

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

// The codes an integer field may hold, both ends included.
struct CodeRange {
    std::int64_t min = 0;
    std::int64_t max = 0;

    friend constexpr bool operator==(const CodeRange&, const CodeRange&) = default;
};

// What a place takes, as the error texts name it.
struct Expected {
    enum class Kind : std::uint8_t { Boolean, String, Integer, Record, StringMap, List };

    Kind kind = Kind::Boolean;
    bool is_signed = false;   // Integer
    int bits = 0;             // Integer
    std::string_view record;  // Record: the record's name

    static constexpr Expected of(Kind kind) { return {kind, false, 0, {}}; }
    static constexpr Expected integer(bool is_signed, int bits) { return {Kind::Integer, is_signed, bits, {}}; }
    static constexpr Expected record_named(std::string_view name) { return {Kind::Record, false, 0, name}; }
};

// Why a value does not fit its field.
struct ValueError {
    enum class Kind : std::uint8_t { Type, Range, Code };

    Kind kind = Kind::Type;
    Expected expected;
    std::int64_t code = 0;  // Code: the value read
    CodeRange codes;        // Code

    static constexpr ValueError type(Expected expected) { return {Kind::Type, expected, 0, {}}; }
    static constexpr ValueError range(Expected expected) { return {Kind::Range, expected, 0, {}}; }
    static constexpr ValueError invalid_code(std::int64_t code, CodeRange codes) {
        return {Kind::Code, {}, code, codes};
    }
};

// The error texts of a family of records. The reader's own texts are the defaults; a family overrides what
// it words otherwise and passes its Wording in its Rules.
class Wording {
public:
    // "null", "boolean true", "integer 5", "number 1.5", "string", "object", "array"
    virtual std::string found(const Value& value) const;
    // "a boolean", "a string", "an unsigned 8-bit integer", "PrinterConfig as an object or array",
    // "an object of strings", "an array"
    virtual std::string expected(const Expected& expected) const;
    // "invalid type: <found>, expected <expected>"
    virtual std::string invalid_type(const Value& found, const Expected& expected) const;
    // "integer 256 is out of range for an unsigned 8-bit integer"
    virtual std::string out_of_range(const Value& found, const Expected& expected) const;
    // "invalid value: 4, expected one of: 0, 1, 2, 3"
    virtual std::string invalid_code(std::int64_t value, CodeRange codes) const;
    // "missing key \"name\"", "duplicate key \"name\"", "nesting deeper than 127 levels"
    virtual std::string missing_key(std::string_view key) const;
    virtual std::string duplicate_key(std::string_view key) const;
    virtual std::string too_deep(std::size_t max_depth) const;
    // Text after the value: "trailing characters at byte 12". `parser` is the JSON parser's own text.
    virtual std::string trailing(std::size_t position, std::string_view parser) const;

protected:
    Wording() = default;
    Wording(const Wording&) = default;
    Wording& operator=(const Wording&) = default;
    ~Wording() = default;
};

// The reader's own texts.
const Wording& default_wording();

struct Rules {
    std::size_t max_depth = kMaxDepth;   // levels of records, the outermost being the first
    bool limit_skipped = false;          // values skipped under unknown keys count against max_depth too
    bool array_form = true;              // a record may be the array of its values in table order
    bool refuse_byte_order_mark = true;  // else the parser skips it
    const Wording* wording = nullptr;    // default_wording() when null
};

// Readers of one field value; on failure they describe it in `error` and leave `out` alone.
bool read_value(bool& out, Value& value, ValueError& error);
bool read_value(std::string& out, Value& value, ValueError& error);
bool read_unsigned(const Value& value, std::uint64_t max, int bits, std::uint64_t& out, ValueError& error);
bool read_signed(const Value& value, std::int64_t min, std::int64_t max, int bits, std::int64_t& out,
                 ValueError& error);

template <std::integral I>
requires(!std::same_as<I, bool>) bool read_value(I& out, Value& value, ValueError& error) {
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

// An integer read as `read` and checked against the codes.
template <std::integral I>
bool check_code(I read, CodeRange codes, ValueError& error) {
    const auto value = static_cast<std::int64_t>(read);
    if (value >= codes.min && value <= codes.max) return true;
    error = ValueError::invalid_code(value, codes);
    return false;
}

struct RecordSchema;
struct FieldDef;

using ScalarReader = bool (*)(void* field, Value& value, const FieldDef& def, ValueError& error);

// One key of a record's table (commons/json/described.h builds the table from the record's description), or
// the elements of a list. A field holds one of: a value (read_scalar), a nested record (record; with
// make and clear when it is optional), a list (element and append).
struct FieldDef {
    std::string_view key;
    bool required = false;
    void* (*locate)(void* record) = nullptr;  // the field inside the record
    ScalarReader read_scalar = nullptr;       // a field holding a value
    const RecordSchema* record = nullptr;     // a field holding a nested record
    void* (*make)(void* field) = nullptr;     // an optional record: makes it present, returns the record
    void (*clear)(void* field) = nullptr;     // an optional record: null makes it absent
    const FieldDef* element = nullptr;        // a list: how each element reads
    void* (*append)(void* list) = nullptr;    // a list: appends an element, returns it
    std::optional<CodeRange> codes;           // an integer field that holds only these codes
    std::string_view no_match;                // the error text of whatever fails inside the value; empty: none
};

// The `locate` of a value that is not inside a record: a list's element, the whole text.
inline void* locate_itself(void* place) {
    return place;
}

// A record's key table, in table order (at most 64 keys).
struct RecordSchema {
    std::string_view name;
    std::span<const FieldDef> fields;
};

// Reads `text` into the default-constructed record at `record`, described by `schema`.
ReadResult<void> read_record(std::string_view text, const RecordSchema& schema, void* record, const Rules& rules = {});

// Reads `text` as the value `root` describes (a record, a list or a single value) into `place`.
ReadResult<void> read_value_at(std::string_view text, const FieldDef& root, void* place, const Rules& rules = {});

template <class Record>
ReadResult<Record> read_record_as(std::string_view text, const RecordSchema& schema, const Rules& rules = {}) {
    Record record{};
    if (auto read = read_record(text, schema, &record, rules); !read) return commons::Err{std::move(read).error()};
    return record;
}

// Reads one JSON object whose values are all strings; a key given again replaces the earlier value.
ReadResult<std::unordered_map<std::string, std::string>> read_string_map(std::string_view text,
                                                                         const Rules& rules = {});

}  // namespace commons::json
