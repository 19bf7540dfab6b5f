/*
 * Reads MessagePack values from a byte view with msgpuck, one header at a time. next() checks that
 * a value's bytes are there before it decodes them, and moves the position only when the whole
 * read succeeds. skip() calls next() repeatedly to pass over nested content, taking a level from
 * the depth allowance through enter() and returning it through leave(). Callers that walk a
 * container themselves share the same allowance and must pair the two calls likewise.
 */
#include "zepipc/model/reader.h"

#include <vector>

#include <msgpuck.h>

#include <fmt/format.h>

namespace zepipc::model {
namespace {

// One cause for two errors: next() wraps it as a marker error when no byte is left, and as a data
// error when a value is cut short.
IoError end_of_data() {
    return IoError(IoErrorKind::UnexpectedEof, "unexpected end of data");
}

// Keeps whole floats apart from integers in error texts: a result of digits and minus signs only
// gets ".0", so "-5" becomes "-5.0". Forms such as "1.5", "1e+30", "inf" or "nan" contain other
// characters and stay as they are.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe(const Item& item) {
    switch (item.type) {
        case Item::Type::Nil: return "unit value";
        case Item::Type::Bool: return fmt::format("boolean `{}`", item.boolean);
        case Item::Type::Uint: return fmt::format("integer `{}`", item.uint);
        case Item::Type::Int: return fmt::format("integer `{}`", item.sint);
        case Item::Type::Float: return fmt::format("floating point `{}`", float_text(item.real));
        // Never the text itself: a misplaced password must not end up in a log line.
        case Item::Type::Str: return "string";
        case Item::Type::Bin: return "byte array";
        case Item::Type::Array: return "sequence";
        case Item::Type::Map: return "map";
        case Item::Type::Ext: return "extension value";
    }
    return "value";
}

DecodeResult<Item> Reader::next() {
    // Must come first, as the marker is read from this position without a further check.
    if (pos_ >= data_.size()) return commons::Err{DecodeError::marker_read(end_of_data())};
    const char* const begin = reinterpret_cast<const char*>(data_.data());
    const char* const end = begin + data_.size();
    const char* p = begin + pos_;
    const auto marker = static_cast<std::uint8_t>(*p);
    if (marker == 0xc1) return commons::Err{DecodeError::type_mismatch(marker)};

    Item item;
    item.marker = marker;
    // The mp_check functions return a positive number when bytes are missing, so each of them
    // guards the decode call after it, which does no bounds check of its own.
    auto data_error = [] { return commons::Err{DecodeError::data_read(end_of_data())}; };
    // Compares against the bytes left instead of advancing first, so a huge length cannot carry p
    // past the end. The span points into the caller's buffer and is valid only as long as that
    // buffer.
    auto take_bytes = [&](std::uint32_t length) -> bool {
        if (static_cast<std::size_t>(end - p) < length) return false;
        item.bytes = std::span(reinterpret_cast<const std::uint8_t*>(p), length);
        p += length;
        return true;
    };

    switch (mp_typeof(*p)) {
        case MP_NIL:
            item.type = Item::Type::Nil;
            ++p;
            break;
        case MP_BOOL:
            item.type = Item::Type::Bool;
            // Needs no length check, since the marker byte is the whole value.
            item.boolean = mp_decode_bool(&p);
            break;
        case MP_UINT:
            if (mp_check_uint(p, end) > 0) return data_error();
            item.type = Item::Type::Uint;
            item.uint = mp_decode_uint(&p);
            break;
        case MP_INT:
            if (mp_check_int(p, end) > 0) return data_error();
            item.type = Item::Type::Int;
            item.sint = mp_decode_int(&p);
            break;
        case MP_FLOAT:
            if (mp_check_float(p, end) > 0) return data_error();
            item.type = Item::Type::Float;
            item.real = mp_decode_float(&p);
            break;
        case MP_DOUBLE:
            if (mp_check_double(p, end) > 0) return data_error();
            item.type = Item::Type::Float;
            item.real = mp_decode_double(&p);
            break;
        case MP_STR:
            if (mp_check_strl(p, end) > 0) return data_error();
            item.type = Item::Type::Str;
            // The check above covers only the length header. Decoding moves p past it, and
            // take_bytes then tests the body: a length of 5 with 3 bytes left fails here.
            if (!take_bytes(mp_decode_strl(&p))) return data_error();
            break;
        case MP_BIN:
            if (mp_check_binl(p, end) > 0) return data_error();
            item.type = Item::Type::Bin;
            if (!take_bytes(mp_decode_binl(&p))) return data_error();
            break;
        case MP_ARRAY:
            if (mp_check_array(p, end) > 0) return data_error();
            item.type = Item::Type::Array;
            // Only the header is consumed; the count is whatever the input claims and may exceed
            // the bytes that follow.
            item.count = mp_decode_array(&p);
            break;
        case MP_MAP:
            if (mp_check_map(p, end) > 0) return data_error();
            item.type = Item::Type::Map;
            item.count = mp_decode_map(&p);
            break;
        case MP_EXT: {
            // fixext 1/2/4/8/16 carry their size in the marker; ext 8/16/32 a length before the type byte.
            item.type = Item::Type::Ext;
            ++p;
            std::uint32_t length = 0;
            std::size_t length_bytes = 0;
            if (marker >= 0xd4 && marker <= 0xd8) {
                // The markers 0xd4 to 0xd8 stand for powers of two: 0xd6 gives 1 << 2, or 4 bytes.
                length = 1u << (marker - 0xd4);
            } else {
                length_bytes = marker == 0xc7 ? 1 : marker == 0xc8 ? 2 : 4;
            }
            // The extra byte is the extension type, so the length loop and the step over the type
            // stay within the buffer. The length is big-endian: 01 00 gives 256.
            if (static_cast<std::size_t>(end - p) < length_bytes + 1) return data_error();
            for (std::size_t i = 0; i < length_bytes; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(*p++);
            ++p;  // the extension type
            if (!take_bytes(length)) return data_error();
            break;
        }
    }
    // Every failure has returned before this point, leaving the position at the start of the
    // value.
    pos_ = static_cast<std::size_t>(p - begin);
    return item;
}

// Testing for zero before the decrement keeps the unsigned allowance from wrapping round.
DecodeResult<void> Reader::enter() {
    if (depth_left_ == 0) return commons::Err{DecodeError::depth_limit_exceeded()};
    --depth_left_;
    return {};
}

DecodeResult<void> Reader::skip(const Item& item) {
    if (!item.is_container()) return {};
    // Counted in 64 bits because a map holds a key and a value per entry: 4,294,967,295 entries
    // are 8,589,934,590 values.
    auto elements = [](const Item& it) { return std::uint64_t{it.count} * (it.type == Item::Type::Map ? 2 : 1); };
    // Iterative, so that hostile nesting costs heap entries bounded by the depth allowance, not stack.
    VORTA_TRY(enter());
    // One number per open level, the values still unread there. For [1, [2]] it runs 2, then 1
    // after the scalar, then 0 with a 1 pushed for the inner array; each level is popped once it
    // reaches 0. An empty container is pushed as 0 and popped on the next pass.
    std::vector<std::uint64_t> pending{elements(item)};
    while (!pending.empty()) {
        if (pending.back() == 0) {
            pending.pop_back();
            leave();
            continue;
        }
        // Counted before the push below, after which back() would be the child's level.
        --pending.back();
        VORTA_TRY_ASSIGN(auto child, next());
        if (child.is_container()) {
            VORTA_TRY(enter());
            pending.push_back(elements(child));
        }
    }
    return {};
}

DecodeResult<void> Reader::skip_value() {
    VORTA_TRY_ASSIGN(auto item, next());
    return skip(item);
}

}  // namespace zepipc::model
