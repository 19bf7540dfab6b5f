/*
 * Tests the strict JSON reader through one made-up record, Sample, and the string-map reader at
 * the end. Many cases take the valid text that sample_text builds, change one member of it and
 * pass the result through read_sample to expect_outcome, so an error can be traced to that change.
 * Sample's description and its FieldRules specialization settle the keys, their order and the
 * allowed codes. kBase and kBaseSample hold the same record as text and as a value, so a change to
 * one needs the same change in the other. The tests share only constants and can run in any order.
 */
#include "commons/json/strict_reader.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/describe/class.hpp>

#include "commons/json/described.h"
#include "commons/json/test_support.h"

namespace commons::json {
namespace {

using testing::expect_outcome;

// A record with one field of every kind the reader knows, to exercise the shared rules apart from any
// real record.
struct Inner {
    bool flag = false;
    std::string name;
    // The defaulted comparison covers every member, so a test can compare whole records and a
    // newly added field is checked without further code.
    friend bool operator==(const Inner&, const Inner&) = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (flag, name))

struct Sample {
    bool b = false;
    std::uint8_t u8 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::string s;
    std::uint8_t code = 0;
    Inner inner;
    std::optional<std::string> opt_s;
    std::optional<std::int32_t> opt_i;
    friend bool operator==(const Sample&, const Sample&) = default;
};
// The order of this list is the order the tests rely on: positions in the array form and the first
// missing key reported both follow it. Moving a name here means reordering kBase, kBaseSample and
// the array texts too.
BOOST_DESCRIBE_STRUCT(Sample, (), (b, u8, u32, u64, i32, s, code, inner, opt_s, opt_i))

}  // namespace
}  // namespace commons::json

// An explicit specialization must stand in a namespace that encloses the template and come before
// its first use, so the namespaces above are closed and reopened around it, ahead of read_sample.
template <>
struct commons::fields::FieldRules<commons::json::Sample> : commons::fields::Defaults {
    static constexpr KeyCase key_case = KeyCase::Camel;  // optS, optI
    // Both bounds are allowed values: 2 and 5 read, while 1 and 6 fail with the list 2, 3, 4, 5.
    // Fields for which this gives nullopt are held only to their type.
    static constexpr std::optional<Codes> codes(std::string_view field) {
        return field == "code" ? std::optional<Codes>(Codes{2, 5}) : std::nullopt;
    }
};

namespace commons::json {
namespace {

ReadResult<Sample> read_sample(std::string_view text) {
    return read<Sample>(text);
}

// The members of a valid Sample in table order; a test replaces or drops some of them.
const std::vector<std::pair<std::string, std::string>> kBase = {
    {"b", "true"},  {"u8", "8"},       {"u32", "32"}, {"u64", "64"},
    {"i32", "-32"}, {"s", "\"text\""}, {"code", "3"}, {"inner", R"({"flag":true,"name":"n"})"},
};

// Positional initialization, in the order of Sample's members. The two optionals are nullopt
// because kBase has no optS or optI.
const Sample kBaseSample{true, 8, 32, 64, -32, "text", 3, Inner{true, "n"}, std::nullopt, std::nullopt};

// kBase with `changes` applied: a member whose value is empty is dropped, an unknown key is appended.
std::string sample_text(const std::map<std::string, std::string>& changes) {
    // Values are pasted in as raw JSON, so a string needs its own quotes, and a value may smuggle
    // in further members: "true,\"b\":true" for key b produces the duplicate pair
    // "b":true,"b":true.
    std::string text = "{";
    auto append = [&](const std::string& key, const std::string& value) {
        if (value.empty()) return;
        // The size is 1 while the text holds only the brace, so no comma is written before the
        // first member even when earlier ones were dropped.
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    };
    // Walking kBase rather than the map keeps the members in table order whatever the changes are.
    for (const auto& [key, value] : kBase)
        append(key, changes.contains(key) ? changes.at(key) : value);
    // Only keys that kBase lacks are added here, otherwise a replaced member would be written
    // twice. They come out in the map's sorted order; optS and optI take this path as well.
    for (const auto& [key, value] : changes) {
        bool known = false;
        for (const auto& member : kBase)
            known = known || member.first == key;
        if (!known) append(key, value);
    }
    return text + "}";
}

// The key is spelled as in the JSON text, so the member opt_s appears as "optS".
struct FieldCase {
    const char* key;
    const char* value;
    const char* error;  // nullptr: reads
};

TEST(StrictReader, FieldValuesKeepToTheirTypeWidthAndSign) {
    // Integers are tried at both edges of their range and one step past them, such as 255 and 256
    // for u8. A fraction or exponent is a type error even when the value is whole (1.0, 1e2),
    // while -0 reads into an unsigned field. Out-of-range messages quote the number in full, even
    // one wider than 64 bits. For code the width is checked before the allowed values: 256 is
    // reported as out of range, 6 as an invalid value.
    const FieldCase cases[] = {
        {"b", "false", nullptr},
        {"b", "0", "invalid type: integer 0, expected a boolean"},
        {"b", "\"true\"", "invalid type: string, expected a boolean"},
        {"b", "null", "invalid type: null, expected a boolean"},
        {"u8", "255", nullptr},
        {"u8", "-0", nullptr},
        {"u8", "256", "integer 256 is out of range for an unsigned 8-bit integer"},
        {"u8", "-1", "integer -1 is out of range for an unsigned 8-bit integer"},
        {"u8", "1.0", "invalid type: number 1.0, expected an unsigned 8-bit integer"},
        {"u8", "1e2", "invalid type: number 1e2, expected an unsigned 8-bit integer"},
        {"u8", "\"1\"", "invalid type: string, expected an unsigned 8-bit integer"},
        {"u32", "4294967295", nullptr},
        {"u32", "4294967296", "integer 4294967296 is out of range for an unsigned 32-bit integer"},
        {"u64", "18446744073709551615", nullptr},
        {"u64", "18446744073709551616", "integer 18446744073709551616 is out of range for an unsigned 64-bit integer"},
        {"u64", "-1", "integer -1 is out of range for an unsigned 64-bit integer"},
        {"u64", "1.5", "invalid type: number 1.5, expected an unsigned 64-bit integer"},
        {"i32", "-2147483648", nullptr},
        {"i32", "2147483647", nullptr},
        {"i32", "-2147483649", "integer -2147483649 is out of range for a signed 32-bit integer"},
        {"i32", "2147483648", "integer 2147483648 is out of range for a signed 32-bit integer"},
        {"i32", "-99999999999999999999", "integer -99999999999999999999 is out of range for a signed 32-bit integer"},
        {"s", "\"\"", nullptr},
        {"s", "5", "invalid type: integer 5, expected a string"},
        {"s", "[]", "invalid type: array, expected a string"},
        {"s", "{}", "invalid type: object, expected a string"},
        {"s", "null", "invalid type: null, expected a string"},
        {"code", "2", nullptr},
        {"code", "5", nullptr},
        {"code", "1", "invalid value: 1, expected one of: 2, 3, 4, 5"},
        {"code", "6", "invalid value: 6, expected one of: 2, 3, 4, 5"},
        {"code", "256", "integer 256 is out of range for an unsigned 8-bit integer"},
        {"code", "\"3\"", "invalid type: string, expected an unsigned 8-bit integer"},
        {"inner", "[false,\"m\"]", nullptr},
        {"inner", "null", "invalid type: null, expected Inner as an object or array"},
        {"inner", "\"{}\"", "invalid type: string, expected Inner as an object or array"},
        {"inner", R"({"flag":1,"name":"n"})", "invalid type: integer 1, expected a boolean"},
        {"inner", R"({"flag":true})", "missing key \"name\""},
        {"optS", "null", nullptr},
        {"optS", "\"x\"", nullptr},
        {"optS", "1", "invalid type: integer 1, expected a string"},
        {"optI", "-5", nullptr},
        {"optI", "null", nullptr},
        {"optI", "true", "invalid type: boolean true, expected a signed 32-bit integer"},
    };
    for (const auto& c : cases) {
        // The members other than the changed one stay valid, so the expected error can only come
        // from the case's own value. The text also goes to expect_outcome to label a failure.
        const auto text = sample_text({{c.key, c.value}});
        expect_outcome(read_sample(text), text, c.error);
    }
}

TEST(StrictReader, ReadsEveryFieldIntoItsPlace) {
    auto read = read_sample(
        sample_text({{"optS", "\"o\""}, {"optI", "-7"}, {"s", R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"}}));
    ASSERT_TRUE(read) << read.error().message;
    Sample expected = kBaseSample;
    expected.opt_s = "o";
    expected.opt_i = -7;
    expected.s = "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(*read, expected);

    // An explicit null gives the same record as leaving the optional key out, which is why the
    // result equals kBaseSample unchanged.
    auto nulls = read_sample(sample_text({{"optS", "null"}, {"optI", "null"}}));
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ(*nulls, kBaseSample);
}

TEST(StrictReader, KeysDuplicatesAndUnknownKeys) {
    // With u32 and s both dropped only u32 is named, as it comes first in the table. A repeated
    // optS is refused even though both values are null, so seeing a key has to be tracked apart
    // from the value it left behind. A skipped value is exempt from the record's rules but not
    // from JSON syntax: "[1,]" and the escape \x still fail.
    const std::pair<std::string, const char*> cases[] = {
        // Required keys are checked in table order when the object ends.
        {sample_text({{"u32", ""}, {"s", ""}}), "missing key \"u32\""},
        {sample_text({{"inner", ""}}), "missing key \"inner\""},
        // Keys compare byte for byte: "U8" is not a key of the record and is skipped.
        {sample_text({{"u8", ""}, {"U8", "8"}}), "missing key \"u8\""},
        {sample_text({{"u8", ""}, {" u8", "8"}}), "missing key \"u8\""},
        {sample_text({{"b", "true,\"b\":true"}}), "duplicate key \"b\""},
        {sample_text({{"optS", "null,\"optS\":null"}}), "duplicate key \"optS\""},
        // Unknown keys are skipped with any well-formed value, and may repeat.
        {sample_text({{"extra", R"({"a":[1,{"b":null}],"a":2})"}, {"other", "1.5e3"}}), nullptr},
        {sample_text({{"extra", "1,\"extra\":2"}}), nullptr},
        {sample_text({{"extra", "[1,]"}}), "parse error..."},
        {sample_text({{"extra", "\"\\x\""}}), "parse error..."},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(read_sample(text), text, error);
}

TEST(StrictReader, ArrayFormTakesExactlyOneValuePerKey) {
    const std::string inner = R"({"flag":true,"name":"n"})";
    // Eight values for the required fields; each case adds its own ending for the two optionals.
    // In this form they cannot be left out, so an absent one is written as null.
    const std::string values = "true,8,32,64,-32,\"text\",3," + inner;
    // Nine values are reported by their count, but eleven only as "more than 10". With a trailing
    // comma after the tenth value the syntax error is reported, not a wrong count. The nested
    // record stays in object form here, so the two forms can be mixed.
    const std::pair<std::string, const char*> cases[] = {
        {"[" + values + ",null,null]", nullptr},
        {"[" + values + ",\"o\",-7]", nullptr},
        {"[" + values + ",null]", "wrong number of array values: 9, expected 10"},
        {"[" + values + ",null,null,null]", "wrong number of array values: more than 10, expected 10"},
        {"[]", "wrong number of array values: 0, expected 10"},
        {"[" + values + ",null,null,]", "parse error..."},
        // Values are positional: a mismatch is a type error of that position.
        {"[8,true,32,64,-32,\"text\",3," + inner + ",null,null]", "invalid type: integer 8, expected a boolean"},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(read_sample(text), text, error);
    // The table above checks only that this text reads; here the last positions are shown to reach
    // opt_s, opt_i and the nested record.
    auto read = read_sample("[" + values + ",\"o\",-7]");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->opt_s, "o");
    EXPECT_EQ(read->opt_i, -7);
    EXPECT_EQ(read->inner, (Inner{true, "n"}));
}

TEST(StrictReader, ExactlyOneValueSurroundedOnlyByWhitespace) {
    const std::string object = sample_text({});
    // A form feed is not JSON whitespace, so it counts as trailing text just like a second object.
    // The explicit length 11 keeps the zero byte inside the string, where construction from a
    // plain literal would stop at it.
    const std::pair<std::string, const char*> cases[] = {
        {" \t\r\n" + object + " \t\r\n", nullptr},
        {object + ",", "trailing characters at byte..."},
        {object + object, "trailing characters at byte..."},
        {object + "x", "trailing characters at byte..."},
        {object + "\f", "trailing characters at byte..."},
        {"\xEF\xBB\xBF" + object, "byte order mark before the value"},
        {"", "parse error..."},
        {"   ", "parse error..."},
        {object.substr(0, object.size() - 1), "parse error..."},
        {"\"text\"", "invalid type: string, expected Sample as an object or array"},
        {"null", "invalid type: null, expected Sample as an object or array"},
        {"5", "invalid type: integer 5, expected Sample as an object or array"},
        {std::string("{\"s\":\"a\0b\"}", 11), "parse error..."},  // raw control character
        {R"({"s":"\ud800"})", "parse error..."},                  // unpaired surrogate escape
        {"{\"s\":\"\xFF\"}", "parse error..."},                   // not UTF-8
    };
    for (const auto& [text, error] : cases)
        expect_outcome(read_sample(text), text, error);
}

TEST(StrictReader, NestingLimitCountsRecordLevelsOnly) {
    const std::string text = sample_text({});
    // The record is the first level and its nested record the second.
    EXPECT_TRUE(read_record(text, schema_of<Sample>(), std::make_unique<Sample>().get(), {.max_depth = 2}));
    // The outer record uses up the single level, so the nested inner record is the one refused.
    // The temporary unique_ptr lives until the end of the full expression, long enough for the
    // call to fill the record.
    auto shallow = read_record(text, schema_of<Sample>(), std::make_unique<Sample>().get(), {.max_depth = 1});
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error().message, "nesting deeper than 1 levels");

    // Values skipped under unknown keys are exempt, however deep, and are not walked recursively.
    constexpr std::size_t kDeep = 200000;
    // Brackets are only opened and closed, giving a well-formed value 200000 arrays deep; a reader
    // that recursed per level would risk running out of stack.
    const std::string deep = std::string(kDeep, '[') + std::string(kDeep, ']');
    auto skipped = read_sample(sample_text({{"deep", deep}}));
    EXPECT_TRUE(skipped) << skipped.error().message;
    // The same depth built from objects, since keys and arrays take different paths through a JSON
    // parser. The innermost value is 1.
    const std::string deep_objects = [] {
        std::string s;
        for (std::size_t i = 0; i < kDeep; ++i)
            s += "{\"a\":";
        return s + "1" + std::string(kDeep, '}');
    }();
    EXPECT_TRUE(read_sample(sample_text({{"deep", deep_objects}})));
}

TEST(StrictReader, RulesOfAFamily) {
    const std::string object = sample_text({});
    // Skipped values counted: the record is the first level.
    const Rules counted{.max_depth = 3, .limit_skipped = true};
    // The record is level 1 and the two arrays are levels 2 and 3, just within the limit. The
    // third array in the next text would be level 4.
    EXPECT_TRUE(read<Sample>(sample_text({{"deep", "[[]]"}}), counted));
    auto deep = read<Sample>(sample_text({{"deep", "[[[]]]"}}), counted);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "nesting deeper than 3 levels");
    // Without the array form an array is a type error, at the root and for nested records alike.
    const Rules objects_only{.array_form = false};
    // The object form still reads under these rules, so the two failures below come from the
    // arrays alone.
    EXPECT_TRUE(read<Sample>(object, objects_only));
    expect_outcome(read<Sample>("[]", objects_only), "[]",
                   "invalid type: array, expected Sample as an object or array");
    expect_outcome(read<Sample>(sample_text({{"inner", "[true,\"n\"]"}}), objects_only), "inner",
                   "invalid type: array, expected Inner as an object or array");
    // A byte order mark the family allows is skipped by the parser.
    EXPECT_TRUE(read<Sample>("\xEF\xBB\xBF" + object, {.refuse_byte_order_mark = false}));
}

TEST(StrictReader, FailedReadLeavesNothing) {
    // The error comes after most fields were read; the caller still gets only the error.
    auto read = read_sample(sample_text({{"inner", R"({"flag":true,"name":7})"}}));
    // inner is the last member of kBase, so the seven members before it and the nested flag have
    // valid values ahead of the failing name.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "invalid type: integer 7, expected a string");
}

TEST(StringMap, DuplicatesReplaceAndOnlyStringsCount) {
    // Unlike a record, a string map accepts a repeated key: "a" is first "1" and ends as "3".
    // Whitespace around the object is allowed here too.
    auto read = read_string_map(R"( {"a":"1","b":"2","a":"3"} )");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, (std::unordered_map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));

    // One value that is not a string fails the whole read, even after a good entry such as
    // "a":"1". The map has no array form, so an array at the root is a type error.
    const std::pair<std::string_view, const char*> failures[] = {
        {R"({"a":"1","n":5})", "invalid type: integer 5, expected a string"},
        {R"({"a":null})", "invalid type: null, expected a string"},
        {R"({"a":true})", "invalid type: boolean true, expected a string"},
        {R"({"a":{}})", "invalid type: object, expected a string"},
        {R"({"a":["x"]})", "invalid type: array, expected a string"},
        {R"(["a","b"])", "invalid type: array, expected an object of strings"},
        {R"("a")", "invalid type: string, expected an object of strings"},
        {R"({"a":"1"} {})", "trailing characters at byte..."},
        {"", "parse error..."},
    };
    for (auto [text, error] : failures)
        expect_outcome(read_string_map(text), text, error);
}

}  // namespace
}  // namespace commons::json
