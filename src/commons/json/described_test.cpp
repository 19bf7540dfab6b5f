/*
 * Exercises the JSON reading and writing that is generated from Boost.Describe descriptions. The
 * sample records are described first, then given their FieldRules, and only then used, because the
 * templates consult both when they are instantiated. Record is only written, while Readable and
 * Nested are only read. The tables of cases pair a text with the exact error expected, or with
 * nullptr where the read must succeed.
 */
#include "commons/json/described.h"

#include <vector>

#include <gtest/gtest.h>
#include <boost/describe/class.hpp>

#include "commons/json/test_support.h"

namespace commons::json {
namespace {

// The codes must run without a gap, which the reader asserts at compile time: 2 - 0 + 1 = 3 equals
// the number of enumerators.
enum class Mode : std::uint8_t { Off = 0, On = 1, Auto = 2 };
BOOST_DESCRIBE_ENUM(Mode, Off, On, Auto)

struct Part {
    std::int32_t level = 0;
    std::string label;
};
BOOST_DESCRIBE_STRUCT(Part, (), (level, label))

struct Record {
    std::uint32_t sync_period = 0;
    Mode mode = Mode::Off;
    std::optional<Mode> other_mode;
    std::int64_t signed_value = 0;
    std::optional<std::string> maybe_text;
    // A default other than the empty string, so that a field left alone can be told from one that
    // was set to nothing.
    std::string renamed = "kept";
    Part part;
    std::vector<Part> parts;
};
BOOST_DESCRIBE_STRUCT(Record, (), (sync_period, mode, other_mode, signed_value, maybe_text, renamed, part, parts))

struct Readable {
    std::uint8_t kind = 0;
    Mode mode = Mode::Off;
    std::string renamed = "kept";
    // Needed by the EXPECT_EQ calls that compare whole records, also inside vectors and optionals.
    friend bool operator==(const Readable&, const Readable&) = default;
};
BOOST_DESCRIBE_STRUCT(Readable, (), (kind, mode, renamed))

// Lists, an optional record, and a value in one of two forms (a Part object or null) that must be given.
struct Nested {
    std::vector<std::string> names;
    std::vector<Readable> items;
    // Both fields have the same type; the rules below make the difference. This one may be left
    // out, while either must be given, if only as null.
    std::optional<Readable> extra;
    std::optional<Readable> either;
    // A list of lists of scalars, so that element definitions nest: the outer element is itself a
    // list with its own element.
    std::vector<std::vector<std::int8_t>> grid;
};
BOOST_DESCRIBE_STRUCT(Nested, (), (names, items, extra, either, grid))

}  // namespace
}  // namespace commons::json

// The specialisations have to stand outside commons::json, and ahead of the first read or write of
// their record, or the primary template would be used.
template <>
struct commons::fields::FieldRules<commons::json::Record> : commons::fields::Defaults {
    static constexpr KeyCase key_case = KeyCase::Camel;
    // An empty result leaves the key to key_case: sync_period becomes syncPeriod, while renamed
    // goes by alias.
    static constexpr std::string_view key(std::string_view field) { return field == "renamed" ? "alias" : ""; }
};

template <>
struct commons::fields::FieldRules<commons::json::Readable> : commons::fields::Defaults {
    static constexpr std::string_view key(std::string_view field) { return field == "renamed" ? "alias" : ""; }
    static constexpr std::optional<Codes> codes(std::string_view field) {
        // Narrower than the field's type: 0 fits a std::uint8_t but is refused, as the range is 1
        // to 3 inclusive.
        return field == "kind" ? std::optional<Codes>(Codes{1, 3}) : std::nullopt;
    }
    static constexpr bool may_be_missing(std::string_view field) { return field == "renamed"; }
};

template <>
struct commons::fields::FieldRules<commons::json::Nested> : commons::fields::Defaults {
    static constexpr bool may_be_missing(std::string_view field) { return field == "grid"; }
    // Overrides what std::optional alone would mean: a missing key is an error, an explicit null
    // is not.
    static constexpr bool must_be_given(std::string_view field) { return field == "either"; }
    // This text replaces the detailed error when the value of either matches neither form; fields
    // with an empty text keep the detailed one.
    static constexpr std::string_view no_match_text(std::string_view field) {
        return field == "either" ? "neither a Readable nor null" : "";
    }
};

namespace commons::json {
namespace {

using testing::expect_outcome;

TEST(DescribedJson, WritesEveryFieldInOrderUnderItsKey) {
    // Empty optionals are written as null and empty lists as [], so no key is ever dropped from
    // the output.
    EXPECT_EQ(to_json(Record{}),
              R"({"syncPeriod":0,"mode":0,"otherMode":null,"signedValue":0,"maybeText":null,"alias":"kept",)"
              R"("part":{"level":0,"label":""},"parts":[]})");
    // The initialisers follow declaration order. The quote in t"x has to come out escaped, and the
    // enumerators as their numbers.
    const Record full{7, Mode::Auto, Mode::On, -9, "t\"x", "r", {-1, "a"}, {{1, "b"}, {2, "c"}}};
    EXPECT_EQ(to_json(full),
              R"({"syncPeriod":7,"mode":2,"otherMode":1,"signedValue":-9,"maybeText":"t\"x","alias":"r",)"
              R"("part":{"level":-1,"label":"a"},"parts":[{"level":1,"label":"b"},{"level":2,"label":"c"}]})");
}

TEST(DescribedJson, ReadsByKeysCodesAndPresence) {
    auto read = json::read<Readable>(R"({"kind":3,"mode":2,"alias":"x"})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, (Readable{3, Mode::Auto, "x"}));
    // A field that may be missing keeps the default its record starts with.
    EXPECT_EQ(json::read<Readable>(R"({"kind":1,"mode":0})").value().renamed, "kept");
    // The array form follows declaration order.
    EXPECT_EQ(json::read<Readable>(R"([2,1,"y"])").value(), (Readable{2, Mode::On, "y"}));

    // A number is checked against its type first and its codes second: -1 fails as an unsigned
    // 8-bit integer before the codes of Mode are looked at, while 3 fits the type and fails on the
    // codes.
    const std::pair<std::string_view, const char*> cases[] = {
        {R"({"kind":0,"mode":0})", "invalid value: 0, expected one of: 1, 2, 3"},
        {R"({"kind":1,"mode":3})", "invalid value: 3, expected one of: 0, 1, 2"},
        {R"({"kind":1,"mode":-1})", "integer -1 is out of range for an unsigned 8-bit integer"},
        {R"({"kind":1})", "missing key \"mode\""},
        {R"({"kind":1,"mode":0,"renamed":5})", nullptr},  // the member's own name is no key
        {R"({"kind":1,"mode":0,"alias":5})", "invalid type: integer 5, expected a string"},
        {R"(5)", "invalid type: integer 5, expected Readable as an object or array"},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(json::read<Readable>(text), text, error);
}

TEST(DescribedJson, ReadsListsOptionalRecordsAndValuesOfSeveralForms) {
    // The two items use the object form and the array form in one list. The first leaves out alias
    // and so keeps "kept".
    auto full = json::read<Nested>(
        R"({"names":["a","b"],"items":[{"kind":1,"mode":0},[2,1,"y"]],"extra":{"kind":3,"mode":2},)"
        R"("either":null,"grid":[[1,-2],[]]})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full->items, (std::vector<Readable>{{1, Mode::Off, "kept"}, {2, Mode::On, "y"}}));
    EXPECT_EQ(full->extra, (Readable{3, Mode::Auto, "kept"}));
    EXPECT_FALSE(full->either);
    EXPECT_EQ(full->grid, (std::vector<std::vector<std::int8_t>>{{1, -2}, {}}));

    // The opposite choices: extra is null and either holds a record, while grid is missing
    // altogether, which its rule allows.
    auto empty = json::read<Nested>(R"({"names":[],"items":[],"extra":null,"either":{"kind":2,"mode":1}})");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->names.empty() && empty->items.empty() && !empty->extra);
    EXPECT_EQ(empty->either, (Readable{2, Mode::On, "kept"}));

    // extra and either show the effect of no_match_text: an empty array for extra reports its
    // count, 0 instead of 3, whereas [1,0] for either gets the field's own text. 128 is one above
    // the largest signed 8-bit integer.
    const std::pair<std::string_view, const char*> cases[] = {
        {R"({"names":[],"items":[],"either":null})", nullptr},  // an optional record may be missing
        {R"({"names":[],"items":[]})", "missing key \"either\""},
        {R"({"names":"a","items":[],"either":null})", "invalid type: string, expected an array"},
        {R"({"names":[1],"items":[],"either":null})", "invalid type: integer 1, expected a string"},
        {R"({"names":[null],"items":[],"either":null})", "invalid type: null, expected a string"},
        {R"({"names":[],"items":[{"kind":1}],"either":null})", "missing key \"mode\""},
        {R"({"names":[],"items":[5],"either":null})", "invalid type: integer 5, expected Readable as an object or array"},
        {R"({"names":[],"items":null,"either":null})", "invalid type: null, expected an array"},
        {R"({"names":[],"items":[],"extra":[],"either":null})", "wrong number of array values: 0, expected 3"},
        {R"({"names":[],"items":[],"either":null,"grid":[[128]]})",
         "integer 128 is out of range for a signed 8-bit integer"},
        // Whatever fails inside the two-form value reports its own text; a malformed text does not.
        {R"({"names":[],"items":[],"either":{"kind":1}})", "neither a Readable nor null"},
        {R"({"names":[],"items":[],"either":{"kind":1,"mode":0,"kind":1}})", "neither a Readable nor null"},
        {R"({"names":[],"items":[],"either":{"kind":"1","mode":0}})", "neither a Readable nor null"},
        {R"({"names":[],"items":[],"either":7})", "neither a Readable nor null"},
        {R"({"names":[],"items":[],"either":[1,0]})", "neither a Readable nor null"},
        {R"({"names":[],"items":[],"either":{"kind":1,"mode":0)", "parse error..."},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(json::read<Nested>(text), text, error);
}

TEST(DescribedJson, ReadsATextThatIsAList) {
    EXPECT_EQ(json::read_list<Readable>(R"([{"kind":1,"mode":2},[3,0,"z"]])").value(),
              (std::vector<Readable>{{1, Mode::Auto, "kept"}, {3, Mode::Off, "z"}}));
    // Elements need not be records; 65535 is the largest value the element type takes.
    EXPECT_EQ(json::read_list<std::uint16_t>("[0, 65535]").value(), (std::vector<std::uint16_t>{0, 65535}));
    EXPECT_TRUE(json::read_list<Readable>(" [ ] ").value().empty());
    // One bad element fails the whole list, even when an earlier one was read: the 9 stands in the
    // second record. A second list after the first is refused as trailing text.
    const std::pair<std::string_view, const char*> cases[] = {
        {R"({"kind":1,"mode":2})", "invalid type: object, expected an array"},
        {R"(null)", "invalid type: null, expected an array"},
        {R"([{"kind":1,"mode":2},{"kind":9,"mode":2}])", "invalid value: 9, expected one of: 1, 2, 3"},
        {R"([] [])", "trailing characters..."},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(json::read_list<Readable>(text), text, error);
    // Lists count as levels of nesting.
    const Rules two_levels{.max_depth = 2};
    // The list is the first level and the record in it the second, which just meets the limit; the
    // three nested lists below exceed it by one, though the innermost is empty.
    EXPECT_TRUE(json::read_list<Readable>(R"([{"kind":1,"mode":2}])", two_levels));
    expect_outcome(json::read_list<std::vector<std::vector<std::uint8_t>>>("[[[]]]", two_levels), "[[[]]]",
                   "nesting deeper than 2 levels");
}

}  // namespace
}  // namespace commons::json
