/*
 * Pins the wire bytes and the exact error texts of the IPC codec. Writer tests run a lambda
 * through pack and compare the bytes with hex text; Reader tests turn hex text into bytes and
 * compare the decoded value or the message. In that hex text, a quoted run stands for its
 * characters. The tests share no state, and table rows print their input on failure, so a broken
 * row can be found from the log.
 */
#include "zepipc/model/codec.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zepipc/test_support.h"

namespace zepipc::model {
namespace {

using testing::decode;
using testing::decode_error;
using testing::hex;
using testing::pack;
using testing::to_hex;

// The rows sit on both sides of each size step: 127 still fits in the marker byte and 128 needs cc
// plus one byte; -32 is the last single-byte negative and -33 needs d0. A change that widens a
// form by one step breaks a row here.
TEST(Writer, IntegersTakeTheShortestForm) {
    const struct {
        std::int64_t value;
        std::string_view bytes;
    } signed_cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "cc 80"},
        {200, "cc c8"},  // a non-negative signed value takes the unsigned forms
        {255, "cc ff"},
        {256, "cd 01 00"},
        {65535, "cd ff ff"},
        {65536, "ce 00 01 00 00"},
        {std::numeric_limits<std::int32_t>::max(), "ce 7f ff ff ff"},
        {-1, "ff"},
        {-32, "e0"},
        {-33, "d0 df"},
        {-128, "d0 80"},
        {-129, "d1 ff 7f"},
        {-32768, "d1 80 00"},
        {-32769, "d2 ff ff 7f ff"},
        {std::numeric_limits<std::int32_t>::min(), "d2 80 00 00 00"},
    };
    for (const auto& c : signed_cases)
        EXPECT_EQ(to_hex(pack([&](Writer& w) { w.sint(c.value); })), c.bytes) << c.value;

    EXPECT_EQ(to_hex(pack([](Writer& w) { w.uint(4294967295u); })), "ce ff ff ff ff");
    // One more than the largest 32-bit value, so the marker changes from ce to cf and eight bytes
    // follow.
    EXPECT_EQ(to_hex(pack([](Writer& w) { w.uint(4294967296u); })), "cf 00 00 00 01 00 00 00 00");
}

// Lengths straddle the steps between header sizes: 31 is packed into the marker as bf, while 32
// needs d9 and a length byte. The container cases write no elements, so the expected output is the
// header alone.
TEST(Writer, HeadersOfStringsArraysAndMaps) {
    const struct {
        std::size_t length;
        std::string_view header;
    } strings[] = {{0, "a0"}, {31, "bf"}, {32, "d9 20"}, {255, "d9 ff"}, {256, "da 01 00"}, {65536, "db 00 01 00 00"}};
    for (const auto& c : strings) {
        const std::string text(c.length, 'x');
        const auto bytes = pack([&](Writer& w) { w.str(text); });
        const auto header = hex(c.header);
        // ASSERT, because the next line builds an iterator header.size() bytes into the output and
        // needs them to exist.
        ASSERT_EQ(bytes.size(), header.size() + c.length) << c.length;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())), header) << c.length;
    }
    EXPECT_EQ(to_hex(pack([](Writer& w) { const auto a = w.array(15); })), "9f");
    EXPECT_EQ(to_hex(pack([](Writer& w) { const auto a = w.array(16); })), "dc 00 10");
    EXPECT_EQ(to_hex(pack([](Writer& w) { const auto a = w.array(65536); })), "dd 00 01 00 00");
    EXPECT_EQ(to_hex(pack([](Writer& w) { const auto m = w.map(1); })), "81");
    EXPECT_EQ(to_hex(pack([](Writer& w) { const auto m = w.map(16); })), "de 00 10");
    EXPECT_EQ(to_hex(pack([](Writer& w) {
                  w.nil();
                  w.boolean(true);
                  w.boolean(false);
              })),
              "c0 c3 c2");
}

TEST(Writer, ByteVectorsAreArraysOfIntegersAndUuidsBin8) {
    // Elements follow the integer rules, so 0x7f takes one byte and 0x80 takes two: four elements
    // become six bytes after the 94 header. The UUID below is c4, the length 10 (sixteen in hex)
    // and its raw bytes.
    EXPECT_EQ(to_hex(pack([](Writer& w) { write_value(w, Bytes{0x00, 0x7f, 0x80, 0xff}); })), "94 00 7f cc 80 cc ff");
    const auto uuid = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
    EXPECT_EQ(to_hex(pack([&](Writer& w) { write_value(w, uuid); })),
              "c4 10 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33 01");
}

TEST(Writer, RefusesTextThatIsNotUtf8) {
    Writer w;
    w.str("caf\xc3\xa9");  // valid
    w.str("caf\xe9");      // Latin-1
    // str() reports nothing itself; the failure of the second string comes out of finish(), which
    // consumes the writer.
    auto result = std::move(w).finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "serialize data model is invalid: string is not valid UTF-8");
}

TEST(Writer, NestingAllowanceIs1024Levels) {
    auto nest = [](std::uint32_t levels) {
        Writer w;
        // std::function, because a lambda cannot call itself by name.
        std::function<void(std::uint32_t)> open = [&](std::uint32_t left) {
            if (left == 0) return;
            // `level` stays alive while the recursive call runs, so each array opens inside the
            // previous one. Without the named handle the levels would not be held open together.
            const auto level = w.array(1);
            open(left - 1);
        };
        open(levels);
        return std::move(w).finish();
    };
    EXPECT_TRUE(nest(1024));
    auto deeper = nest(1025);
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), EncodeError::depth_limit_exceeded());
    EXPECT_EQ(deeper.error().message(), "depth limit exceeded");
}

// Each row decodes the same bytes twice, as u32 and as i32. ce 80 00 00 00 is 2147483648, which
// fits the first and is one past the top of the second; the d3 row is -2147483649, one below the
// bottom of i32. The width or sign of the encoded form alone never causes a refusal.
TEST(Reader, IntegersAcceptEveryFormWhoseValueFits) {
    const struct {
        std::string_view bytes;
        std::string u32;  // decoded value or error text
        std::string i32;
    } cases[] = {
        {"07", "7", "7"},
        {"cf 00 00 00 00 00 00 00 07", "7", "7"},
        {"d0 03", "3", "3"},  // a signed form holding a non-negative value
        {"ce ff ff ff ff", "4294967295", "invalid value: integer `4294967295`, expected i32"},
        {"cf 00 00 00 01 00 00 00 00", "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected i32"},
        {"ff", "invalid value: integer `-1`, expected u32", "-1"},
        {"fb", "invalid value: integer `-5`, expected u32", "-5"},
        {"ce 80 00 00 00", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"d3 ff ff ff ff 7f ff ff ff", "invalid value: integer `-2147483649`, expected u32",
         "invalid value: integer `-2147483649`, expected i32"},
        {"cb 3f f0 00 00 00 00 00 00", "invalid type: floating point `1.0`, expected u32",
         "invalid type: floating point `1.0`, expected i32"},
        {"a1 '7'", "invalid type: string, expected u32", "invalid type: string, expected i32"},
        {"c3", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32"},
        {"c0", "invalid type: unit value, expected u32", "invalid type: unit value, expected i32"},
    };
    // Folds a value or an error message into one string, so a table column can hold either
    // outcome.
    auto show = [](const auto& result) { return result ? std::to_string(*result) : result.error().message(); };
    for (const auto& c : cases) {
        EXPECT_EQ(show(decode<std::uint32_t>(hex(c.bytes))), c.u32) << c.bytes;
        EXPECT_EQ(show(decode<std::int32_t>(hex(c.bytes))), c.i32) << c.bytes;
    }
}

// Offsets in the messages count from the start of the string's content, not from its marker: in a2
// 61 ff the bad byte is at offset 1. In 61 e2 the last byte opens a longer sequence that never
// finishes, so it is incomplete and not invalid.
TEST(Reader, StringsBooleansAndOptionals) {
    EXPECT_EQ(decode<std::string>(hex("a3 'abc'")).value(), "abc");
    EXPECT_EQ(decode<std::string>(hex("c4 03 'abc'")).value(), "abc");  // bin holding UTF-8
    EXPECT_EQ(decode<std::string>(hex("a4 e2 82 ac 21")).value(), "\xe2\x82\xac!");
    const struct {
        std::string_view bytes;
        std::string_view error;
    } refused[] = {
        {"a2 61 ff", "string found to be invalid utf8: invalid byte sequence at offset 1"},
        {"a2 c0 80", "string found to be invalid utf8: invalid byte sequence at offset 0"},     // overlong
        {"a3 ed a0 80", "string found to be invalid utf8: invalid byte sequence at offset 0"},  // surrogate
        {"a4 f4 90 80 80", "string found to be invalid utf8: invalid byte sequence at offset 0"},
        {"a2 61 e2", "string found to be invalid utf8: incomplete byte sequence at offset 1"},
        {"c4 01 ff", "string found to be invalid utf8: invalid byte sequence at offset 0"},
        {"05", "invalid type: integer `5`, expected a string"},
        {"91 a0", "invalid type: sequence, expected a string"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(decode_error<std::string>(hex(c.bytes)), c.error) << c.bytes;

    EXPECT_TRUE(decode<bool>(hex("c3")).value());
    EXPECT_EQ(decode_error<bool>(hex("01")), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(decode<std::optional<bool>>(hex("c0")).value(), std::nullopt);
    EXPECT_EQ(decode<std::optional<bool>>(hex("c2")).value(), false);
    // Anything but nil goes to the inner type's reader, so the message speaks of a boolean and not
    // of an optional.
    EXPECT_EQ(decode_error<std::optional<bool>>(hex("a0")), "invalid type: string, expected a boolean");
}

TEST(Reader, UuidsAreBinOfSixteenBytes) {
    const auto bytes = hex("c4 10 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33 01");
    EXPECT_EQ(decode<commons::Uuid>(bytes).value().to_string(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    // A str that is not UTF-8 is taken as bin.
    EXPECT_EQ(decode<commons::Uuid>(hex("b0 ff 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33 01")).value().bytes()[0],
              0xff);
    // The marker announces 0f, fifteen bytes: the type is right, so the length check is what
    // fails.
    EXPECT_EQ(decode_error<commons::Uuid>(hex("c4 0f 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33")),
              "UUID parsing failed: invalid length: expected 16 bytes, found 15");
    // The 36 characters are valid UTF-8, so the type check refuses them before any length is
    // compared.
    EXPECT_EQ(decode_error<commons::Uuid>(pack([](Writer& w) { w.str("3f2504e0-4f89-11d3-9a0c-0305e82c3301"); })),
              "invalid type: string, expected bytes");
    EXPECT_EQ(decode_error<commons::Uuid>(hex("91 00")), "invalid type: sequence, expected bytes");
}

// Elements may use different integer forms, as 00, cc 80 and d0 05 do in the first case. In the
// last, the header announces 4294967295 elements with one byte behind it: the reservation is
// capped at that one byte, the first element reads as 1, and the second finds no marker.
TEST(Reader, ByteVectorsAreArraysOfIntegers) {
    EXPECT_EQ(decode<Bytes>(hex("93 00 cc 80 d0 05")).value(), (Bytes{0x00, 0x80, 0x05}));
    EXPECT_EQ(decode_error<Bytes>(hex("c4 01 00")), "invalid type: byte array, expected a sequence");
    EXPECT_EQ(decode_error<Bytes>(hex("91 cd 01 00")), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(decode_error<Bytes>(hex("91 ff")), "invalid value: integer `-1`, expected u8");
    // An announced count costs nothing before its elements arrive.
    EXPECT_EQ(decode_error<Bytes>(hex("dd ff ff ff ff 01")), "IO error while reading marker: unexpected end of data");
}

// The message tells where the input ended. Empty input fails at the marker; once a marker is read,
// a missing length or payload is reported as data. a3 'ab' announces three characters and holds
// two, and c7 02 01 00 lacks the second of its two extension bytes.
TEST(Reader, TruncatedInputAndTheReservedMarker) {
    const struct {
        std::string_view bytes;
        std::string_view error;
    } cases[] = {
        {"", "IO error while reading marker: unexpected end of data"},
        {"cd 01", "IO error while reading data: unexpected end of data"},
        {"a3 'ab'", "IO error while reading data: unexpected end of data"},
        {"d9", "IO error while reading data: unexpected end of data"},
        {"c4 05 00", "IO error while reading data: unexpected end of data"},
        {"dc 00", "IO error while reading data: unexpected end of data"},
        {"cb 00 00", "IO error while reading data: unexpected end of data"},
        {"c7 02 01 00", "IO error while reading data: unexpected end of data"},
        {"c1", "wrong msgpack marker Reserved"},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        Reader r(bytes);
        // skip_value expects no particular type, so one loop can cover strings, arrays, floats and
        // extensions.
        auto result = r.skip_value();
        ASSERT_FALSE(result) << c.bytes;
        EXPECT_EQ(result.error().message(), c.error) << c.bytes;
    }
}

TEST(Reader, NestingAllowanceCountsEveryArrayAndMapLevel) {
    // Each 0x91 is an array of one element and each 81 00 a map of one entry with key 0, so every
    // following byte sits one level deeper. The closing c0 is the innermost value.
    auto nested = [](std::size_t arrays, std::size_t maps) {
        Bytes bytes(arrays, 0x91);
        for (std::size_t i = 0; i < maps; ++i) {
            bytes.push_back(0x81);
            bytes.push_back(0x00);
        }
        bytes.push_back(0xc0);
        return bytes;
    };
    // Arrays and maps draw on the same allowance: 500 + 524 is 1024 and passes, while 500 + 525 in
    // the loop below is one too many.
    for (auto [arrays, maps] : {std::pair{1024u, 0u}, std::pair{500u, 524u}}) {
        const auto bytes = nested(arrays, maps);
        Reader r(bytes);
        EXPECT_TRUE(r.skip_value()) << arrays << " " << maps;
    }
    for (auto [arrays, maps] : {std::pair{1025u, 0u}, std::pair{500u, 525u}}) {
        const auto bytes = nested(arrays, maps);
        Reader r(bytes);
        auto result = r.skip_value();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "depth limit exceeded");
    }
    // Skipping takes every kind of value, extension values included.
    const auto values = hex("94 d4 01 00 c7 02 05 00 00 ca 00 00 00 00 82 a1 'a' c0 c4 01 00 c3 'rest'");
    Reader r(values);
    ASSERT_TRUE(r.skip_value());
    // The array's four elements are two extensions, a float and a two-entry map. Skipping must
    // stop right behind them, leaving the four characters of 'rest' unread.
    EXPECT_EQ(r.remaining(), 4u);
}

}  // namespace
}  // namespace zepipc::model
