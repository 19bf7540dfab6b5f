// The reader of the built-in data sets: a raw DEFLATE stream (RFC 1951, no zlib or gzip framing) whose
// inflated content is one MessagePack value.
//
// inflate_raw() inflates a stream whole; read_msgpack() reads the first MessagePack value of a buffer
// into a tree of Nodes (what follows that value is not looked at). Every array or map entered spends
// one unit of a nesting budget of 1024 and returns it on leaving, so at most 1023 arrays and maps nest;
// one more fails with "depth limit exceeded". The decoders of the two data sets (printer_definitions.h,
// vendor_feature_map.h) walk the tree with the accepted forms of their schemas, and name what they
// found through describe() ("invalid type: integer `5`, expected a string").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"

namespace voskel::assets {

// A failure to inflate or decode a data set; the text is the decoder's message.
struct AssetError {
    std::string message;

    const std::string& to_string() const noexcept { return message; }
    friend bool operator==(const AssetError&, const AssetError&) = default;
};

template <class T>
using AssetResult = commons::Result<T, AssetError>;

AssetResult<std::vector<std::uint8_t>> inflate_raw(std::span<const std::uint8_t> deflated);

// One MessagePack value. Strings, binary and extension data are views into the buffer that was read,
// which must outlive the tree.
struct Node {
    // Uint and Int tell the marker families apart: a non-negative value in a signed form is Int.
    enum class Type : std::uint8_t { Nil, Bool, Uint, Int, Float, Str, Bin, Array, Map, Ext };

    Type type = Type::Nil;
    bool boolean = false;
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double real = 0;
    std::string_view bytes;
    // An array's elements; a map's entries as key, value, key, value ...
    std::vector<Node> items;

    bool is_text() const noexcept { return type == Type::Str || type == Type::Bin; }
    std::size_t map_size() const noexcept { return items.size() / 2; }
    const Node& key(std::size_t entry) const { return items[2 * entry]; }
    const Node& value(std::size_t entry) const { return items[2 * entry + 1]; }
};

inline constexpr std::uint32_t kNestingBudget = 1024;

AssetResult<Node> read_msgpack(std::span<const std::uint8_t> data);

// What a node is, for error texts: "unit value", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"abc\"", "byte array", "sequence", "map", "extension value".
std::string describe(const Node& node);

// "invalid type: <what was found>, expected <expected>" and "invalid value: ..., expected ...".
AssetError invalid_type(const Node& found, std::string_view expected);
AssetError invalid_value(const Node& found, std::string_view expected);

// A string node's text: a MessagePack string or binary value holding valid UTF-8.
AssetResult<std::string_view> text_of(const Node& node);

// Ends the process: a built-in data set that does not decode is a fault of the program itself, and no
// partial or empty fallback would print correctly.
[[noreturn]] void fail_builtin(std::string_view data_set, const AssetError& error);

}  // namespace voskel::assets
