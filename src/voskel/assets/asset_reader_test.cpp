/*
 * Feeds hand-written MessagePack bytes and freshly deflated data to the reader and compares trees
 * and error texts. The helpers at the top build the input: nested_arrays() for the depth limit,
 * deflate_raw() as the counterpart of inflate_raw(). The last two tests cover the built-in data
 * sets and the end of the process when one does not decode.
 */
#include "voskel/assets/asset_reader.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "voskel/assets/printer_definitions.h"
#include "voskel/assets/vendor_feature_map.h"

namespace voskel::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `depth` arrays, each holding the next; the innermost is empty.
Bytes nested_arrays(std::size_t depth) {
    // 0x91 opens an array of one element and 0x90 is an empty array, so a depth of 3 gives 91 91
    // 90. The depth must be at least 1, as the subtraction is unsigned.
    Bytes out(depth - 1, 0x91);
    out.push_back(0x90);
    return out;
}

Bytes deflate_raw(const Bytes& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() gives room enough for a single deflate() call with Z_FINISH to complete the
    // stream.
    Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(AssetReader, NestingBudget) {
    // 1023 levels read; one more spends the budget.
    EXPECT_TRUE(read_msgpack(nested_arrays(1023)).has_value());
    const auto too_deep = read_msgpack(nested_arrays(1024));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "depth limit exceeded");

    // Maps count as arrays do, and leaving a level returns its unit: siblings do not add up.
    Bytes mixed(1021, 0x91);
    // 1021 arrays, a map of one entry and the empty array as its value make 1023 levels, just
    // within the budget.
    mixed.insert(mixed.end(), {0x81, 0xa1, 'k', 0x90});
    EXPECT_TRUE(read_msgpack(mixed).has_value());
    Bytes siblings = {0xdc, 0x04, 0x00};  // an array of 1024 arrays of depth 2
    for (int i = 0; i < 1024; ++i)
        siblings.insert(siblings.end(), {0x91, 0x90});
    EXPECT_TRUE(read_msgpack(siblings).has_value());
}

TEST(AssetReader, MalformedMessagePack) {
    // In order: no data, an array short of an element, a string short of its content, an integer
    // short of a byte, a huge announced count, and the reserved marker.
    const std::pair<Bytes, std::string_view> cases[] = {
        {{}, "unexpected end of MessagePack data"},
        {{0x92, 0x01}, "unexpected end of MessagePack data"},
        {{0xa5, 'a', 'b'}, "unexpected end of MessagePack data"},
        {{0xcd, 0x01}, "unexpected end of MessagePack data"},
        {{0xdd, 0xff, 0xff, 0xff, 0xff}, "unexpected end of MessagePack data"},  // no room for what it announces
        {{0x91, 0xc1}, "invalid MessagePack marker 0xc1"},
    };
    for (const auto& [bytes, message] : cases) {
        const auto read = read_msgpack(bytes);
        ASSERT_FALSE(read.has_value()) << message;
        EXPECT_EQ(read.error().message, message);
    }
    // What follows the first value is not looked at.
    const Bytes two_values = {0x92, 0x01, 0xa1, 'x', 0xc1, 0xff};
    const auto first = read_msgpack(two_values);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->items.size(), 2u);
    EXPECT_EQ(first->items[1].bytes, "x");
}

TEST(AssetReader, Inflate) {
    Bytes data;
    // More than one 64 KiB chunk, so that inflate_raw() has to grow its output several times.
    for (int i = 0; i < 200000; ++i)
        data.push_back(static_cast<std::uint8_t>((i * 7) % 251));
    const Bytes stored = deflate_raw(data);
    EXPECT_EQ(inflate_raw(stored).value(), data);

    // Half a stream lacks its final block's end, which must be told apart from damaged data.
    Bytes truncated(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 2));
    ASSERT_FALSE(inflate_raw(truncated).has_value());
    EXPECT_EQ(inflate_raw(truncated).error().message, "truncated DEFLATE stream");

    // A zlib-framed stream is not a raw one.
    const auto framed = inflate_raw(Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    // Read as raw DEFLATE, 0x78 opens a stored block. Its length 0x039c and the check value 0x0000
    // are not complements, so inflating fails.
    ASSERT_FALSE(framed.has_value());
    EXPECT_TRUE(framed.error().message.starts_with("invalid DEFLATE stream")) << framed.error().message;
}

TEST(AssetReader, BuiltInDataDecodes) {
    // If the data did not decode, this call would abort the test program instead of failing the
    // expectation.
    EXPECT_FALSE(printer_command_definitions().empty());
    EXPECT_FALSE(vendor_feature_map().empty());
    // Later calls see the same, once decoded.
    EXPECT_EQ(&printer_command_definitions(), &printer_command_definitions());
    EXPECT_EQ(&vendor_feature_map(), &vendor_feature_map());
}

TEST(AssetReaderDeathTest, BuiltInDataThatDoesNotDecodeEndsTheProcess) {
    // The death test matches the child's standard error; the lower-case "the" picks the fprintf
    // line, not the log text.
    EXPECT_DEATH(fail_builtin("printer definitions", AssetError{"invalid type: map, expected a sequence"}),
                 "the built-in printer definitions cannot be decoded: invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace voskel::assets
