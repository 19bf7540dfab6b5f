/*
 * Pins down the IPP codec from both directions: hand-built wire bytes paired with the message they
 * mean must decode to it and encode back to the same bytes, while malformed bytes and unwritable
 * messages must be refused with an exact text. round_trips() supplies the pairs to the decoding
 * test and to the test that feeds AttributesEnd growing prefixes and checks its answers against
 * decode(). The refusal tests carry their own tables. Table entries run under SCOPED_TRACE, so a
 * failure names its entry, and a failed ASSERT ends that whole test, leaving its later entries
 * unrun.
 */
#include "jaskar/ipp/codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jaskar/ipp/test_bytes.h"

namespace jaskar::ipp {
namespace {

using namespace testing;  // NOLINT: the byte builders

// Delimiter bytes for the wire side, written as raw numbers and not taken from GroupTag, so a
// wrong enum value shows up as a mismatch between wire and message.
constexpr std::uint8_t kOp = 0x01, kJob = 0x02, kPrinter = 0x04, kEnd = 0x03;

// Does not check that the tag suits a string: the encoder's refusal test relies on this to build a
// text under an integer tag.
Value str(ValueTag tag, std::string s) { return Value::string(tag, std::move(s)); }

// One wire form and the message it must decode to. The wire has to end exactly with its end tag,
// because the tests take wire.size() as the expected data_offset.
struct RoundTrip {
    const char* name;
    Bytes wire;
    Message message;
};

// Takes the message by value and replaces its groups, so a table entry can be written as one
// expression; groups already in m are dropped.
Message with_groups(Message m, std::vector<AttributeGroup> groups) {
    m.groups = std::move(groups);
    return m;
}

// Builds a fresh table on each call, which lets a caller append to the wires or move them out
// without affecting another test.
std::vector<RoundTrip> round_trips() {
    // The wire entry below copies its bytes from this same array, so the two sides cannot drift
    // apart. A dateTime value is exactly these eleven bytes; the refusal table shows ten being
    // turned down.
    const DateTime date{0x07, 0xE8, 0x02, 0x1D, 0x17, 0x3B, 0x3B, 0x09, '+', 0x01, 0x1E};
    Collection media_size{{{"x-dimension", {Value::integer(21000)}}, {"y-dimension", {Value::integer(29700)}}}};
    Collection media{{{"media-size", {Value::collection(media_size)}},
                      {"media-source", {Value::keyword("tray-1"), Value::keyword("tray-2")}}}};
    // An empty name continues the attribute before it: "toner-low" becomes the second value of
    // printer-state-reasons, and the 0x20 value joins "ext" although its tag differs. In a
    // collection, 0x4A carries the member name as its value, the member's values follow with empty
    // names, and 0x37 closes the innermost open collection. The last 0x34 and 0x37 pair of
    // media-col is therefore a second, empty collection value. Groups are kept as they come: two
    // job delimiters in a row give two groups, the first of them empty.
    return {
        {"a request of the three operation attributes",
         cat({header(0x000B, 1), {kOp}, field(0x47, "attributes-charset", "utf-8"),
              field(0x48, "attributes-natural-language", "en"), field(0x45, "printer-uri", "ipp://h/ipp/print"),
              {kEnd}}),
         with_groups(Message::request(0x000B, 1),
                     {{GroupTag::Operation,
                       {{"attributes-charset", {str(ValueTag::Charset, "utf-8")}},
                        {"attributes-natural-language", {str(ValueTag::NaturalLanguage, "en")}},
                        {"printer-uri", {str(ValueTag::Uri, "ipp://h/ipp/print")}}}}})},
        {"a 1setOf: the additional values have empty names",
         cat({header(0x0000, 7, 2, 0), {kPrinter}, field(0x44, "printer-state-reasons", "media-jam"),
              field(0x44, "", "toner-low"), field(0x23, "printer-state", i32(5)), {kEnd}}),
         [] {
             // The header of this entry carries version 2.0, so both version fields must be set
             // here; the other entries keep the version that request() and response() give.
             auto m = Message::response(0x0000, 7);
             m.version_major = 2;
             m.version_minor = 0;
             m.add_group(GroupTag::Printer)
                 .add("printer-state-reasons", {Value::keyword("media-jam"), Value::keyword("toner-low")})
                 .add("printer-state", Value::enumeration(5));
             return m;
         }()},
        {"every fixed-size type, with negative numbers",
         cat({header(0x0002, -3), {kJob}, field(0x21, "copies", i32(-1)), field(0x22, "fit", Bytes{1}),
              field(0x22, "", Bytes{0}), field(0x31, "date", Bytes(date.begin(), date.end())),
              field(0x32, "res", cat({i32(600), i32(1200), {4}})), field(0x33, "range", cat({i32(-5), i32(9)})),
              {kEnd}}),
         with_groups(Message::request(0x0002, -3),
                     {{GroupTag::Job,
                       {{"copies", {Value::integer(-1)}},
                        {"fit", {Value::boolean(true), Value::boolean(false)}},
                        {"date", {Value{ValueTag::DateTime, date}}},
                        {"res", {Value{ValueTag::Resolution, Resolution{600, 1200, 4}}}},
                        {"range", {Value{ValueTag::RangeOfInteger, RangeOfInteger{-5, 9}}}}}}})},
        {"strings with a language, octet strings, out-of-band and unknown tags kept as they came",
         cat({header(0x0000), {kOp}, field(0x35, "msg", cat({u16(5), text("de-DE"), u16(4), text("Bär")})),
              field(0x36, "who", cat({u16(0), u16(0)})), field(0x30, "blob", Bytes{0, 0xFF, 0x03}),
              field(0x13, "none", Bytes{}), field(0x4B, "future", "x"), field(0x7F, "ext", Bytes{0, 0, 1, 0, 9}),
              field(0x20, "", Bytes{1, 2}), {kEnd}}),
         with_groups(Message::response(0x0000, 1),
                     {{GroupTag::Operation,
                       {{"msg", {Value{ValueTag::TextWithLanguage, StringWithLanguage{"de-DE", "Bär"}}}},
                        {"who", {Value{ValueTag::NameWithLanguage, StringWithLanguage{}}}},
                        {"blob", {str(ValueTag::OctetString, std::string("\0\xFF\x03", 3))}},
                        {"none", {Value::out_of_band(ValueTag::NoValue)}},
                        {"future", {str(static_cast<ValueTag>(0x4B), "x")}},
                        {"ext", {str(ValueTag::Extension, std::string("\0\0\1\0\x09", 5)),
                                 str(static_cast<ValueTag>(0x20), "\1\2")}}}}})},
        {"a collection holding a collection and a member of two values",
         cat({header(0x0002), {kJob}, field(0x34, "media-col", Bytes{}), field(0x4A, "", "media-size"),
              field(0x34, "", Bytes{}), field(0x4A, "", "x-dimension"), field(0x21, "", i32(21000)),
              field(0x4A, "", "y-dimension"), field(0x21, "", i32(29700)), field(0x37, "", Bytes{}),
              field(0x4A, "", "media-source"), field(0x44, "", "tray-1"), field(0x44, "", "tray-2"),
              field(0x37, "", Bytes{}), field(0x34, "", Bytes{}), field(0x37, "", Bytes{}), {kEnd}}),
         with_groups(Message::request(0x0002, 1),
                     {{GroupTag::Job, {{"media-col", {Value::collection(media), Value::collection({})}}}}})},
        {"empty groups, a repeated group and a reserved delimiter",
         cat({header(0x000A), {kOp}, {kJob}, {kJob}, field(0x21, "job-id", i32(3)), {0x0B}, {kEnd}}),
         with_groups(Message::request(0x000A, 1), {{GroupTag::Operation, {}},
                                                   {GroupTag::Job, {}},
                                                   {GroupTag::Job, {{"job-id", {Value::integer(3)}}}},
                                                   {static_cast<GroupTag>(0x0B), {}}})},
    };
}

TEST(IppCodec, DecodesAndEncodesEachWireForm) {
    for (const auto& c : round_trips()) {
        SCOPED_TRACE(c.name);
        Bytes input = c.wire;
        // The document contains 0x03, the same byte as the end tag, so a decoder that looked for
        // the last such byte would report too large an offset.
        const Bytes document{'%', 'P', 'D', 'F', 0x03, 0x00};
        append(input, document);
        auto decoded = decode(input);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->message, c.message);
        EXPECT_EQ(decoded->data_offset, c.wire.size()) << "the document starts after the end tag";

        // The byte already in the buffer proves that encode appends and neither clears nor
        // overwrites what the caller had there.
        Bytes out{0xAA};
        ASSERT_TRUE(encode(c.message, out));
        EXPECT_EQ(out, cat({{0xAA}, c.wire})) << "encode appends exactly the wire form";
    }
}

// Each entry is malformed in one place and lists the kind, the text and the byte offset that
// decode() must report. The texts are compared whole, so rewording an error in the codec means
// changing this table too.
TEST(IppCodec, ReportsWhereAndWhyBadInputFails) {
    using K = DecodeError::Kind;
    const Bytes h = header(0x0002);
    struct Case {
        const char* name;
        Bytes input;
        K kind;
        std::string text;
    };
    // The offsets follow from the layout: the header fills bytes 0 to 7 and the group tag is byte
    // 8, so the first value tag is byte 9, its name length 10 and 11, a one-letter name 12, the
    // value length 13 and 14, and the value starts at 15. Bad lengths are reported where the
    // length stands (10 or 13), bad contents at 15, and misplaced tags at the tag itself. An
    // opened collection named "c" takes six bytes, so its first member is at 15, and what follows
    // a one-letter member name is at 21.
    std::vector<Case> cases = {
        {"no bytes", {}, K::Truncated, "IPP message ends inside the header at byte 0"},
        {"a short header", {1, 1, 0, 2, 0, 0, 0}, K::Truncated, "IPP message ends inside the header at byte 7"},
        {"no end tag", cat({h, {kOp}}), K::Truncated, "IPP message ends inside the attribute groups at byte 9"},
        {"a value running past the end", cat({h, {kOp, 0x44}, u16(1), text("a"), u16(9), text("abc")}), K::Truncated,
         "IPP message ends inside an attribute at byte 15"},
        {"delimiter 0x00", cat({h, {0x00}}), K::InvalidTag, "Invalid tag: 0x00 at byte 8"},
        {"a value outside any group", cat({h, field(0x21, "copies", i32(1)), {kEnd}}), K::InvalidTag,
         "Invalid tag: 0x21 (a value outside any group) at byte 8"},
        {"a negative name length", cat({h, {kOp, 0x44}, u16(0x8000)}), K::InvalidValue,
         "Invalid IPP value at byte 10: a negative name length"},
        {"a negative value length", cat({h, {kOp, 0x44}, u16(1), text("a"), u16(0xFFFF)}), K::InvalidValue,
         "Invalid IPP value at byte 13: a negative value length"},
        {"an integer of three bytes", cat({h, {kOp}, field(0x21, "n", Bytes{0, 0, 1}), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: integer value of 3 bytes"},
        {"an enum of five bytes", cat({h, {kOp}, field(0x23, "n", Bytes{0, 0, 0, 0, 1}), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: enum value of 5 bytes"},
        {"a boolean of value 2", cat({h, {kOp}, field(0x22, "b", Bytes{2}), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: boolean value 0x02"},
        {"a dateTime of ten bytes", cat({h, {kOp}, field(0x31, "d", Bytes(10, 0)), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: dateTime value of 10 bytes"},
        {"a text whose inner lengths overrun it",
         cat({h, {kOp}, field(0x35, "t", cat({u16(2), text("en"), u16(9), text("abc")})), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: textWithLanguage value of 9 bytes"},
        {"a text whose inner lengths leave bytes over",
         cat({h, {kOp}, field(0x36, "t", cat({u16(0), u16(1), text("ab")})), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 15: nameWithLanguage value of 6 bytes"},
        {"an additional value opening a group", cat({h, {kOp}, field(0x44, "", "x"), {kEnd}}), K::InvalidValue,
         "Invalid IPP value at byte 9: an additional value without an attribute"},
        {"endCollection outside a collection", cat({h, {kOp}, field(0x37, "x", Bytes{}), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 9: endCollection outside a collection"},
        {"memberAttrName outside a collection", cat({h, {kOp}, field(0x4A, "x", "m"), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 9: memberAttrName outside a collection"},
        {"a collection value before a member name",
         cat({h, {kJob}, field(0x34, "c", Bytes{}), field(0x21, "", i32(1)), field(0x37, "", Bytes{}), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 15: a value before the first member name"},
        {"a member without a value",
         cat({h, {kJob}, field(0x34, "c", Bytes{}), field(0x4A, "", "m"), field(0x37, "", Bytes{}), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 21: a member without a value"},
        {"a member without a name", cat({h, {kJob}, field(0x34, "c", Bytes{}), field(0x4A, "", ""), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 15: a member without a name"},
        {"a named value inside a collection",
         cat({h, {kJob}, field(0x34, "c", Bytes{}), field(0x4A, "", "m"), field(0x21, "n", i32(1)), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 21: a member value with a name"},
        {"a group tag inside a collection", cat({h, {kJob}, field(0x34, "c", Bytes{}), {kEnd}}),
         K::InvalidCollection, "Invalid IPP collection at byte 15: a delimiter tag before its endCollection"},
        {"an unterminated collection", cat({h, {kJob}, field(0x34, "c", Bytes{}), field(0x4A, "", "m")}),
         K::Truncated, "IPP message ends inside a collection at byte 21"},
    };
    // The attribute itself opens the first collection, and the loop opens kMaxCollectionDepth more
    // inside it, one past the limit. No end tags are needed, as the depth error must come before
    // the missing bytes are noticed.
    Bytes deep = cat({h, {kJob}, field(0x34, "c", Bytes{})});
    for (std::size_t i = 0; i < kMaxCollectionDepth; ++i)
        append(deep, cat({field(0x4A, "", "m"), field(0x34, "", Bytes{})}));
    // The offset is the end of the input: 15 bytes up to the first member, then 32 levels of 11
    // bytes (six for the member name, five for the opening tag and its two lengths), which makes
    // 367.
    cases.push_back({"collections 33 deep", deep, K::TooDeep,
                     fmt::format("IPP collections nested deeper than 32 at byte {}", deep.size())});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.input);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind(), c.kind);
        EXPECT_EQ(decoded.error().message(), c.text);
    }
}

// Feeds the input one byte longer at a time and checks two things: the offset that find() answers,
// and that decode() can already settle the matter on the prefix that brought the answer.
TEST(IppCodec, FindsTheEndOfTheAttributesAsTheBytesArrive) {
    const Bytes h = header(0x0002);
    struct Case {
        std::string name;
        Bytes input;
        // For a valid message this is the offset just after the end tag. For a refused one it is
        // the offset of the tag where the trouble starts, which can be lower than the offset in
        // decode()'s error: a negative name length gives 9 here and 10 there. It is empty when the
        // input runs out before an answer.
        std::optional<std::size_t> end;  // where find() answers, as soon as the prefix holds it
        bool valid = true;               // decode() then gives the message, else the refusal
    };
    std::vector<Case> cases;
    for (auto& trip : round_trips()) {
        // Must be read before the append below, since the answer is the length of the attributes
        // without the document.
        const std::size_t end = trip.wire.size();
        // The tail holds 0x03, 0x00 and 0x34, which would count as an end tag, an invalid
        // delimiter and an opening collection if the search ran on past the real end.
        append(trip.wire, Bytes{'%', 'P', 'D', 'F', 0x03, 0x00, 0x34});
        cases.push_back({trip.name, std::move(trip.wire), end});
    }
    Bytes deep = cat({h, {kJob}, field(0x34, "c", Bytes{})});
    for (std::size_t i = 0; i < kMaxCollectionDepth; ++i)
        append(deep, cat({field(0x4A, "", "m"), field(0x34, "", Bytes{})}));
    // Points at the tag that opens the 33rd collection, five bytes before the end: 367 - 5 = 362.
    // It has to be computed before the padding is added.
    const std::size_t too_deep = deep.size() - field(0x34, "", Bytes{}).size();
    append(deep, Bytes(20, 0));
    const std::vector<Case> refused = {
        {"delimiter 0x00", cat({h, {kOp}, {0x00}, {kEnd}}), 9, false},
        {"a value outside any group", cat({h, field(0x21, "copies", i32(1)), {kEnd}}), 8, false},
        {"a negative name length", cat({h, {kOp, 0x44}, u16(0x8000), Bytes(40, 'a')}), 9, false},
        {"a negative value length", cat({h, {kOp, 0x44}, u16(1), text("a"), u16(0xFFFF), Bytes(40, 'a')}), 9, false},
        {"endCollection outside a collection", cat({h, {kOp}, field(0x37, "x", Bytes{}), {kEnd}}), 9, false},
        {"a group tag inside a collection", cat({h, {kJob}, field(0x34, "c", Bytes{}), {kEnd}}), 15, false},
        {"collections 33 deep", deep, too_deep, false},
        {"no end tag", cat({h, {kOp}, field(0x44, "a", "b")}), std::nullopt, false},
    };
    cases.insert(cases.end(), refused.begin(), refused.end());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new finder for each input, used for all of its prefixes, so an answer may not depend
        // on state left by another case.
        AttributesEnd end;
        std::optional<std::size_t> found;
        std::size_t seen = 0;
        while (!found && seen < c.input.size())
            found = end.find(std::span(c.input).first(++seen));
        EXPECT_EQ(found, c.end);
        // Without an answer there is no deciding prefix to hand to decode(); the comparison above
        // has already checked that none was expected.
        if (!found) continue;
        EXPECT_EQ(end.find(c.input), found) << "the answer stays";
        // Answered at the first prefix that decode() can judge: the message, or why it is refused.
        auto decoded = decode(std::span(c.input).first(seen));
        if (c.valid) {
            // The answer must come with the end tag's own byte, not one byte later, or a reader
            // would wait for document bytes that may not exist.
            EXPECT_EQ(seen, *found);
            ASSERT_TRUE(decoded) << decoded.error().message();
            EXPECT_EQ(decoded->data_offset, *found);
        } else {
            ASSERT_FALSE(decoded);
            // Truncated would mean that find() stopped before decode() had enough bytes to give
            // the real reason for the refusal.
            EXPECT_NE(decoded.error().kind(), DecodeError::Kind::Truncated) << decoded.error().message();
        }
    }
}

// The attribute opens level 1 and the first loop adds one level fewer than the limit, so exactly
// kMaxCollectionDepth collections are open, the deepest nesting that must still pass both ways.
TEST(IppCodec, DecodesCollectionsAtTheDepthLimit) {
    Bytes wire = cat({header(0x0002), {kJob}, field(0x34, "c", Bytes{})});
    for (std::size_t i = 1; i < kMaxCollectionDepth; ++i)
        append(wire, cat({field(0x4A, "", "m"), field(0x34, "", Bytes{})}));
    for (std::size_t i = 0; i < kMaxCollectionDepth; ++i) {
        // Only the innermost collection gets the leaf, so it goes in before the first
        // endCollection. Each outer collection already has its member "m", whose value is the
        // collection just closed.
        if (i == 0) append(wire, cat({field(0x4A, "", "leaf"), field(0x21, "", i32(1))}));
        append(wire, field(0x37, "", Bytes{}));
    }
    append(wire, Bytes{kEnd});
    auto decoded = decode(wire);
    ASSERT_TRUE(decoded) << decoded.error().message();
    Bytes again;
    ASSERT_TRUE(encode(decoded->message, again));
    EXPECT_EQ(again, wire);

    // One level more is refused by the encoder too.
    Value deeper = decoded->message.groups[0].attributes[0].values[0];
    Message m = Message::request(0x0002, 1);
    m.add_group(GroupTag::Job).add("c", Value::collection(Collection{{{"m", {deeper}}}}));
    EXPECT_FALSE(encode(m, again));
}

// The encoder has to refuse any message here that decode() would reject or read differently, so
// each entry breaks one rule and expects the text that names the attribute or group at fault.
TEST(IppCodec, RefusesToWriteWhatCannotBeRead) {
    // Builds a message of one group with one attribute. The group defaults to Operation, so an
    // entry names a tag only when the group tag itself is what must be refused.
    const auto one = [](Attribute attribute, GroupTag tag = GroupTag::Operation) {
        Message m = Message::request(0x0002, 1);
        m.groups.push_back(AttributeGroup{tag, {std::move(attribute)}});
        return m;
    };
    struct Case {
        const char* name;
        Message message;
        std::string text;
    };
    // 32768 is the first length that no longer fits a signed two-byte field; the decoder calls
    // 0x8000 negative. A string with a language counts in its encoded form: 2 + 2 for "en" and its
    // length, 2 for the text length and 32762 for the text, again 32768.
    const std::vector<Case> cases = {
        {"an attribute without a name", one({"", {Value::integer(1)}}),
         "IPP attribute \"\" needs a name and at least one value"},
        {"an attribute without values", one({"copies", {}}),
         "IPP attribute \"copies\" needs a name and at least one value"},
        {"a name of 32768 bytes", one({std::string(32768, 'n'), {Value::integer(1)}}),
         "IPP attribute name too long: 32768 bytes"},
        {"a value of 32768 bytes", one({"t", {str(ValueTag::TextWithoutLanguage, std::string(32768, 'v'))}}),
         "IPP value of t too long: 32768 bytes"},
        {"a language string over the limit",
         one({"t", {Value{ValueTag::TextWithLanguage, StringWithLanguage{"en", std::string(32762, 'v')}}}}),
         "IPP value of t too long: 32768 bytes"},
        {"a text under an integer tag", one({"n", {str(ValueTag::Integer, "1")}}),
         "IPP value of n does not fit its tag integer"},
        {"a number under a keyword tag", one({"k", {Value{ValueTag::Keyword, std::int32_t{1}}}}),
         "IPP value of k does not fit its tag keyword"},
        {"an endCollection value", one({"e", {Value::out_of_band(ValueTag::EndCollection)}}),
         "IPP value of e does not fit its tag endCollection"},
        {"a delimiter as a value tag", one({"d", {Value{static_cast<ValueTag>(0x02), std::string()}}}),
         "IPP value of d does not fit its tag 0x02"},
        {"a collection member without values",
         one({"c", {Value::collection(Collection{{{"m", {}}}})}}),
         "IPP collection c has a member without a name or value"},
        {"the end tag as a group", one({"n", {Value::integer(1)}}, static_cast<GroupTag>(kEnd)),
         "Invalid IPP group tag: 0x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with contents so that a partly written message would be seen: on failure the
        // encoder must leave neither a header nor a first attribute behind.
        Bytes out{1, 2, 3};
        auto written = encode(c.message, out);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), c.text);
        EXPECT_EQ(out, (Bytes{1, 2, 3})) << "a failed encode leaves the buffer as it was";
    }
}

TEST(IppCodec, FindsGroupsAndAttributesByName) {
    // The repeated printer group and the repeated attribute name are accepted and kept apart,
    // which leaves it to the lookups to settle on one of them.
    auto decoded = decode(cat({header(0x0000), {kOp}, field(0x47, "attributes-charset", "utf-8"), {kPrinter},
                               field(0x23, "printer-state", i32(3)), field(0x44, "printer-state", "x"), {kPrinter},
                               field(0x23, "printer-state", i32(5)), {kEnd}}));
    ASSERT_TRUE(decoded);
    const auto* printer = decoded->message.find_group(GroupTag::Printer);
    ASSERT_NE(printer, nullptr);
    const auto* state = printer->find("printer-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->values[0].as_integer(), 3) << "the first group and the first attribute of the name";
    EXPECT_EQ(printer->find("printer-state-reasons"), nullptr);
    EXPECT_EQ(decoded->message.find_group(GroupTag::Job), nullptr);
    // Asking for the wrong type yields an empty optional and does not throw, so callers can test a
    // value without looking at its tag first.
    EXPECT_EQ(printer->attributes[1].values[0].as_integer(), std::nullopt);
    EXPECT_EQ(printer->attributes[1].values[0].as_string(), "x");
}

}  // namespace
}  // namespace jaskar::ipp
