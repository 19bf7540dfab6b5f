// The value rules every IPC record and enum is written and read by.
//
// write_value / read_value exist for each field type; records and enums add their own overloads.
// Writers always write the one form; readers accept what the IPC format allows:
//   - integers: any MessagePack integer form whose value fits the field's type;
//   - strings: str or bin holding UTF-8; booleans: true or false only;
//   - optional fields: nil is absent, anything else the value;
//   - UUIDs: bin of exactly 16 bytes (a str that is not UTF-8 counts as bin);
//   - byte vectors and lists: arrays (bin is refused for byte vectors);
//   - records: an array of the fields in order, or a map keyed by field name or position;
//   - enums: the variant name or unsigned index, or a one-entry map {identifier: payload}.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commons/uuid.h"
#include "zepipc/model/reader.h"
#include "zepipc/model/writer.h"

namespace zepipc::model {

inline constexpr std::string_view kLogTarget = "zepipc::model";

// "invalid type: <found>, expected <expected>"
DecodeError invalid_type(const Item& found, std::string_view expected);
// "invalid value: integer `<n>`, expected <expected>"
DecodeError invalid_value(const Item& found, std::string_view expected);

// ---- field values -------------------------------------------------------------------------------

inline void write_value(Writer& w, bool v) {
    w.boolean(v);
}
inline void write_value(Writer& w, std::uint16_t v) {
    w.uint(v);
}
inline void write_value(Writer& w, std::uint32_t v) {
    w.uint(v);
}
inline void write_value(Writer& w, std::int32_t v) {
    w.sint(v);
}
inline void write_value(Writer& w, std::int64_t v) {
    w.sint(v);
}
inline void write_value(Writer& w, const std::string& v) {
    w.str(v);
}
inline void write_value(Writer& w, const commons::Uuid& v) {
    w.bin(v.bytes());
}
inline void write_value(Writer& w, const Bytes& v) {
    w.byte_array(v);
}
// A literal would otherwise go out as a boolean.
void write_value(Writer& w, const char* v) = delete;

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
    if (v) {
        write_value(w, *v);
    } else {
        w.nil();
    }
}

template <class T>
void write_value(Writer& w, const std::vector<T>& list) {
    const auto nested = w.array(static_cast<std::uint32_t>(list.size()));
    for (const auto& element : list)
        write_value(w, element);
}

DecodeResult<void> read_value(Reader& r, bool& out);
DecodeResult<void> read_value(Reader& r, std::uint8_t& out);
DecodeResult<void> read_value(Reader& r, std::uint16_t& out);
DecodeResult<void> read_value(Reader& r, std::uint32_t& out);
DecodeResult<void> read_value(Reader& r, std::int32_t& out);
DecodeResult<void> read_value(Reader& r, std::int64_t& out);
DecodeResult<void> read_value(Reader& r, std::string& out);
DecodeResult<void> read_value(Reader& r, commons::Uuid& out);
DecodeResult<void> read_value(Reader& r, Bytes& out);

template <class T>
DecodeResult<void> read_value(Reader& r, std::optional<T>& out) {
    if (r.at_nil()) {
        VORTA_TRY(r.next());
        out.reset();
        return {};
    }
    T value{};
    VORTA_TRY(read_value(r, value));
    out = std::move(value);
    return {};
}

// What a list may reserve for the `count` elements its array announces: no more than the bytes left
// can hold (every element takes one byte at least) and no more than kReserveChunk bytes of memory.
// Beyond that the list grows as elements arrive, so an announced count alone allocates nothing much.
inline constexpr std::size_t kReserveChunk = 64 * 1024;
template <class T>
std::size_t reservable(std::uint32_t count, const Reader& r) {
    return std::min({std::size_t{count}, r.remaining(), std::max<std::size_t>(1, kReserveChunk / sizeof(T))});
}

template <class T>
DecodeResult<void> read_value(Reader& r, std::vector<T>& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Array) return commons::Err{invalid_type(item, "a sequence")};
    VORTA_TRY(r.enter());
    std::vector<T> list;
    list.reserve(reservable<T>(item.count, r));
    for (std::uint32_t i = 0; i < item.count; ++i) {
        T value{};
        VORTA_TRY(read_value(r, value));
        list.push_back(std::move(value));
    }
    r.leave();
    out = std::move(list);
    return {};
}

// ---- records ------------------------------------------------------------------------------------

struct RecordShape {
    std::string_view name;                     // "AuthRequest"
    std::span<const std::string_view> fields;  // in declaration order
    std::uint32_t required_in_map = 0;         // bit i: field i may not be missing from the map form
    // Records of replies name only the struct when the value is neither array nor map.
    bool short_type_expectation = false;
};

// Starts the array form of a record; the fields follow in order.
inline Writer::Nested write_record_header(Writer& w, const RecordShape& shape) {
    return w.array(static_cast<std::uint32_t>(shape.fields.size()));
}

using FieldReader = DecodeResult<void> (*)(void* context, Reader& r, std::size_t field);
DecodeResult<void> read_record_erased(Reader& r, const RecordShape& shape, void* context, FieldReader read_field);

// Reads a record in either form; `read_field(reader, i)` reads field i's value. In the map form,
// keys that name no field are skipped with their value, a repeated field fails ("duplicate field"),
// and the first missing required field in order fails ("missing field"); fields not read keep the
// value they had, which is how absent optional fields (and every defaulted field) come out.
template <class F>
DecodeResult<void> read_record(Reader& r, const RecordShape& shape, F&& read_field) {
    using Fn = std::remove_reference_t<F>;
    return read_record_erased(r, shape, &read_field, [](void* context, Reader& reader, std::size_t field) {
        return (*static_cast<Fn*>(context))(reader, field);
    });
}

// The codec of a record that lists its fields with Boost.Describe is DescribedCodec (described.h).

// ---- enums --------------------------------------------------------------------------------------

struct EnumShape {
    // Variant names by index; an empty name marks an index that names no variant.
    std::span<const std::string_view> names;
};

// The variant an identifier names: a str or bin equal to a name, or an unsigned index.
DecodeResult<std::size_t> variant_index(const Item& identifier, const EnumShape& shape);

struct EnumHeader {
    std::size_t index = 0;
    // The identifier was the key of a one-entry map: the payload follows and the map's level
    // stays entered until the caller's leave().
    bool in_map = false;
};
DecodeResult<EnumHeader> read_enum_header(Reader& r, const EnumShape& shape);
// The value of a variant without data in the one-entry form: nil, else a type mismatch.
DecodeResult<void> read_unit_payload(Reader& r);
// A variant that carries data, given by its bare identifier.
DecodeError newtype_variant_expected();

// An enum whose variants carry no data, as a record field; written as the bare name.
DecodeResult<std::size_t> read_unit_enum(Reader& r, const EnumShape& shape);

template <class E>
DecodeResult<void> read_unit_enum(Reader& r, const EnumShape& shape, E& out) {
    VORTA_TRY_ASSIGN(const std::size_t index, read_unit_enum(r, shape));
    out = static_cast<E>(index);
    return {};
}

}  // namespace zepipc::model
