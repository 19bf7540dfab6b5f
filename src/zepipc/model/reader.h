// The MessagePack reader of the IPC: one payload, read value by value, with every array or map level
// counted against a depth allowance of 1,024.
//
// next() reads one value's header: a scalar whole, a string or binary value with its bytes, an array
// or a map by its element count (the elements follow and are read by further calls). Truncated input
// fails with the marker-read or data-read error, the never-used marker 0xc1 with a type mismatch.
// Nothing is allocated from a count the input announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"

namespace zepipc::model {

template <class T>
using DecodeResult = commons::Result<T, DecodeError>;

struct Item {
    // Uint and Int tell the marker families apart: a non-negative value in a signed form is Int.
    enum class Type : std::uint8_t { Nil, Bool, Uint, Int, Float, Str, Bin, Array, Map, Ext };

    Type type = Type::Nil;
    std::uint8_t marker = 0xc0;
    bool boolean = false;
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double real = 0;
    std::uint32_t count = 0;              // elements of an array, entries of a map
    std::span<const std::uint8_t> bytes;  // str, bin and ext data

    bool is_container() const noexcept { return type == Type::Array || type == Type::Map; }
};

// What was found, for "invalid type: ..., expected ..." texts: "integer `5`", "string \"a\"",
// "byte array", "sequence", "map", "unit value" ...
std::string describe(const Item& item);

class Reader {
public:
    static constexpr std::uint32_t kDepthLimit = 1024;

    explicit Reader(std::span<const std::uint8_t> data, std::uint32_t depth_limit = kDepthLimit)
        : data_(data), depth_left_(depth_limit) {}
    // The reader keeps only a view: a temporary buffer would be gone before the first read.
    Reader(Bytes&&, std::uint32_t = kDepthLimit) = delete;

    DecodeResult<Item> next();
    // True when the next value is nil (nothing is consumed).
    bool at_nil() const noexcept { return pos_ < data_.size() && data_[pos_] == 0xc0; }

    // Steps into one array or map level ("depth limit exceeded" past the allowance) and back out.
    DecodeResult<void> enter();
    void leave() noexcept { ++depth_left_; }

    // Skips the elements of an array or map whose header `item` was just read (levels still count);
    // a scalar has nothing left to skip.
    DecodeResult<void> skip(const Item& item);
    // Reads and drops the next value whole.
    DecodeResult<void> skip_value();

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint32_t depth_left_;
};

}  // namespace zepipc::model
