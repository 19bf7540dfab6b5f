/*
 * Turns the JSON parser's events into writes to memory the caller owns, steered by key tables
 * instead of a document tree. Each value that starts asks next_slot for its place; a scalar is
 * then stored through to_field, while an object or array pushes a frame that close checks and
 * pops. Values nobody wants only move a depth counter. The first failure stores one error and
 * returns false, which stops the parser, and run hands that error out. The free functions at the
 * end each build one Reader for one text and supply the default wording and the scalar conversions
 * it relies on.
 */
#include "commons/json/strict_reader.h"

#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace commons::json {
namespace {

using StringMap = std::unordered_map<std::string, std::string>;

// Number is left out, so 1.0 or 1e3 in an integer field is a type error, while an integer that is
// merely too large is a range error.
bool is_integer(const Value& value) {
    return value.kind == Value::Kind::Integer || value.kind == Value::Kind::NegativeInteger ||
           value.kind == Value::Kind::HugeInteger;
}

// Wording has a protected constructor and destructor, so the default texts need a derived class to
// be instantiated.
class DefaultWording final : public Wording {};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Receives the parser's events and reads them into the value (or string map) at the root. Records and lists
// open a frame each; values under keys a record does not have are only counted through, never stored or
// descended into recursively, so no input can exhaust the stack.
class Reader {
public:
    using Json = nlohmann::json;

    // Rules and wording are kept by reference and must outlive the run. A non-null map takes
    // precedence over root in next_slot, so callers pass one or the other.
    Reader(const FieldDef* root, void* place, StringMap* map, const Rules& rules)
        : root_(root),
          root_place_(place),
          root_map_(map),
          rules_(rules),
          words_(rules.wording ? *rules.wording : default_wording()) {}

    // Good for one text only: frames_, done_ and error_ are not reset, and the error is moved out
    // at the end.
    ReadResult<void> run(std::string_view text) {
        // This has to come before parsing, because the parser silently skips the mark and no event
        // would tell of it.
        if (rules_.refuse_byte_order_mark && text.starts_with(kByteOrderMark))
            return commons::Err{ReadError{"byte order mark before the value"}};
        // Exceptions thrown while an event is handled, for example by an allocation or a field's
        // own functions, also end as a ReadError instead of reaching the caller.
        try {
            if (Json::sax_parse(text.begin(), text.end(), this)) return {};
        } catch (const std::exception& e) {
            return commons::Err{ReadError{e.what()}};
        }
        // Guarantees that error_ holds something before it is dereferenced, even if a handler
        // returned false without a text.
        if (!error_) error_ = ReadError{"invalid JSON"};
        return commons::Err{std::move(*error_)};
    }

    // nlohmann SAX interface.
    bool null() { return scalar(Value{}); }
    bool boolean(bool b) { return scalar(Value{.kind = Value::Kind::Boolean, .boolean = b}); }
    // Sending n >= 0 on as unsigned keeps NegativeInteger strictly below zero, so the range checks
    // can treat that kind as negative. "-0" thus reads as 0, even in an unsigned field.
    bool number_integer(Json::number_integer_t n) {
        if (n >= 0) return number_unsigned(static_cast<Json::number_unsigned_t>(n));  // "-0"
        return scalar(Value{.kind = Value::Kind::NegativeInteger, .negative_integer = n});
    }
    bool number_unsigned(Json::number_unsigned_t n) {
        return scalar(Value{.kind = Value::Kind::Integer, .integer = n});
    }
    // The converted double is ignored since it may have lost digits. 18446744073709551616 has no
    // '.', 'e' or 'E' and becomes HugeInteger; 1e3 becomes Number.
    bool number_float(Json::number_float_t, const std::string& written) {
        // The parser hands integers beyond 64 bits over as floating point; they are still integers here.
        bool integral = written.find_first_of(".eE") == std::string::npos;
        // Value::text points to a mutable string and `written` is const, so the token is copied
        // into a member that lives through the scalar call.
        token_ = written;
        return scalar(Value{.kind = integral ? Value::Kind::HugeInteger : Value::Kind::Number, .text = &token_});
    }
    // Passes the parser's own string by pointer, so that read_value can move the text out instead
    // of copying it.
    bool string(std::string& s) { return scalar(Value{.kind = Value::Kind::String, .text = &s}); }
    bool binary(Json::binary_t&) { return fail(ReadError{"binary value"}); }  // never from JSON text
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Only remembers where the coming value belongs; next_slot uses that when the value starts.
    // The search is linear over the record's table.
    bool key(std::string& k) {
        if (skip_depth_ > 0) return true;
        Frame& top = frames_.back();
        if (top.form == Form::Map) {
            // No duplicate check here: a repeated key reaches insert_or_assign in scalar, and the
            // later value wins.
            top.map_key = std::move(k);
            return true;
        }
        const auto& fields = top.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != k) continue;
            // Bit i stands for table position i, which is why a table may have at most 64 keys: a
            // shift by 64 would be undefined. A repeated key fails here, before its second value
            // is read.
            if (top.seen & (std::uint64_t{1} << i)) return fail_value(words_.duplicate_key(k));
            top.seen |= std::uint64_t{1} << i;
            top.pending = &fields[i];
            return true;
        }
        top.pending = nullptr;  // not a key of the record: its value is skipped
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        std::string_view what = e.what();
        // Cuts the library's bracketed prefix, name and number included, so that only the readable
        // message remains.
        if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
            what.remove_prefix(end + 2);
        if (done_) return fail(ReadError{words_.trailing(position, what)});
        return fail(ReadError{std::string(what)});
    }

private:
    // Array and List both come from JSON arrays: Array is one record written as its values in
    // table order, List holds any number of elements of one type.
    enum class Form : std::uint8_t { Object, Array, Map, List };

    // One open object or array that is being stored. The form decides which of the other members
    // are in use; the pointers refer to tables and records owned elsewhere.
    struct Frame {
        Form form;
        const FieldDef* opened_by = nullptr;  // the field whose value this is; null for the root and map
        const RecordSchema* schema = nullptr;
        void* record = nullptr;             // object and array form: the record; list: the list
        StringMap* map = nullptr;
        std::uint64_t seen = 0;             // object form: keys met, by table position
        const FieldDef* pending = nullptr;  // object form: field of the key just read, null to skip its value
        // Doubles as the number of values read so far, which close compares with the table size.
        std::size_t next = 0;               // array form: table position of the next value
        std::string map_key{};              // string map: key of the value to come
    };

    // Where the value that starts now goes: a field (of a record, a list element or the root) at `place`,
    // the place of the record or list holding it.
    struct Slot {
        enum class Kind : std::uint8_t { Skip, Field, RootMap, MapValue };
        Kind kind = Kind::Skip;
        const FieldDef* field = nullptr;
        void* place = nullptr;
    };

    // Returns false on purpose, so that a handler can record the error and stop the parser in one
    // return statement.
    bool fail(ReadError error) {
        error_ = std::move(error);
        return false;
    }

    // A value that does not fit: worded by the reader, unless it lies inside a field with a no-match text,
    // the outermost of which speaks for all.
    bool fail_value(std::string message, const FieldDef* field = nullptr) {
        // Frames run from the root inwards, so the first no-match text found is the outermost. The
        // field itself comes last because it lies deeper than every open frame.
        for (const Frame& frame : frames_)
            if (frame.opened_by && !frame.opened_by->no_match.empty())
                return fail(ReadError{std::string(frame.opened_by->no_match)});
        if (field && !field->no_match.empty()) return fail(ReadError{std::string(field->no_match)});
        return fail(ReadError{std::move(message)});
    }

    // Puts a ValueError into words. `found` is the value as it arrived, and `field` is the field
    // that refused it, whose frame is not open.
    bool fail(const ValueError& error, const Value& found, const FieldDef* field = nullptr) {
        switch (error.kind) {
            case ValueError::Kind::Type: return fail_value(words_.invalid_type(found, error.expected), field);
            case ValueError::Kind::Range: return fail_value(words_.out_of_range(found, error.expected), field);
            case ValueError::Kind::Code: return fail_value(words_.invalid_code(error.code, error.codes), field);
        }
        return false;
    }

    // Must be called exactly once per value that is not inside a skipped one, because it uses the
    // place up: it clears pending, advances next or appends a list element.
    bool next_slot(Slot& slot) {
        if (frames_.empty()) {
            slot = root_map_ ? Slot{Slot::Kind::RootMap} : Slot{Slot::Kind::Field, root_, root_place_};
            return true;
        }
        Frame& top = frames_.back();
        switch (top.form) {
            case Form::Map: slot = {Slot::Kind::MapValue}; return true;
            case Form::Object:
                slot = top.pending ? Slot{Slot::Kind::Field, top.pending, top.record} : Slot{Slot::Kind::Skip};
                top.pending = nullptr;
                return true;
            case Form::Array: {
                const auto count = top.schema->fields.size();
                // With a table of 3 keys, next is 3 when a fourth value starts, and the read fails
                // before indexing past the table.
                if (top.next == count)
                    return fail_value(fmt::format("wrong number of array values: more than {0}, expected {0}", count));
                slot = {Slot::Kind::Field, &top.schema->fields[top.next++], top.record};
                return true;
            }
            case Form::List: {
                const FieldDef& list = *top.opened_by;
                // The element is appended before it is read. Growing the list may move earlier
                // elements, but the list's frame is on top here, so no open frame still points
                // into one of them.
                slot = {Slot::Kind::Field, list.element, list.append(top.record)};
                return true;
            }
        }
        return false;
    }

    bool scalar(Value value) {
        if (skip_depth_ > 0) return true;
        Slot slot;
        if (!next_slot(slot)) return false;
        switch (slot.kind) {
            case Slot::Kind::Skip: return true;
            case Slot::Kind::Field: return to_field(*slot.field, slot.place, value);
            // A string map must be an object, so any scalar at the root is refused, null included.
            case Slot::Kind::RootMap: return fail(ValueError::type(Expected::of(Expected::Kind::StringMap)), value);
            case Slot::Kind::MapValue: {
                Frame& top = frames_.back();
                std::string text;
                if (!read_value(text, value, scratch_error_)) return fail(scratch_error_, value);
                top.map->insert_or_assign(std::move(top.map_key), std::move(text));
                return true;
            }
        }
        return false;
    }

    // A value that opens no frame, for the field at `place`.
    bool to_field(const FieldDef& field, void* place, Value& value) {
        // Comes before the null test, so null for a list field is a type error as well.
        if (field.element) return fail(ValueError::type(Expected::of(Expected::Kind::List)), value, &field);
        // Without element and read_scalar the field must have a record, since the error text
        // dereferences it. Null is accepted only when the record can be cleared.
        if (!field.read_scalar) {
            if (field.clear && value.kind == Value::Kind::Null) {
                field.clear(field.locate(place));
                return true;
            }
            return fail(ValueError::type(record_expected(*field.record)), value, &field);
        }
        // Null for a value field is not handled here but left to its read_scalar, which also gets
        // the field and with it the allowed codes.
        if (!field.read_scalar(field.locate(place), value, field, scratch_error_))
            return fail(scratch_error_, value, &field);
        return true;
    }

    static Expected record_expected(const RecordSchema& schema) { return Expected::record_named(schema.name); }

    // Start of an object or array. What is found at the slot decides whether it is skipped,
    // refused or given a frame.
    bool open(bool array) {
        if (skip_depth_ > 0) return skip_deeper();
        Slot slot;
        if (!next_slot(slot)) return false;
        Value found{.kind = array ? Value::Kind::Array : Value::Kind::Object};
        switch (slot.kind) {
            case Slot::Kind::Skip: return skip_deeper();
            case Slot::Kind::Field: {
                const FieldDef& field = *slot.field;
                if (field.element) {
                    if (!array) return to_field(field, slot.place, found);
                    // opened_by is set even for a list at the root, because next_slot gets element
                    // and append through it.
                    return push(Frame{.form = Form::List, .opened_by = &field, .record = field.locate(slot.place)});
                }
                if (!field.record) return to_field(field, slot.place, found);
                if (array && !rules_.array_form) return fail(ValueError::type(record_expected(*field.record)), found, &field);
                void* record = field.locate(slot.place);
                // For an optional record, locate yields the optional field and make yields the
                // record inside it; the frame needs the latter, as its fields are located from
                // there.
                if (field.make) record = field.make(record);
                return push(Frame{.form = array ? Form::Array : Form::Object,
                                  .opened_by = frames_.empty() ? nullptr : &field,
                                  .schema = field.record,
                                  .record = record});
            }
            case Slot::Kind::RootMap:
                if (array) return fail(ValueError::type(Expected::of(Expected::Kind::StringMap)), found);
                // Needs no depth check through push: the map is the first frame, and an object or
                // array inside it is refused below.
                frames_.push_back(Frame{.form = Form::Map, .map = root_map_});
                return true;
            case Slot::Kind::MapValue: return fail(ValueError::type(Expected::of(Expected::Kind::String)), found);
        }
        return false;
    }

    // A skipped value costs one counter instead of frames, however deep it goes.
    bool skip_deeper() {
        ++skip_depth_;
        // With max_depth 3 and 2 open frames, the first skipped level makes 3 and passes; the
        // second makes 4 and fails.
        if (rules_.limit_skipped && frames_.size() + skip_depth_ > rules_.max_depth)
            return fail(ReadError{words_.too_deep(rules_.max_depth)});
        return true;
    }

    bool push(Frame frame) {
        // The test precedes the push, so with the limit at 127 the 127th level opens and the 128th
        // fails. Plain fail is used, so the depth text appears even inside a field with a no-match
        // text.
        if (frames_.size() >= rules_.max_depth) return fail(ReadError{words_.too_deep(rules_.max_depth)});
        frames_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& top = frames_.back();
        if (top.form == Form::Object) {
            const auto& fields = top.schema->fields;
            // Stops at the first gap, so of several missing keys the one earliest in the table is
            // reported.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (fields[i].required && !(top.seen & (std::uint64_t{1} << i)))
                    return fail_value(words_.missing_key(fields[i].key));
        } else if (top.form == Form::Array && top.next < top.schema->fields.size()) {
            // Too many values were already caught in next_slot; only too few can show up here. The
            // count covers optional keys too, so required is not consulted.
            return fail_value(
                fmt::format("wrong number of array values: {}, expected {}", top.next, top.schema->fields.size()));
        }
        // Popped only after the checks, because fail_value looks through frames_ and the closing
        // record's own no-match text must still count.
        frames_.pop_back();
        done_ = frames_.empty();
        return true;
    }

    const FieldDef* root_;
    void* root_place_;
    StringMap* root_map_;
    const Rules& rules_;
    const Wording& words_;

    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0;  // levels open inside a skipped value
    bool done_ = false;           // the root value is complete
    std::string token_;
    // Reused for each value; it is meaningful only right after a reader returned false.
    ValueError scratch_error_;
    std::optional<ReadError> error_;
};

// Gives, for example, "an unsigned 8-bit integer" for bits 8 without sign.
std::string integer_name(const Expected& expected) {
    return fmt::format("{} {}-bit integer", expected.is_signed ? "a signed" : "an unsigned", expected.bits);
}

}  // namespace

// HugeInteger and Number dereference text, so a Value of those kinds must carry it. A string is
// named by kind alone, which keeps its content out of the message.
std::string Wording::found(const Value& value) const {
    switch (value.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Boolean: return value.boolean ? "boolean true" : "boolean false";
        case Value::Kind::Integer: return fmt::format("integer {}", value.integer);
        case Value::Kind::NegativeInteger: return fmt::format("integer {}", value.negative_integer);
        case Value::Kind::HugeInteger: return fmt::format("integer {}", *value.text);
        case Value::Kind::Number: return fmt::format("number {}", *value.text);
        case Value::Kind::String: return "string";
        case Value::Kind::Object: return "object";
        case Value::Kind::Array: return "array";
    }
    return "value";
}

std::string Wording::expected(const Expected& expected) const {
    switch (expected.kind) {
        case Expected::Kind::Boolean: return "a boolean";
        case Expected::Kind::String: return "a string";
        case Expected::Kind::Integer: return integer_name(expected);
        case Expected::Kind::Record: return fmt::format("{} as an object or array", expected.record);
        case Expected::Kind::StringMap: return "an object of strings";
        case Expected::Kind::List: return "an array";
    }
    return "a value";
}

// Goes through the virtual found and expected, so a family that overrides either changes this text
// too.
std::string Wording::invalid_type(const Value& found, const Expected& expected) const {
    return fmt::format("invalid type: {}, expected {}", this->found(found), this->expected(expected));
}

// Names the type with integer_name and not the virtual expected, since range errors arise only for
// integer fields.
std::string Wording::out_of_range(const Value& found, const Expected& expected) const {
    return fmt::format("{} is out of range for {}", this->found(found), integer_name(expected));
}

// Writes out every code in the range, so the text grows with it; the comma is left out before the
// first code.
std::string Wording::invalid_code(std::int64_t value, CodeRange codes) const {
    std::string text = fmt::format("invalid value: {}, expected one of: ", value);
    for (std::int64_t code = codes.min; code <= codes.max; ++code)
        fmt::format_to(std::back_inserter(text), "{}{}", code == codes.min ? "" : ", ", code);
    return text;
}

std::string Wording::missing_key(std::string_view key) const {
    return fmt::format("missing key \"{}\"", key);
}

std::string Wording::duplicate_key(std::string_view key) const {
    return fmt::format("duplicate key \"{}\"", key);
}

std::string Wording::too_deep(std::size_t max_depth) const {
    return fmt::format("nesting deeper than {} levels", max_depth);
}

// The parser's own text is ignored here, but an overriding Wording can use it.
std::string Wording::trailing(std::size_t position, std::string_view) const {
    return fmt::format("trailing characters at byte {}", position);
}

// The static is built on first use and lives until the program ends, so a Reader may hold a
// reference to it.
const Wording& default_wording() {
    static const DefaultWording wording;
    return wording;
}

// Nothing is converted: 0, 1 and "true" are type errors.
bool read_value(bool& out, Value& value, ValueError& error) {
    if (value.kind != Value::Kind::Boolean) {
        error = ValueError::type(Expected::of(Expected::Kind::Boolean));
        return false;
    }
    out = value.boolean;
    return true;
}

bool read_value(std::string& out, Value& value, ValueError& error) {
    if (value.kind != Value::Kind::String) {
        error = ValueError::type(Expected::of(Expected::Kind::String));
        return false;
    }
    // Takes the text out of the parser's string, so a Value can be read this way only once.
    out = std::move(*value.text);
    return true;
}

bool read_unsigned(const Value& value, std::uint64_t max, int bits, std::uint64_t& out, ValueError& error) {
    if (!is_integer(value)) {
        error = ValueError::type(Expected::integer(false, bits));
        return false;
    }
    // The kind must be tested first: -5 arrives with integer still 0, which would pass the
    // comparison with max. Negative and huge integers are thus range errors, like 300 for a max of
    // 255.
    if (value.kind != Value::Kind::Integer || value.integer > max) {
        error = ValueError::range(Expected::integer(false, bits));
        return false;
    }
    out = value.integer;
    return true;
}

bool read_signed(const Value& value, std::int64_t min, std::int64_t max, int bits, std::int64_t& out,
                 ValueError& error) {
    if (!is_integer(value)) {
        error = ValueError::type(Expected::integer(true, bits));
        return false;
    }
    // Positive values are compared as unsigned, so one above the signed 64-bit range cannot wrap
    // to a negative. For 8 bits, 127 and -128 fit, 128 and -129 do not, and HugeInteger matches
    // neither branch.
    bool fits = (value.kind == Value::Kind::Integer && value.integer <= static_cast<std::uint64_t>(max)) ||
                (value.kind == Value::Kind::NegativeInteger && value.negative_integer >= min);
    if (!fits) {
        error = ValueError::range(Expected::integer(true, bits));
        return false;
    }
    // The cast cannot overflow, as the value is at most max by now.
    out = value.kind == Value::Kind::Integer ? static_cast<std::int64_t>(value.integer) : value.negative_integer;
    return true;
}

// Values are written to `place` as they are read, so after a failure it may be partly filled.
ReadResult<void> read_value_at(std::string_view text, const FieldDef& root, void* place, const Rules& rules) {
    return Reader(&root, place, nullptr, rules).run(text);
}

// Wraps the schema in a root field whose locate returns the record itself. Without clear, a null
// text is refused. The local root is enough, since the Reader is finished before the return.
ReadResult<void> read_record(std::string_view text, const RecordSchema& schema, void* record, const Rules& rules) {
    FieldDef root;
    root.locate = &locate_itself;
    root.record = &schema;
    return read_value_at(text, root, record, rules);
}

ReadResult<std::unordered_map<std::string, std::string>> read_string_map(std::string_view text, const Rules& rules) {
    StringMap map;
    // The map is local, so entries read before a failure are dropped with it.
    if (auto read = Reader(nullptr, nullptr, &map, rules).run(text); !read)
        return commons::Err{std::move(read).error()};
    return map;
}

}  // namespace commons::json
