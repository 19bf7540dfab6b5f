/*
 * Inflates raw DEFLATE data, parses the first MessagePack value of a buffer into a tree of Nodes
 * and words the errors about such nodes. Data passes from inflate_raw() to read_msgpack(), where a
 * TreeReader moves one cursor through the buffer and calls itself for the elements of arrays and
 * maps. The msgpuck decoders do not check bounds, so lengths are checked before they run. Failures
 * return as AssetError, except in fail_builtin(), which ends the process.
 */
#include "voskel/assets/asset_reader.h"

#include <cstdio>
#include <cstdlib>

#include <msgpuck.h>
#include <zlib.h>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/utf8.h"
#include "voskel/options/debug_text.h"

namespace voskel::assets {
namespace {

inline constexpr std::string_view kLogTarget = "voskel::assets";

// One text for every shortage, whether a marker, a length or the content is cut off.
AssetError end_of_data() {
    return {"unexpected end of MessagePack data"};
}

// Reads one buffer, front to back. Nested reads share the cursor, so elements must be read in
// their stored order, and after an error the cursor may stand in the middle of a value.
class TreeReader {
public:
    TreeReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    // The budget is passed by value, so siblings get the same amount and nothing has to be given
    // back. Starting from 1024, the array at level 1023 sees 2 and passes, and one at level 1024
    // sees 1 and fails. Scalars do not look at the budget.
    AssetResult<Node> read(std::uint32_t budget) {
        // Must come before the marker is read. It also catches an array or map with fewer elements
        // than it announces, since each element starts here.
        if (p_ >= end_) return commons::Err{end_of_data()};
        const auto marker = static_cast<std::uint8_t>(*p_);
        // MessagePack reserves this marker, and msgpuck has no type that stands for it, so it is
        // refused before mp_typeof is asked.
        if (marker == 0xc1) return commons::Err{AssetError{"invalid MessagePack marker 0xc1"}};
        Node node;
        switch (mp_typeof(*p_)) {
            // The node is Nil already; only the marker has to be stepped over.
            case MP_NIL: ++p_; break;
            case MP_BOOL:
                node.type = Node::Type::Bool;
                node.boolean = mp_decode_bool(&p_);
                break;
            case MP_UINT:
                // The mp_check functions used with > 0 return how many bytes are missing, and zero
                // or less when there are enough. For 0xcd 0x01 one of the two value bytes is
                // missing.
                if (mp_check_uint(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Uint;
                node.uint = mp_decode_uint(&p_);
                break;
            case MP_INT:
                if (mp_check_int(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Int;
                node.sint = mp_decode_int(&p_);
                break;
            case MP_FLOAT:
                if (mp_check_float(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Float;
                // A 32-bit float widens to double without loss, so both widths share the type
                // Float.
                node.real = mp_decode_float(&p_);
                break;
            case MP_DOUBLE:
                if (mp_check_double(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Float;
                node.real = mp_decode_double(&p_);
                break;
            case MP_STR:
                // This covers the marker and the length only; take() checks the content that
                // follows.
                if (mp_check_strl(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Str;
                if (!take(node, mp_decode_strl(&p_))) return commons::Err{end_of_data()};
                break;
            case MP_BIN:
                if (mp_check_binl(p_, end_) > 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Bin;
                if (!take(node, mp_decode_binl(&p_))) return commons::Err{end_of_data()};
                break;
            case MP_EXT: {
                // The whole value, its header and type byte included, is checked by mp_check.
                const char* start = p_;
                if (mp_check(&p_, end_) != 0) return commons::Err{end_of_data()};
                node.type = Node::Type::Ext;
                node.bytes = std::string_view(start, static_cast<std::size_t>(p_ - start));
                break;
            }
            case MP_ARRAY:
            case MP_MAP: {
                // Has to be settled before the header is decoded, which moves the cursor off the
                // marker.
                const bool is_map = mp_typeof(*p_) == MP_MAP;
                if ((is_map ? mp_check_map(p_, end_) : mp_check_array(p_, end_)) > 0)
                    return commons::Err{end_of_data()};
                // Even an empty array or map needs a budget of 2 here, as it counts as a level.
                if (budget <= 1) return commons::Err{AssetError{"depth limit exceeded"}};
                node.type = is_map ? Node::Type::Map : Node::Type::Array;
                // A map holds two nodes per entry. The count is widened before doubling, as
                // 2147483648 entries doubled would wrap to 0 in 32 bits.
                const std::uint64_t count = is_map ? std::uint64_t{mp_decode_map(&p_)} * 2 : mp_decode_array(&p_);
                // Each element takes a byte at least: a count beyond the data fails below, not in reserve().
                node.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - p_)));
                for (std::uint64_t i = 0; i < count; ++i) {
                    VORTA_TRY_ASSIGN(auto item, read(budget - 1));
                    node.items.push_back(std::move(item));
                }
                break;
            }
        }
        return node;
    }

private:
    // Compares the length with what is left instead of advancing first, so that no pointer beyond
    // the buffer is formed. On failure neither the node nor the cursor changes.
    bool take(Node& node, std::uint32_t length) {
        if (static_cast<std::size_t>(end_ - p_) < length) return false;
        node.bytes = std::string_view(p_, length);
        p_ += length;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

// Inflates in rounds of 64 KiB, since the stream does not tell its inflated size: 200000 bytes
// fill three chunks and 3392 bytes of a fourth.
AssetResult<std::vector<std::uint8_t>> inflate_raw(std::span<const std::uint8_t> deflated) {
    z_stream stream{};
    // Negative window bits select raw DEFLATE without header or checksum, and the largest window
    // reads streams made with any smaller one.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return commons::Err{AssetError{"cannot start inflating"}};
    std::vector<std::uint8_t> out;
    // zlib declares its input pointer without const but does not write through it.
    stream.next_in = const_cast<Bytef*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    while (status == Z_OK) {
        constexpr std::size_t kChunk = 64 * 1024;
        const std::size_t used = out.size();
        out.resize(used + kChunk);
        // Set anew in each round, because the resize may have moved the buffer.
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(kChunk);
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts off what inflate() left unused, so that size() is the count of real bytes and the
        // next round continues right behind them.
        out.resize(used + kChunk - stream.avail_out);
        // No progress with input left means the stream wants more than there is.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
        // zlib does not treat this status as fatal, so with input left the next round offers a new
        // chunk.
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    // Copied before inflateEnd(), while the stream is still in use.
    const std::string message = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    if (status == Z_STREAM_END) return out;
    if (status == Z_BUF_ERROR || status == Z_OK) return commons::Err{AssetError{"truncated DEFLATE stream"}};
    return commons::Err{AssetError{"invalid DEFLATE stream: " + (message.empty() ? std::to_string(status) : message)}};
}

// An empty span makes begin and end equal, which read() reports as the end of the data.
AssetResult<Node> read_msgpack(std::span<const std::uint8_t> data) {
    const char* begin = reinterpret_cast<const char*>(data.data());
    return TreeReader(begin, begin + data.size()).read(kNestingBudget);
}

std::string describe(const Node& node) {
    switch (node.type) {
        case Node::Type::Nil: return "unit value";
        case Node::Type::Bool: return fmt::format("boolean `{}`", node.boolean);
        case Node::Type::Uint: return fmt::format("integer `{}`", node.uint);
        case Node::Type::Int: return fmt::format("integer `{}`", node.sint);
        case Node::Type::Float: return fmt::format("floating point `{}`", voskel::float_text(node.real));
        // Text that is not UTF-8 is described by kind only, which keeps its bytes out of the
        // message.
        case Node::Type::Str:
            if (commons::utf8::is_valid(node.bytes)) return fmt::format("string \"{}\"", node.bytes);
            return "byte array";
        case Node::Type::Bin: return "byte array";
        case Node::Type::Array: return "sequence";
        case Node::Type::Map: return "map";
        case Node::Type::Ext: return "extension value";
    }
    return "value";
}

AssetError invalid_type(const Node& found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

// For a node of an accepted type whose content is out of range: 300 where a u8 is wanted gives
// "invalid value: integer `300`, expected u8".
AssetError invalid_value(const Node& found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(found), expected)};
}

// The result is a view into the buffer that was read, so a caller that keeps the text must copy
// it.
AssetResult<std::string_view> text_of(const Node& node) {
    if (!node.is_text()) return commons::Err{invalid_type(node, "a string")};
    if (!commons::utf8::is_valid(node.bytes)) return commons::Err{AssetError{"string found to be invalid utf8"}};
    return node.bytes;
}

void fail_builtin(std::string_view data_set, const AssetError& error) {
    LOG_ERROR("The built-in {} cannot be decoded: {}", data_set, error.message);
    // A string_view need not end in a zero byte, hence the explicit length for the name.
    std::fprintf(stderr, "fatal: the built-in %.*s cannot be decoded: %s\n", static_cast<int>(data_set.size()),
                 data_set.data(), error.message.c_str());
    std::abort();
}

}  // namespace voskel::assets
