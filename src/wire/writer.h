// Encoding: exact lengths and the writer.
//
// The encoded length of a message is computed first and the output sized to it exactly. The writer
// then fills that space from the back: fields in descending tag order, list elements in reverse, so
// that a nested message's body is complete, and its length known, when its prefix is written. The
// result is byte for byte the front-to-back encoding, without a second length pass per nesting level
// and without temporary buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/types.h"

namespace wire {

// ---- Lengths of whole fields (key included) -----------------------------------------------------

constexpr std::size_t len_int32(std::uint32_t tag, std::int32_t v) noexcept {
    return key_len(tag) + varint_len(int32_bits(v));
}
constexpr std::size_t len_int64(std::uint32_t tag, std::int64_t v) noexcept {
    return key_len(tag) + varint_len(static_cast<std::uint64_t>(v));
}
constexpr std::size_t len_bool(std::uint32_t tag, bool) noexcept {
    return key_len(tag) + 1;
}
constexpr std::size_t len_delimited(std::uint32_t tag, std::size_t body) noexcept {
    return key_len(tag) + varint_len(body) + body;
}
// A text by view, so that a text the caller holds in another form (a buffer of its own) is written as it is.
inline std::size_t len_string(std::uint32_t tag, std::string_view v) noexcept {
    return len_delimited(tag, v.size());
}
inline std::size_t len_bytes(std::uint32_t tag, const Bytes& v) noexcept {
    return len_delimited(tag, v.size());
}

std::size_t len_repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v) noexcept;
std::size_t len_repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v) noexcept;
std::size_t len_repeated_bool(std::uint32_t tag, const std::vector<bool>& v) noexcept;
std::size_t len_repeated_string(std::uint32_t tag, const std::vector<std::string>& v) noexcept;
std::size_t len_repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v) noexcept;

// ---- Writer -------------------------------------------------------------------------------------

class Writer {
public:
    // Fills [begin, end) from end towards begin.
    Writer(std::uint8_t* begin, std::uint8_t* end) noexcept : begin_(begin), pos_(end) {}

    // Bytes still free in front of what has been written.
    std::size_t free() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }
    const std::uint8_t* position() const noexcept { return pos_; }
    // Bytes the writers asked for beyond the space: nothing of them, nor of anything asked for after,
    // was written. Not 0 means the encoded length was wrong.
    std::size_t overrun() const noexcept { return overrun_; }

    void varint(std::uint64_t value) {
        const std::size_t n = varint_len(value);
        if (n > free()) [[unlikely]]
            return refuse(n);
        pos_ -= n;
        std::uint8_t* p = pos_;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            p[i] = static_cast<std::uint8_t>(value | 0x80);
            value >>= 7;
        }
        p[n - 1] = static_cast<std::uint8_t>(value);
    }
    void key(std::uint32_t tag, WireType type) { varint(make_key(tag, type)); }
    void raw(const std::uint8_t* data, std::size_t size);

    void int32(std::uint32_t tag, std::int32_t v) {
        varint(int32_bits(v));
        key(tag, WireType::Varint);
    }
    void int64(std::uint32_t tag, std::int64_t v) {
        varint(static_cast<std::uint64_t>(v));
        key(tag, WireType::Varint);
    }
    void boolean(std::uint32_t tag, bool v) {
        varint(v ? 1 : 0);
        key(tag, WireType::Varint);
    }
    void string(std::uint32_t tag, std::string_view v) {
        raw(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
        delimiter(tag, v.size());
    }
    void bytes(std::uint32_t tag, const Bytes& v) {
        raw(v.data(), v.size());
        delimiter(tag, v.size());
    }
    // A nested message: its fields, then (in front of them) its length and key.
    void message(std::uint32_t tag, const void* record, WriteFn write) {
        const std::uint8_t* end = pos_;
        write(record, *this);
        delimiter(tag, static_cast<std::size_t>(end - pos_));
    }
    // Length prefix and key of a body already written.
    void delimiter(std::uint32_t tag, std::size_t body) {
        varint(body);
        key(tag, WireType::LengthDelimited);
    }

    // Lists in reverse, so that they read in list order.
    void repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v);
    void repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v);
    void repeated_boolean(std::uint32_t tag, const std::vector<bool>& v);
    void repeated_string(std::uint32_t tag, const std::vector<std::string>& v);
    void repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v);

private:
    // Lengths are computed before writing, so running out of space means they disagree: the writer
    // stops writing (the space left stays as it is) and counts what it was asked for.
    [[gnu::cold]] void refuse(std::size_t n) noexcept;

    std::uint8_t* begin_;
    std::uint8_t* pos_;
    std::size_t overrun_ = 0;
};

}  // namespace wire
