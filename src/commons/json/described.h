// JSON of the records that list their fields with Boost.Describe (commons/fields.h): the key table the strict
// reader reads them by, built once from the description, and their compact text.
//
//     struct ErrorCodeInfo {
//         std::int32_t error_code = 0;
//     };
//     BOOST_DESCRIBE_STRUCT(ErrorCodeInfo, (), (error_code))
//     template <>
//     struct commons::fields::FieldRules<ErrorCodeInfo> : commons::fields::Defaults {
//         static constexpr KeyCase key_case = KeyCase::Camel;
//     };
//
//     auto info = commons::json::read<ErrorCodeInfo>(R"({"errorCode":3})", rules);
//     std::string text = commons::json::to_json(*info);                        // {"errorCode":3}
//
// Fields are booleans, integers, texts, enumerations (as their numbers; a number read must name an
// enumerator), described records (objects), std::optional of those (null when empty) and std::vector of any
// of them (arrays). Each field's key, its codes, whether it may be missing and its no-match text come from
// the record's FieldRules; a field is required unless it is optional or may be missing (an optional one
// that must be given is required too), and a field that is not read keeps the value the record's default
// constructor gave it. Written text holds every field, in declaration order. A text that is an array of
// records or values reads with read_list.
//
// The templates are heavy: include this header only in the one source that reads or writes a family of
// records, behind the family's own declarations.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/fields.h"
#include "commons/json/compact_writer.h"
#include "commons/json/strict_reader.h"

namespace commons::json {

template <fields::Described R>
const RecordSchema& schema_of();

namespace detail {

template <class R, class Member>
using field_type = std::remove_cvref_t<decltype(std::declval<R&>().*Member::pointer)>;

template <class R, class Member>
void* locate_member(void* record) {
    return &(static_cast<R*>(record)->*Member::pointer);
}

template <class T>
bool read_field(void* field, Value& value, const FieldDef& def, ValueError& error) {
    auto& out = *static_cast<T*>(field);
    if constexpr (fields::is_optional<T>) {
        if (value.kind == Value::Kind::Null) {
            out.reset();
            return true;
        }
        typename T::value_type read{};
        if (!read_field<typename T::value_type>(&read, value, def, error)) return false;
        out = std::move(read);
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(fields::DescribedEnum<T>, "an enumeration read from JSON lists its enumerators");
        constexpr fields::Codes codes = fields::contiguous_codes<T>();
        static_assert(codes.max - codes.min + 1 == static_cast<std::int64_t>(fields::enumerator_count<T>),
                      "the codes of an enumeration read from JSON run without a gap");
        std::underlying_type_t<T> code{};
        if (!read_value(code, value, error) || !check_code(code, CodeRange{codes.min, codes.max}, error)) return false;
        out = static_cast<T>(code);
        return true;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        T read{};
        if (!read_value(read, value, error)) return false;
        if (def.codes && !check_code(read, *def.codes, error)) return false;
        out = read;
        return true;
    } else {
        static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::string>, "no JSON reading for this type");
        return read_value(out, value, error);
    }
}

template <class T>
void* make_present(void* field) {
    return &static_cast<T*>(field)->emplace();
}

template <class T>
void make_absent(void* field) {
    static_cast<T*>(field)->reset();
}

template <class T>
void* append_element(void* list) {
    return &static_cast<T*>(list)->emplace_back();
}

template <class T>
constexpr bool is_optional_record() {
    if constexpr (fields::is_optional<T>)
        return fields::Described<typename T::value_type>;
    else
        return false;
}

// How a value of type T reads, wherever it stands: the parts of a FieldDef that do not depend on its record.
template <class T>
void describe_value(FieldDef& def);

// The elements of a list of T, shared by every list of them.
template <class T>
const FieldDef& element_def() {
    static const FieldDef def = [] {
        FieldDef element;
        element.required = true;
        element.locate = &locate_itself;
        describe_value<T>(element);
        return element;
    }();
    return def;
}

template <class T>
void describe_value(FieldDef& def) {
    if constexpr (fields::Described<T>) {
        def.record = &schema_of<T>();
    } else if constexpr (is_optional_record<T>()) {
        def.record = &schema_of<typename T::value_type>();
        def.make = &make_present<T>;
        def.clear = &make_absent<T>;
    } else if constexpr (fields::is_vector<T>) {
        def.element = &element_def<typename T::value_type>();
        def.append = &append_element<T>;
    } else {
        def.read_scalar = &read_field<T>;
    }
}

template <class R, class Member>
FieldDef field_def(std::string_view key) {
    using T = field_type<R, Member>;
    FieldDef def;
    def.key = key;
    def.required = fields::is_required<R, T>(Member::name);
    def.locate = &locate_member<R, Member>;
    def.no_match = fields::FieldRules<R>::no_match_text(Member::name);
    describe_value<T>(def);
    if constexpr (!fields::Described<T> && !is_optional_record<T>() && !fields::is_vector<T>) {
        constexpr auto codes = fields::FieldRules<R>::codes(Member::name);
        if constexpr (codes.has_value()) {
            static_assert(std::is_integral_v<T> || fields::is_optional<T>, "only integer fields have codes");
            def.codes = CodeRange{codes->min, codes->max};
        }
    }
    return def;
}

// The keys of one record's fields, in declaration order, built from its description on first use.
template <fields::Described R>
const std::array<std::string, fields::field_count<R>>& keys() {
    static const auto keys = [] {
        std::array<std::string, fields::field_count<R>> out;
        std::size_t i = 0;
        fields::for_each_member<R>([&](auto member) { out[i++] = fields::key_of<R>(member.name); });
        return out;
    }();
    return keys;
}

// The key table of one record, built on first use.
template <fields::Described R>
class KeyTable {
public:
    static constexpr std::size_t kFields = fields::field_count<R>;
    static_assert(kFields <= 64, "the reader tracks the keys of a record in 64 bits");

    KeyTable() {
        const auto& names = keys<R>();
        std::size_t i = 0;
        fields::for_each_member<R>([&](auto member) {
            defs_[i] = field_def<R, decltype(member)>(names[i]);
            ++i;
        });
    }
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    const RecordSchema& schema() const { return schema_; }

private:
    std::array<FieldDef, kFields> defs_;
    RecordSchema schema_{fields::type_name<R>(), defs_};
};

}  // namespace detail

template <fields::Described R>
const RecordSchema& schema_of() {
    static const detail::KeyTable<R> table;
    return table.schema();
}

// Reads one record by the family's rules; nothing of a record that fails.
template <fields::Described R>
ReadResult<R> read(std::string_view text, const Rules& rules = {}) {
    return read_record_as<R>(text, schema_of<R>(), rules);
}

// Reads an array of records (or values) by the family's rules; nothing of a list that fails.
template <class T>
ReadResult<std::vector<T>> read_list(std::string_view text, const Rules& rules = {}) {
    static const FieldDef root = [] {
        FieldDef def;
        def.locate = &locate_itself;
        detail::describe_value<std::vector<T>>(def);
        return def;
    }();
    std::vector<T> list;
    if (auto read = read_value_at(text, root, &list, rules); !read) return commons::Err{std::move(read).error()};
    return list;
}

template <class T>
void write_value(CompactWriter& w, const T& value);

template <fields::Described R>
void write_record(CompactWriter& w, const R& record) {
    const auto& keys = detail::keys<R>();
    std::size_t i = 0;
    w.begin_object();
    fields::for_each_member<R>([&](auto member) {
        w.key(keys[i++]);
        write_value(w, record.*member.pointer);
    });
    w.end_object();
}

template <class T>
void write_value(CompactWriter& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_enum_v<T>) {
        write_value(w, static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.integer(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (fields::is_optional<T>) {
        if (value)
            write_value(w, *value);
        else
            w.null();
    } else if constexpr (fields::is_vector<T>) {
        w.begin_array();
        for (const auto& element : value)
            write_value(w, element);
        w.end_array();
    } else {
        static_assert(fields::Described<T>, "no JSON writing for this type");
        write_record(w, value);
    }
}

// The record as compact JSON.
template <fields::Described R>
std::string to_json(const R& record) {
    CompactWriter w;
    write_record(w, record);
    return std::move(w).text();
}

}  // namespace commons::json
