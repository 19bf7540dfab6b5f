// Decoding: the read cursor over the input and the merge rules of every kind of field.
//
// Every function returns false on the first fault, with the error kept in the Reader; nothing is
// skipped or repaired. A nested message is read from the same cursor as its parent (not from a
// slice of it), so a field that runs past the nested message's end is caught by the end check of
// that message ("delimited length exceeded") rather than by a shortened input.
//
// The nesting budget travels as an argument: the fields of a top-level message get kRecursionLimit,
// every nested message, map entry and skipped group gives its fields one less.
//
// What one decode may hold on the heap is bounded by the size of its input (allocation_allowance).
// Every allocation the records make for what is read is charged against that allowance before it is
// made: a string's or bytes field's buffer, an optional message or union payload, each block of a
// list (the block a list leaves when it grows is given back; a list of messages takes one block for
// all the elements its message holds), each map entry. A decode that would take
// more fails with "allocation limit exceeded".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/error.h"
#include "wire/record.h"
#include "wire/types.h"

namespace wire {

inline constexpr int kRecursionLimit = 100;

// The allowance of a decode: kAllocationSlack bytes, and kAllocationFactor bytes for each byte of
// input. Records take more room than their encoding: a list element holds its record's fixed part
// however few bytes it came in, and a growing list holds its old and new block for a moment. Records
// that carry what they hold stay far below the factor (a few bytes per input byte); a list of
// near-empty elements is what reaches it.
inline constexpr std::size_t kAllocationFactor = 64;
inline constexpr std::size_t kAllocationSlack = 64 * 1024;

constexpr std::size_t allocation_allowance(std::size_t input_size) noexcept {
    constexpr std::size_t kMax = static_cast<std::size_t>(-1);
    if (input_size > (kMax - kAllocationSlack) / kAllocationFactor) return kMax;
    return kAllocationSlack + kAllocationFactor * input_size;
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) noexcept
        : pos_(data), end_(data + size), allowance_(allocation_allowance(size)) {}
    explicit Reader(std::span<const std::uint8_t> input) noexcept : Reader(input.data(), input.size()) {}

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

    // Takes bytes from the decode's allowance before they are allocated; fails past its end.
    bool charge(std::size_t bytes) {
        if (bytes <= allowance_) {
            allowance_ -= bytes;
            return true;
        }
        return fail_allocation();
    }
    // Gives back what a charged allocation released.
    void refund(std::size_t bytes) noexcept { allowance_ += bytes; }

    // At most ten bytes; a tenth byte must be 0 or 1 so that the value fits in 64 bits.
    bool read_varint(std::uint64_t& value) {
        if (pos_ != end_ && *pos_ < 0x80) {
            value = *pos_++;
            return true;
        }
        return read_varint_slow(value);
    }

    // A key: value within 32 bits, wire type 0 to 5, tag not 0. Keys of one and two bytes (tags up
    // to 2047) are read here; longer ones and every fault on the slow path.
    bool read_key(std::uint32_t& tag, WireType& type) {
        if (pos_ != end_) {
            std::uint32_t key = pos_[0];
            std::size_t n = 1;
            if (key >= 0x80) {
                if (end_ - pos_ < 2 || pos_[1] >= 0x80) return read_key_slow(tag, type);
                key = (key & 0x7F) | (static_cast<std::uint32_t>(pos_[1]) << 7);
                n = 2;
            }
            if ((key & 7) <= 5 && key >= 8) {
                pos_ += n;
                tag = key >> 3;
                type = static_cast<WireType>(key & 7);
                return true;
            }
        }
        return read_key_slow(tag, type);
    }

    // A length prefix, which may not exceed the remaining input. Prefixes of one and two bytes (lengths up
    // to 16,383: a frame's texts and nested messages) are read here; longer ones and every fault on the
    // slow path.
    bool read_length(std::size_t& length) {
        if (pos_ != end_) {
            std::size_t value = pos_[0];
            std::size_t n = 1;
            if (value >= 0x80) {
                if (end_ - pos_ < 2 || pos_[1] >= 0x80) return read_length_slow(length);
                value = (value & 0x7F) | (static_cast<std::size_t>(pos_[1]) << 7);
                n = 2;
            }
            if (value <= static_cast<std::size_t>(end_ - pos_) - n) {
                pos_ += n;
                length = value;
                return true;
            }
        }
        return read_length_slow(length);
    }

    // The next n bytes, which the caller has checked against remaining().
    const std::uint8_t* take(std::size_t n) noexcept {
        const std::uint8_t* p = pos_;
        pos_ += n;
        return p;
    }

    // Skips a field the message does not know, groups included.
    bool skip_field(std::uint32_t tag, WireType type, int budget);

    // The occurrences of the length-delimited field `tag` from here (just past the key of one of them)
    // to the end of the message (end_mark): the one at hand and every later one. The count stops at
    // the first fault, which the decode itself then meets; it records no error.
    std::size_t count_delimited(std::uint32_t tag, std::size_t end_mark, int budget) const;

    // Records the error (the first one wins) and returns false.
    bool fail(std::string description);
    bool fail_wire_type(WireType found, WireType wanted);

    // Adds (message, field) to the recorded error as it passes out of that field; returns false.
    bool fail_in(std::string_view message, std::string_view field);

    DecodeError take_error();

private:
    bool read_varint_slow(std::uint64_t& value);
    bool read_key_slow(std::uint32_t& tag, WireType& type);
    bool read_length_slow(std::size_t& length);
    bool fail_allocation();

    const std::uint8_t* pos_;
    const std::uint8_t* end_;
    std::size_t allowance_;
    std::optional<DecodeError> error_;
};

// ---- Room in lists ------------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr std::size_t block_bytes(const std::vector<T>*, std::size_t elements) noexcept {
    return elements * sizeof(T);
}
constexpr std::size_t block_bytes(const std::vector<bool>*, std::size_t elements) noexcept {
    return (elements + 7) / 8;
}

}  // namespace detail

// Makes room in values for one more element, which takes at least min_bytes of the input. A full list
// grows by doubling from four, but never past what the rest of the input can still fill; the new
// block is charged before it is allocated and the old one given back once it is freed.
template <class T>
bool make_room(Reader& r, std::vector<T>& values, std::size_t min_bytes) {
    const std::size_t size = values.size();
    if (size < values.capacity()) return true;
    std::size_t capacity = size < 2 ? 4 : 2 * size;
    const std::size_t fillable = size + 1 + r.remaining() / min_bytes;
    if (capacity > fillable) capacity = fillable;
    const std::size_t old_block = detail::block_bytes(&values, values.capacity());
    if (!r.charge(detail::block_bytes(&values, capacity))) return false;
    values.reserve(capacity);
    r.refund(old_block);
    return true;
}

// Makes room for the elements of a list of messages (tag) that the rest of the message holds, the one
// at hand included, in one block: charged whole before it is allocated, so that a list past the
// allowance is refused before any of it is held (growing by doubling held up to the whole allowance,
// the old and the new block at once, before the refusal). A list that has elements already grows at
// least as make_room grows one.
template <class T>
bool make_room_for_all(Reader& r, std::vector<T>& values, std::uint32_t tag, std::size_t end_mark, int budget) {
    const std::size_t size = values.size();
    if (size < values.capacity()) return true;
    // At least one: an element whose length does not read still fails in its own merge.
    const std::size_t count = r.count_delimited(tag, end_mark, budget);
    std::size_t capacity = size + (count == 0 ? 1 : count);
    // A list merged piece by piece (its message occurring again and again) still grows by doubling,
    // never one element at a time.
    const std::size_t fillable = size + 1 + r.remaining() / 2;
    if (capacity < 2 * size) capacity = 2 * size < fillable ? 2 * size : fillable;
    const std::size_t old_block = detail::block_bytes(&values, values.capacity());
    if (!r.charge(detail::block_bytes(&values, capacity))) return false;
    values.reserve(capacity);
    r.refund(old_block);
    return true;
}

// ---- Fields -------------------------------------------------------------------------------------

// Singular scalar, string and bytes fields: a later occurrence replaces the value. A failed string is
// left empty; a failed number or bytes field keeps its value. The optional forms first make the field
// present with its default.
inline bool merge_int32(Reader& r, WireType type, std::int32_t& value) {
    std::uint64_t v = 0;
    if (type != WireType::Varint) return r.fail_wire_type(type, WireType::Varint);
    if (!r.read_varint(v)) return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));  // the low 32 bits
    return true;
}
inline bool merge_int64(Reader& r, WireType type, std::int64_t& value) {
    std::uint64_t v = 0;
    if (type != WireType::Varint) return r.fail_wire_type(type, WireType::Varint);
    if (!r.read_varint(v)) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}
inline bool merge_bool(Reader& r, WireType type, bool& value) {
    std::uint64_t v = 0;
    if (type != WireType::Varint) return r.fail_wire_type(type, WireType::Varint);
    if (!r.read_varint(v)) return false;
    value = v != 0;
    return true;
}
bool merge_string(Reader& r, WireType type, std::string& value);
bool merge_bytes(Reader& r, WireType type, Bytes& value);
// A string field's text where it lies in the input, with merge_string's checks (wire type, length, UTF-8)
// and nothing allocated or charged: for a text read into another form, such as a UUID.
bool read_string(Reader& r, WireType type, std::string_view& text);
bool merge_int32(Reader& r, WireType type, std::optional<std::int32_t>& value);
bool merge_int64(Reader& r, WireType type, std::optional<std::int64_t>& value);
bool merge_bool(Reader& r, WireType type, std::optional<bool>& value);
bool merge_string(Reader& r, WireType type, std::optional<std::string>& value);
bool merge_bytes(Reader& r, WireType type, std::optional<Bytes>& value);

// Repeated fields append. Numbers are accepted one per key or as packed runs, mixed in any order.
// A string or bytes element is appended only when it decoded.
bool merge_repeated_int32(Reader& r, WireType type, std::vector<std::int32_t>& values);
bool merge_repeated_int64(Reader& r, WireType type, std::vector<std::int64_t>& values);
bool merge_repeated_bool(Reader& r, WireType type, std::vector<bool>& values);
bool merge_repeated_string(Reader& r, WireType type, std::vector<std::string>& values);
bool merge_repeated_bytes(Reader& r, WireType type, std::vector<Bytes>& values);

// A length-delimited message merged into an existing record: wire type, then merge_nested.
bool merge_message(Reader& r, WireType type, int budget, void* record, const MessageInfo& info);

// The body of a length-delimited message without the wire-type check (map entries are read as
// messages whatever their key says): budget, length, fields up to the declared end, end check.
bool merge_nested(Reader& r, int budget, void* record, MergeFieldsFn fields);

// The fields of a top-level message, up to the end of the input.
bool merge_fields(Reader& r, void* record, const MessageInfo& info, int budget = kRecursionLimit);

// Skips every field up to end_mark: the fields of a message that has none of its own.
bool skip_fields(Reader& r, std::size_t end_mark, int budget);

}  // namespace wire
