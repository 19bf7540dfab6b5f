// Basic vocabulary of the codec: wire types, the octet-string type and the sizes of varints and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wire {

// The three low bits of a key. Only Varint and LengthDelimited are ever written; the others are met
// only in unknown fields, which are skipped.
enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit" ...: the names used in wire-type mismatch errors.
std::string_view wire_type_name(WireType type) noexcept;

class Reader;
class Writer;

// The three operations generated for each message type, on a record passed as void*: merge its
// fields until the reader's remaining count is end_mark (each field with `budget`; an unknown tag is
// skipped, a known one that fails adds its (message, field) pair), the encoded length of the
// record's fields, and their writer.
using MergeFieldsFn = bool (*)(void* record, Reader& reader, std::size_t end_mark, int budget);
using LenFn = std::size_t (*)(const void* record);
using WriteFn = void (*)(const void* record, Writer& writer);

// Contents of a `bytes` field.
using Bytes = std::vector<std::uint8_t>;

// Tags run from 1 to 2^29 - 1; a key is tag * 8 + wire type.
inline constexpr std::uint32_t kMaxTag = (1u << 29) - 1;

// Number of bytes of the varint of value (1 to 10).
constexpr std::size_t varint_len(std::uint64_t value) noexcept {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

constexpr std::uint64_t make_key(std::uint32_t tag, WireType type) noexcept {
    return (static_cast<std::uint64_t>(tag) << 3) | static_cast<std::uint64_t>(type);
}

constexpr std::size_t key_len(std::uint32_t tag) noexcept {
    return varint_len(make_key(tag, WireType::Varint));
}

// An int32 travels sign-extended to 64 bits, so a negative value always takes ten bytes.
constexpr std::uint64_t int32_bits(std::int32_t value) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace wire
