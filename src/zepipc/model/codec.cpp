/*
 * Turns MessagePack items from a Reader into scalars, byte vectors, records and enum indexes, and
 * words the errors for items that do not fit. A function takes an item with r.next(), checks its
 * type, then its range or content, and stores a scalar only after that. Containers bracket their
 * contents with r.enter() and r.leave(), and records hand field values to their caller through a
 * callback. An error return inside a container skips leave(), so decoding with that reader ends
 * there.
 */
#include "zepipc/model/codec.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "commons/escape.h"
#include "zepipc/model/utf8.h"

namespace zepipc::model {
namespace {

using commons::Err;

// The view borrows the item's bytes and promises nothing about their encoding; callers that need
// UTF-8 check it with utf8_error.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// std::in_range compares true values, so -1 for a u32 is refused instead of wrapping to
// 4294967295. For a u8, 256 is an invalid value while a string is an invalid type.
template <class T>
DecodeResult<void> read_integer(Reader& r, T& out, std::string_view type_name) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type == Item::Type::Uint) {
        if (!std::in_range<T>(item.uint)) return Err{invalid_value(item, type_name)};
        out = static_cast<T>(item.uint);
    } else if (item.type == Item::Type::Int) {
        if (!std::in_range<T>(item.sint)) return Err{invalid_value(item, type_name)};
        out = static_cast<T>(item.sint);
    } else {
        return Err{invalid_type(item, type_name)};
    }
    return {};
}

std::string with_elements(const RecordShape& shape) {
    const auto n = shape.fields.size();
    return fmt::format("struct {} with {} element{}", shape.name, n, n == 1 ? "" : "s");
}

std::optional<std::size_t> field_named(const RecordShape& shape, std::string_view name) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i] == name) return i;
    return std::nullopt;
}

// Index holes are left out: the names {"A", "", "C"} give "`A`, `C`".
std::string accepted_names(const EnumShape& shape) {
    std::string list;
    for (auto name : shape.names) {
        if (name.empty()) continue;
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", name);
    }
    return list;
}

}  // namespace

DecodeError invalid_type(const Item& found, std::string_view expected) {
    return DecodeError::syntax(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

DecodeError invalid_value(const Item& found, std::string_view expected) {
    return DecodeError::syntax(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

DecodeResult<void> read_value(Reader& r, bool& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Bool) return Err{invalid_type(item, "a boolean")};
    out = item.boolean;
    return {};
}

DecodeResult<void> read_value(Reader& r, std::uint8_t& out) {
    return read_integer(r, out, "u8");
}
DecodeResult<void> read_value(Reader& r, std::uint16_t& out) {
    return read_integer(r, out, "u16");
}
DecodeResult<void> read_value(Reader& r, std::uint32_t& out) {
    return read_integer(r, out, "u32");
}
DecodeResult<void> read_value(Reader& r, std::int32_t& out) {
    return read_integer(r, out, "i32");
}
DecodeResult<void> read_value(Reader& r, std::int64_t& out) {
    return read_integer(r, out, "i64");
}

DecodeResult<void> read_value(Reader& r, std::string& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Str && item.type != Item::Type::Bin) return Err{invalid_type(item, "a string")};
    // Checked before the assignment, so `out` never receives malformed text and keeps its old
    // value on failure.
    if (auto error = utf8_error(item.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
    out.assign(as_text(item.bytes));
    return {};
}

DecodeResult<void> read_value(Reader& r, commons::Uuid& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    // A UUID written out as text is valid UTF-8, so it fails here by type and not below by length.
    const bool binary = item.type == Item::Type::Bin || (item.type == Item::Type::Str && utf8_error(item.bytes));
    if (!binary) return Err{invalid_type(item, "bytes")};
    commons::Uuid::Bytes bytes{};
    if (item.bytes.size() != bytes.size()) {
        return Err{DecodeError::syntax(fmt::format("UUID parsing failed: invalid length: expected {} bytes, found {}",
                                                   bytes.size(), item.bytes.size()))};
    }
    std::copy(item.bytes.begin(), item.bytes.end(), bytes.begin());
    out = commons::Uuid(bytes);
    return {};
}

DecodeResult<void> read_value(Reader& r, Bytes& out) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Array) return Err{invalid_type(item, "a sequence")};
    VORTA_TRY(r.enter());
    // Filled apart from `out`, which therefore keeps its old content when an element fails
    // halfway.
    Bytes bytes;
    bytes.reserve(reservable<std::uint8_t>(item.count, r));
    for (std::uint32_t i = 0; i < item.count; ++i) {
        std::uint8_t b = 0;
        VORTA_TRY(read_value(r, b));
        bytes.push_back(b);
    }
    r.leave();
    out = std::move(bytes);
    return {};
}

// The callback and its untyped context let one function body serve every record type. Both forms
// pass read_field a position in shape.fields. Fields read before a failure stay written in the
// caller's record.
DecodeResult<void> read_record_erased(Reader& r, const RecordShape& shape, void* context, FieldReader read_field) {
    const std::size_t n = shape.fields.size();
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type == Item::Type::Array) {
        VORTA_TRY(r.enter());
        for (std::size_t i = 0; i < n; ++i) {
            // The array form needs an element for each field, optional ones included, since
            // required_in_map is not consulted. With three fields and two elements, i reaches 2
            // and the error says "invalid length 2".
            if (i >= item.count)
                return Err{DecodeError::syntax(fmt::format("invalid length {}, expected {}", i, with_elements(shape)))};
            VORTA_TRY(read_field(context, r, i));
        }
        // Surplus elements are not read: the record fails as soon as its fields are complete.
        if (item.count > n) return Err{DecodeError::length_mismatch(static_cast<std::uint32_t>(n))};
        r.leave();
        return {};
    }
    if (item.type == Item::Type::Map) {
        VORTA_TRY(r.enter());
        // One bit for each field already met. The mask has 32 bits and a wider shift is undefined,
        // so a shape may list at most 32 fields.
        std::uint32_t seen = 0;
        for (std::uint32_t entry = 0; entry < item.count; ++entry) {
            VORTA_TRY_ASSIGN(const Item key, r.next());
            std::optional<std::size_t> field;
            if (key.type == Item::Type::Str || key.type == Item::Type::Bin) {
                field = field_named(shape, as_text(key.bytes));
            } else if (key.type == Item::Type::Uint) {
                // Compared at full width before the cast. A position past the last field leaves
                // `field` empty, so it is skipped like an unknown name.
                if (key.uint < n) field = static_cast<std::size_t>(key.uint);
            } else {
                return Err{invalid_type(key, "field identifier")};
            }
            if (!field) {
                // The value has to be consumed too, or the next round would take it for a key.
                VORTA_TRY(r.skip_value());
                continue;
            }
            const std::uint32_t bit = 1u << *field;
            // Name and position share the bit, so a field keyed once as its name and once as its
            // index is a duplicate. The second value is not read.
            if (seen & bit) return Err{DecodeError::syntax(fmt::format("duplicate field `{}`", shape.fields[*field]))};
            seen |= bit;
            VORTA_TRY(read_field(context, r, *field));
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t bit = 1u << i;
            // With required_in_map 0b101 and seen 0b001, field 2 is reported missing; field 1 may
            // be absent.
            if ((shape.required_in_map & bit) && !(seen & bit))
                return Err{DecodeError::syntax(fmt::format("missing field `{}`", shape.fields[i]))};
        }
        r.leave();
        return {};
    }
    const std::string expected =
        shape.short_type_expectation ? fmt::format("struct {}", shape.name) : with_elements(shape);
    return Err{invalid_type(item, expected)};
}

// Names are compared first, so the UTF-8 check runs only for an identifier that matched nothing.
// Empty names are passed over, which keeps an empty string from selecting a hole.
DecodeResult<std::size_t> variant_index(const Item& identifier, const EnumShape& shape) {
    const std::size_t count = shape.names.size();
    if (identifier.type == Item::Type::Str || identifier.type == Item::Type::Bin) {
        const std::string_view name = as_text(identifier.bytes);
        for (std::size_t i = 0; i < count; ++i)
            if (!shape.names[i].empty() && shape.names[i] == name) return i;
        if (auto error = utf8_error(identifier.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
        // The name is the peer's: cut and escaped, it cannot fill or forge a log line.
        return Err{DecodeError::syntax(
            fmt::format("unknown variant `{}`, expected one of {}", commons::excerpt(name), accepted_names(shape)))};
    }
    if (identifier.type == Item::Type::Uint) {
        // The bound is tested before the narrowing cast and before names[index] is touched.
        if (identifier.uint >= count) {
            return Err{invalid_value(identifier, fmt::format("variant index 0 <= i < {}", count))};
        }
        const auto index = static_cast<std::size_t>(identifier.uint);
        if (shape.names[index].empty()) {
            return Err{DecodeError::syntax(
                fmt::format("unknown variant `{}`, expected one of {}", index, accepted_names(shape)))};
        }
        return index;
    }
    return Err{invalid_type(identifier, "variant identifier")};
}

// A bare identifier is consumed whole, with no level entered. For a map, this stops between key
// and value: the caller must read the payload and then call r.leave().
DecodeResult<EnumHeader> read_enum_header(Reader& r, const EnumShape& shape) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Map) {
        VORTA_TRY_ASSIGN(const std::size_t index, variant_index(item, shape));
        return EnumHeader{index, false};
    }
    if (item.count != 1) return Err{DecodeError::length_mismatch(item.count)};
    VORTA_TRY(r.enter());
    VORTA_TRY_ASSIGN(const Item key, r.next());
    VORTA_TRY_ASSIGN(const std::size_t index, variant_index(key, shape));
    return EnumHeader{index, true};
}

DecodeResult<void> read_unit_payload(Reader& r) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    // The payload of a variant without data must still be present as nil; the error carries the
    // marker found instead.
    if (item.type != Item::Type::Nil) return Err{DecodeError::type_mismatch(item.marker)};
    return {};
}

DecodeError newtype_variant_expected() {
    return DecodeError::syntax("invalid type: unit variant, expected newtype variant");
}

DecodeResult<std::size_t> read_unit_enum(Reader& r, const EnumShape& shape) {
    VORTA_TRY_ASSIGN(const EnumHeader header, read_enum_header(r, shape));
    // Only the map form entered a level, so only it has a payload to read and a level to leave.
    if (header.in_map) {
        VORTA_TRY(read_unit_payload(r));
        r.leave();
    }
    return header.index;
}

}  // namespace zepipc::model
