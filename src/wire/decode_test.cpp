// Decoding rules: keys and varints, skipping, the behaviour of each kind of field, unions, maps,
// the nesting budget, and the decode error with its context chain.
#include <functional>
#include <map>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "rules.wire.h"
#include "test_support.h"
#include "wire/codec.h"

namespace {

using namespace testschema;
using wire::test::bytes;

template <class R>
R decoded(const std::string& hex) {
    auto r = wire::decode<R>(bytes(hex));
    EXPECT_TRUE(r) << hex << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(r).value() : R{};
}

template <class R>
std::string error_of(const std::string& hex) {
    auto r = wire::decode<R>(bytes(hex));
    return r ? "decoded" : r.error().to_string();
}

const std::string kPrefix = "failed to decode Protobuf message: ";

// ---- Keys, varints and errors at the top level (no context pair) --------------------------------

TEST(Decode, KeysAndVarints) {
    struct Row {
        const char* input;
        const char* error;  // nullptr: decodes
    };
    const Row rows[] = {
        {"", nullptr},
        {"88", "invalid varint"},                                // input ends inside a key
        {"ff ff ff ff ff ff ff ff ff 02", "invalid varint"},     // tenth byte above 1
        {"ff ff ff ff ff ff ff ff ff ff 01", "invalid varint"},  // eleven bytes
        {"80 80 80 80 10", "invalid key value: 4294967296"},     // key above 32 bits
        {"0e", "invalid wire type value: 6"},
        {"0f", "invalid wire type value: 7"},
        {"07", "invalid wire type value: 7"},  // the wire type is checked before the tag
        {"00", "invalid tag value: 0"},
        {"02 00", "invalid tag value: 0"},
        {"88 80 80 80 80 00 05", nullptr},  // an over-long key whose value fits
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(error_of<Scalars>(row.input), row.error ? kPrefix + row.error : "decoded");
    }
}

TEST(Decode, NumberValues) {
    struct Row {
        const char* input;
        std::int32_t r_int32;
        std::int64_t r_int64;
        bool r_bool;
    };
    const Row rows[] = {
        {"08 ff ff ff ff ff ff ff ff ff 01", -1, 0, false},  // ten-byte -1
        {"08 ff ff ff ff 0f", -1, 0, false},                 // int32 keeps the low 32 bits
        {"08 80 80 80 80 10", 0, 0, false},
        {"08 80 80 80 80 80 80 80 80 80 00", 0, 0, false},  // a tenth byte of 0 is accepted
        {"10 ff ff ff ff ff ff ff ff ff 01", 0, -1, false},
        {"10 80 80 80 80 10", 0, 4294967296, false},
        {"18 02", 0, 0, true},  // any non-zero varint is true
        {"18 80 01", 0, 0, true},
        {"08 05 08 06", 6, 0, false},  // the last occurrence wins
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto s = decoded<Scalars>(row.input);
        EXPECT_EQ(s.r_int32, row.r_int32);
        EXPECT_EQ(s.r_int64, row.r_int64);
        EXPECT_EQ(s.r_bool, row.r_bool);
    }
}

// ---- Unknown fields ------------------------------------------------------------------------------

TEST(Decode, UnknownFieldsAreSkipped) {
    struct Row {
        const char* input;  // unknown tag 15 of RServerHello, then uuid "a" where the input goes on
        const char* error;
    };
    const Row rows[] = {
        {"78 96 01 0a 01 61", nullptr},                    // varint
        {"79 01 02 03 04 05 06 07 08 0a 01 61", nullptr},  // 64-bit
        {"7a 02 aa bb 0a 01 61", nullptr},                 // length-delimited
        {"7d 01 02 03 04 0a 01 61", nullptr},              // 32-bit
        {"7b 08 01 12 00 7c 0a 01 61", nullptr},           // group
        {"7b 83 01 08 01 84 01 7c 0a 01 61", nullptr},     // nested groups
        {"79 01 02 03 04 05 06 07", "buffer underflow"},
        {"7a 03 aa", "buffer underflow"},
        {"7a 82 00 aa bb 0a 01 61", nullptr},  // a length in two bytes (over-long, as a varint may be)
        {"7a 80 80 00 0a 01 61", nullptr},     // in three
        {"7a 80 01 aa", "buffer underflow"},   // two bytes: 128, past the input
        {"7a 80", "invalid varint"},           // a length cut short
        {"7d 01 02 03", "buffer underflow"},
        {"78", "invalid varint"},
        {"7c", "unexpected end group tag"},        // an end without a start
        {"7b 84 01", "unexpected end group tag"},  // a group ending on another tag
        {"7b 08 01", "invalid varint"},            // a group the input ends in
        {"7b 00", "invalid tag value: 0"},         // keys inside groups are checked
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        if (row.error == nullptr) {
            EXPECT_EQ(decoded<RServerHello>(row.input).uuid, "a");
        } else {
            EXPECT_EQ(error_of<RServerHello>(row.input), kPrefix + row.error);
        }
    }
}

// ---- Fields of each kind --------------------------------------------------------------------------

TEST(Decode, PresenceAndRepeatedOccurrences) {
    const auto s = decoded<Scalars>("30 00 4a 00");
    EXPECT_EQ(s.o_int32, 0);  // present with the default value
    EXPECT_EQ(s.o_string, "");
    EXPECT_FALSE(s.o_int64.has_value());

    EXPECT_EQ(decoded<RServerHello>("0a 01 61 0a 01 62").uuid, "b");

    const auto n = decoded<Nested>("0a 02 08 05 0a 02 10 07 12 00 1a 02 08 01 1a 02 08 02 22 02 08 01");
    EXPECT_EQ(n.required_point.x, 5);  // two occurrences combine field by field
    EXPECT_EQ(n.required_point.y, 7);
    ASSERT_TRUE(n.optional_point.has_value());  // an empty body makes it present with all defaults
    EXPECT_EQ(*n.optional_point, Point{});
    ASSERT_EQ(n.points.size(), 2u);
    EXPECT_EQ(n.points[1].x, 2);
    EXPECT_TRUE(n.empty.has_value());  // an empty message's content is skipped

    const auto twice = decoded<Nested>("12 02 08 05 12 02 10 07");
    ASSERT_TRUE(twice.optional_point.has_value());
    EXPECT_EQ(twice.optional_point->x, 5);
    EXPECT_EQ(twice.optional_point->y, 7);
}

TEST(Decode, PackedAndUnpackedNumbersMix) {
    const auto s = decoded<Scalars>("5a 03 01 96 01 58 02 58 03 62 02 7f 01 6a 02 00 05 68 01");
    EXPECT_EQ(s.l_int32, (std::vector<std::int32_t>{1, 150, 2, 3}));
    EXPECT_EQ(s.l_int64, (std::vector<std::int64_t>{127, 1}));
    EXPECT_EQ(s.l_bool, (std::vector<bool>{false, true, true}));

    EXPECT_EQ(error_of<Scalars>("5a 02 01 96 01"), kPrefix + "Scalars.l_int32: delimited length exceeded");
    EXPECT_EQ(error_of<Scalars>("5a 05 01"), kPrefix + "Scalars.l_int32: buffer underflow");
    EXPECT_EQ(error_of<Scalars>("5d 00 00 00 00"),
              kPrefix + "Scalars.l_int32: invalid wire type: ThirtyTwoBit (expected Varint)");
}

TEST(Decode, WrongWireTypesOfKnownFields) {
    struct Row {
        const char* input;
        const char* error;
    };
    const Row rows[] = {
        {"08 01", "RServerHello.uuid: invalid wire type: Varint (expected LengthDelimited)"},
        {"0c", "RServerHello.uuid: invalid wire type: EndGroup (expected LengthDelimited)"},
        {"12 00", "RServerHello.connection_accepted: invalid wire type: LengthDelimited (expected Varint)"},
        {"18 01", "RServerHello.server_info: invalid wire type: Varint (expected LengthDelimited)"},
        {"1b", "RServerHello.server_info: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"11 00 00 00 00 00 00 00 00",
         "RServerHello.connection_accepted: invalid wire type: SixtyFourBit (expected Varint)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(error_of<RServerHello>(row.input), kPrefix + row.error);
    }
}

TEST(Decode, StringsMustBeUtf8) {
    EXPECT_EQ(decoded<RServerHello>("0a 04 f0 9f 96 a8").uuid, "\xf0\x9f\x96\xa8");
    for (const char* bad : {"0a 01 ff", "0a 02 c0 80", "0a 03 ed a0 80", "0a 04 f4 90 80 80", "0a 02 e2 82",
                            "0a 0a 61 62 63 64 65 66 67 68 c3 28"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_of<RServerHello>(bad),
                  kPrefix + "RServerHello.uuid: invalid string value: data is not UTF-8 encoded");
    }
    EXPECT_EQ(error_of<Scalars>("72 01 61 72 01 ff"),
              kPrefix + "Scalars.l_string: invalid string value: data is not UTF-8 encoded");
    EXPECT_EQ(error_of<Maps>("0a 03 0a 01 ff"),
              kPrefix + "Maps.labels: invalid string value: data is not UTF-8 encoded");
    EXPECT_EQ(error_of<Maps>("0a 03 12 01 ff"),
              kPrefix + "Maps.labels: invalid string value: data is not UTF-8 encoded");
    // bytes are not text
    EXPECT_EQ(decoded<Scalars>("2a 01 ff").r_bytes, (wire::Bytes{0xff}));
}

// Long ASCII text is stepped over in blocks: a fault, or a valid sequence, is seen wherever it lies
// against them (first, last, across a block's end, in the part after the last whole block).
TEST(Decode, LongStringsAreCheckedThroughout) {
    const std::size_t length = 200;
    const auto decode_text = [](const std::string& text) {
        std::string input = "\x0a";
        input += static_cast<char>(0x80 | (text.size() & 0x7f));
        input += static_cast<char>(text.size() >> 7);
        input += text;
        return wire::decode<RServerHello>(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    };
    const std::size_t positions[] = {0, 7, 8, 62, 63, 64, 71, 127, 128, 191, 192, 197};
    for (const std::size_t at : positions) {
        SCOPED_TRACE(at);
        std::string good(length, 'a');
        good.replace(at, 3, "\xe2\x82\xac");  // the euro sign
        auto decoded_good = decode_text(good);
        ASSERT_TRUE(decoded_good);
        EXPECT_EQ(decoded_good->uuid, good);
        for (const char* fault : {"\xff", "\xc3\x28", "\xed\xa0\x80"}) {
            std::string bad(length, 'a');
            bad.replace(at, std::char_traits<char>::length(fault), fault);
            auto decoded_bad = decode_text(bad);
            ASSERT_FALSE(decoded_bad);
            EXPECT_EQ(decoded_bad.error().to_string(),
                      kPrefix + "RServerHello.uuid: invalid string value: data is not UTF-8 encoded");
        }
    }
    std::string last(length, 'a');
    last.back() = '\xc3';  // a sequence cut at the text's end
    EXPECT_FALSE(decode_text(last));
}

// ---- Nested messages and the context chain -------------------------------------------------------

TEST(Decode, ErrorsNameTheFieldsTheyPassedThrough) {
    struct Row {
        const char* input;
        const char* error;
    };
    // RServerHello
    const Row hello[] = {
        {"1a 02 10 80", "RServerInfo.version_lft: RServerHello.server_info: invalid varint"},
        {"0a 00 10 00 1a 03 0a 00 10", "RServerInfo.version_lft: RServerHello.server_info: invalid varint"},
        // The nested body is read from the shared cursor: the varint crossing its end is read whole,
        // and the end check fails, with no pair for the inner field.
        {"1a 02 10 80 01", "RServerHello.server_info: delimited length exceeded"},
        {"1a 02 0a 03 61 62 63", "RServerHello.server_info: delimited length exceeded"},
        {"1a 05 10 01", "RServerHello.server_info: buffer underflow"},
        {"1a 02 2d 01", "RServerHello.server_info: buffer underflow"},  // unknown fields add no pair
        {"1a 02 00 00", "RServerHello.server_info: invalid tag value: 0"},
        {"1a", "RServerHello.server_info: invalid varint"},
    };
    for (const auto& row : hello) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(error_of<RServerHello>(row.input), kPrefix + row.error);
    }
    EXPECT_EQ(error_of<Batch>("0a 09 32 07 2a 05 22 03 61 62 ff"),
              kPrefix +
                  "Scalars.r_string: Nested.scalars: Record.details: Batch.records: invalid string value: data is not "
                  "UTF-8 encoded");
    EXPECT_EQ(error_of<Status>("20 01"),
              kPrefix + "Status.r#type: invalid wire type: Varint (expected LengthDelimited)");
    EXPECT_EQ(error_of<Maps>("1a 04 12 02 0a 00"),
              kPrefix + "Point.x: Maps.points: invalid wire type: LengthDelimited (expected Varint)");
    EXPECT_EQ(error_of<Choice>("1a 01 c0"), kPrefix + "Choice.value: invalid string value: data is not UTF-8 encoded");
    EXPECT_EQ(error_of<Choice>("3a 02 0a 80"), kPrefix + "Nested.required_point: Choice.value: invalid varint");
    EXPECT_EQ(
        error_of<Envelope>("0a 04 0a 02 10 00"),
        kPrefix + "Envelope.body: Wrapper.inner: Envelope.body: invalid wire type: Varint (expected LengthDelimited)");
}

// ---- Unions -----------------------------------------------------------------------------------------

TEST(Decode, Unions) {
    EXPECT_EQ(*decoded<Choice>("20 05 1a 01 61").value.text(), "a");  // a later member replaces
    EXPECT_EQ(*decoded<Choice>("20 05 20 06").value.number(), 6);
    const auto merged = decoded<Choice>("12 02 08 01 12 02 10 02");  // the same member merges
    ASSERT_NE(merged.value.at(), nullptr);
    EXPECT_EQ(merged.value.at()->x, 1);
    EXPECT_EQ(merged.value.at()->y, 2);
    EXPECT_EQ(decoded<Choice>("c2 3e 00").value.kind(), Choice::Value::Kind::None);
    EXPECT_EQ(decoded<Choice>("c2 3e 02 08 01").value.kind(), Choice::Value::Kind::None);  // content dropped
    EXPECT_EQ(error_of<Choice>("c2 3e 01 00"), kPrefix + "Choice.value: invalid tag value: 0");
    EXPECT_EQ(*decoded<Choice>("0a 01 05").value.java_compat(), (wire::Bytes{5}));
    EXPECT_EQ(decoded<Choice>("12 00").value.kind(), Choice::Value::Kind::At);
    EXPECT_EQ(*decoded<Choice>("30 07").value.flag(), true);
    EXPECT_EQ(*decoded<Choice>("28 7f").value.big(), 127);
    EXPECT_FALSE(decoded<Choice>("82 f1 04 00").value.has_value());
}

// ---- Maps ---------------------------------------------------------------------------------------

TEST(Decode, Maps) {
    using Counts = std::map<std::string, std::int32_t>;
    EXPECT_EQ(decoded<Maps>("12 02 10 05").counts, (Counts{{"", 5}}));      // no key: the default key
    EXPECT_EQ(decoded<Maps>("12 03 0a 01 61").counts, (Counts{{"a", 0}}));  // no value: the default value
    EXPECT_EQ(decoded<Maps>("12 05 0a 01 61 10 01 12 05 0a 01 61 10 02").counts, (Counts{{"a", 2}}));
    EXPECT_EQ(decoded<Maps>("12 07 18 01 0a 01 61 10 03").counts, (Counts{{"a", 3}}));  // unknown inside skipped
    EXPECT_EQ(decoded<Maps>("12 04 10 01 10 02").counts, (Counts{{"", 2}}));
    // The map field's own wire type is not checked: a varint "value" is taken as the entry's length.
    EXPECT_EQ(decoded<Maps>("10 03 0a 01 61").counts, (Counts{{"a", 0}}));
    EXPECT_EQ(decoded<Maps>("1a 00").points.at(0), Point{});
    EXPECT_EQ(decoded<Maps>("22 04 08 07 12 00").blobs.at(7), wire::Bytes{});
    EXPECT_EQ(error_of<Maps>("12 02 10 96 01"), kPrefix + "Maps.counts: delimited length exceeded");
    EXPECT_EQ(error_of<Maps>("12 05 0a 01"), kPrefix + "Maps.counts: buffer underflow");
    EXPECT_EQ(error_of<Maps>("12 02 0a 05"), kPrefix + "Maps.counts: buffer underflow");
}

// ---- The nesting budget --------------------------------------------------------------------------------

// A message nested `levels` times below the top-level one through the field whose key byte is
// `key`; `innermost` holds the deepest message's other fields.
std::vector<std::uint8_t> nest(int levels, std::vector<std::uint8_t> innermost, std::uint8_t key = 0x0a) {
    std::vector<std::uint8_t> body = std::move(innermost);
    for (int i = 0; i < levels; ++i) {
        std::vector<std::uint8_t> outer = {key};
        std::size_t n = body.size();
        do {
            outer.push_back(static_cast<std::uint8_t>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
            n >>= 7;
        } while (n != 0);
        outer.insert(outer.end(), body.begin(), body.end());
        body = std::move(outer);
    }
    return body;
}

std::string repeat(const std::string& text, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += text;
    return s;
}

TEST(Decode, NestingBudget) {
    // 100 levels below the top decode; there known scalars and packed runs (which use no budget)
    // still decode.
    auto deep = wire::decode<Chain>(nest(100, bytes("10 07 1a 02 01 02")));
    ASSERT_TRUE(deep) << deep.error().to_string();
    const Chain* c = &*deep;
    for (int i = 0; i < 100; ++i)
        c = &*c->next;
    EXPECT_EQ(c->depth, 7);
    EXPECT_EQ(c->weights, (std::vector<std::int32_t>{1, 2}));

    auto too_deep = wire::decode<Chain>(nest(101, {}));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().to_string(), kPrefix + repeat("Chain.next: ", 101) + "recursion limit reached");

    // Skipping an unknown field needs budget too.
    auto unknown = wire::decode<Chain>(nest(100, bytes("78 01")));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), kPrefix + repeat("Chain.next: ", 100) + "recursion limit reached");
    EXPECT_TRUE(wire::decode<Chain>(nest(99, bytes("78 01"))));

    // A map entry counts as a level.
    EXPECT_TRUE(wire::decode<Tree>(nest(99, bytes("22 00"), 0x1a)));
    auto entry = wire::decode<Tree>(nest(100, bytes("22 00"), 0x1a));
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().to_string(),
              kPrefix + "Tree.marks: " + repeat("Tree.children: ", 100) + "recursion limit reached");

    // Groups being skipped give their contents one level less: 100 nested groups fit at the top.
    EXPECT_TRUE(wire::decode<Chain>(bytes(repeat("7b ", 100) + repeat("7c ", 100))));
    EXPECT_EQ(error_of<Chain>(repeat("7b ", 101) + repeat("7c ", 101)), kPrefix + "recursion limit reached");
}

// ---- What a decode may allocate ----------------------------------------------------------------

// A list element holds its record's fixed part however few bytes it came in. Input of near-empty
// elements, whose records would be many times larger than itself, is refused; input whose records
// carry what they hold decodes whatever its size.
TEST(Decode, AllocationStaysInStepWithTheInput) {
    const auto empty_records = bytes(repeat("0a 00 ", 20'000));
    auto refused = wire::decode<Batch>(empty_records);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), kPrefix + "Batch.records: allocation limit exceeded");
    // The list is refused as a whole, before any of it is held: merged into a record, what was merged
    // before it stays and none of its elements is added.
    const std::string full_record = "0a 0a 08 01 12 00 20 00 42 00 4a 00 ";  // its required fields: twelve bytes
    Batch merged;
    ASSERT_TRUE(wire::merge(bytes(repeat(full_record, 2)), merged));
    ASSERT_FALSE(wire::merge(empty_records, merged));
    EXPECT_EQ(merged.records.size(), 2u);

    // The same records with their required fields.
    auto full = wire::decode<Batch>(bytes(repeat(full_record, 20'000)));
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->records.size(), 20'000u);

    // Text and numbers take about what they came in.
    std::vector<std::uint8_t> large = {0x22, 0x80, 0x89, 0x7a};  // r_string, 2,000,000 bytes
    large.resize(large.size() + 2'000'000, 'a');
    large.insert(large.end(), {0x62, 0x80, 0x89, 0x7a});  // l_int64, packed: 2,000,000 one-byte numbers
    large.resize(large.size() + 2'000'000, 0x01);
    auto scalars = wire::decode<Scalars>(large);
    ASSERT_TRUE(scalars) << scalars.error().to_string();
    EXPECT_EQ(scalars->r_string.size(), 2'000'000u);
    EXPECT_EQ(scalars->l_int64.size(), 2'000'000u);
}

// A list of messages takes one block for the elements the rest of its message holds, counted by their
// keys at its level only (an element's body is passed over whole, whatever its bytes), between other
// fields and unknown groups. A later merge adds a block for its own elements.
TEST(Decode, AListOfMessagesTakesOneBlock) {
    struct Row {
        const char* input;
        std::vector<std::int32_t> xs;
    };
    const Row rows[] = {
        {"1a 02 08 01", {1}},
        {"1a 02 08 01 1a 02 08 02 1a 02 08 03", {1, 2, 3}},
        // fields between, and a group holding a field of the list's tag
        {"1a 02 08 01 0a 02 08 05 1a 02 08 02 12 00 7b 1a 00 7c 1a 02 08 03", {1, 2, 3}},
        {"1a 04 08 1a 10 1a 1a 02 08 1a", {26, 26}},  // the key's byte inside the bodies
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto n = decoded<Nested>(row.input);
        std::vector<std::int32_t> xs;
        for (const auto& p : n.points)
            xs.push_back(p.x);
        EXPECT_EQ(xs, row.xs);
        EXPECT_EQ(n.points.capacity(), n.points.size());
    }

    Nested twice = decoded<Nested>("1a 02 08 01 1a 02 08 02");
    ASSERT_TRUE(wire::merge(bytes("1a 02 08 03"), twice));
    ASSERT_EQ(twice.points.size(), 3u);
    EXPECT_EQ(twice.points[2].x, 3);

    // A list merged piece by piece, one element each time its message occurs, grows by doubling rather
    // than by one element a time (which copied the list once per element).
    const auto pieces = decoded<Record>(repeat("32 02 1a 00 ", 1000));
    ASSERT_TRUE(pieces.details.has_value());
    EXPECT_EQ(pieces.details->points.size(), 1000u);
    EXPECT_EQ(pieces.details->points.capacity(), 1024u);

    // A fault after the first elements: the decode fails in the element where it lies.
    EXPECT_EQ(error_of<Nested>("1a 02 08 01 1a 03 08 01"), kPrefix + "Nested.points: buffer underflow");
}

// A merge function that fails without recording why is a fault of ours: the decode fails with an
// internal error, which is logged, and the process goes on.
bool merge_failing_silently(void*, wire::Reader&, std::size_t, int) {
    return false;
}

TEST(Decode, AMergeThatFailsWithoutACauseIsAnErrorNotAStop) {
    wire::MessageInfo info = wire::message_info<Point>();
    info.merge_fields = &merge_failing_silently;
    const commons::testing::LogCapture log;
    Point record;
    auto merged = wire::merge(info, bytes("08 01"), &record);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().to_string(), kPrefix + "internal error: decoding stopped without a cause");
    EXPECT_EQ(log.lines_of("wire"), std::vector<std::string>{"error|A decode failed without recording why"});
}

// ---- Merging into an existing record, and what a failure leaves -----------------------------------

TEST(Merge, FieldsMergeIntoAnExistingRecord) {
    Nested n;
    n.required_point.x = 1;
    n.points = {Point{}};
    ASSERT_TRUE(wire::merge(bytes("0a 02 10 02 1a 00"), n));
    EXPECT_EQ(n.required_point.x, 1);
    EXPECT_EQ(n.required_point.y, 2);
    EXPECT_EQ(n.points.size(), 2u);
}

TEST(Merge, StateAfterAFailure) {
    auto base = [] {
        Scalars s;
        s.r_int32 = 7;
        s.r_string = "keep";
        s.r_bytes = {1};
        s.l_string = {"x"};
        return s;
    };
    struct Row {
        const char* input;
        std::function<void(Scalars&)> expect;  // applied to the base record: what the failure leaves
    };
    const Row rows[] = {
        {"08", [](Scalars&) {}},                               // a number keeps its value
        {"22 01 ff", [](Scalars& s) { s.r_string.clear(); }},  // a string is emptied
        {"22", [](Scalars& s) { s.r_string.clear(); }},        // also when its length is bad
        {"20 01", [](Scalars& s) { s.r_string.clear(); }},     // and on a wrong wire type
        {"2a 05 01", [](Scalars&) {}},                         // bytes keep their value
        {"30", [](Scalars& s) { s.o_int32 = 0; }},             // an optional field made present stays
        {"08 05 22 01 ff",
         [](Scalars& s) {
             s.r_int32 = 5;
             s.r_string.clear();
         }},                                                                   // earlier fields stay
        {"72 01 61 72 01 ff", [](Scalars& s) { s.l_string.push_back("a"); }},  // no failed element
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        Scalars s = base();
        EXPECT_FALSE(wire::merge(bytes(row.input), s));
        Scalars expected = base();
        row.expect(expected);
        EXPECT_EQ(s, expected);
    }
}

TEST(Merge, AFailedUnionMemberKeepsThePreviousOne) {
    Choice c;
    c.value.set_at().x = 4;
    EXPECT_FALSE(wire::merge(bytes("1a 01 ff"), c));
    ASSERT_NE(c.value.at(), nullptr);
    EXPECT_EQ(c.value.at()->x, 4);

    EXPECT_FALSE(wire::merge(bytes("c2 3e 01 00"), c));
    EXPECT_EQ(c.value.kind(), Choice::Value::Kind::At);

    // The member already chosen merges by its own rule: a failed string is emptied.
    c.value.set_text("abc");
    EXPECT_FALSE(wire::merge(bytes("1a 01 ff"), c));
    EXPECT_EQ(*c.value.text(), "");
}

TEST(Merge, AFailedMapEntryInsertsNothing) {
    Maps m;
    m.counts["x"] = 1;
    EXPECT_FALSE(wire::merge(bytes("12 04 0a 01 61 10"), m));
    EXPECT_EQ(m.counts, (std::map<std::string, std::int32_t>{{"x", 1}}));
}

}  // namespace
