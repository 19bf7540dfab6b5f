#include "commons/json/described.h"

#include <vector>

#include <gtest/gtest.h>
#include <boost/describe/class.hpp>

#include "commons/json/test_support.h"

namespace commons::json {
namespace {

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
    std::string renamed = "kept";
    Part part;
    std::vector<Part> parts;
};
BOOST_DESCRIBE_STRUCT(Record, (), (sync_period, mode, other_mode, signed_value, maybe_text, renamed, part, parts))

// Lists are written, not read: a record to read holds none.
struct Readable {
    std::uint8_t kind = 0;
    Mode mode = Mode::Off;
    std::string renamed = "kept";
    friend bool operator==(const Readable&, const Readable&) = default;
};
BOOST_DESCRIBE_STRUCT(Readable, (), (kind, mode, renamed))

}  // namespace
}  // namespace commons::json

template <>
struct commons::fields::FieldRules<commons::json::Record> : commons::fields::Defaults {
    static constexpr KeyCase key_case = KeyCase::Camel;
    static constexpr std::string_view key(std::string_view field) { return field == "renamed" ? "alias" : ""; }
};

template <>
struct commons::fields::FieldRules<commons::json::Readable> : commons::fields::Defaults {
    static constexpr std::string_view key(std::string_view field) { return field == "renamed" ? "alias" : ""; }
    static constexpr std::optional<Codes> codes(std::string_view field) {
        return field == "kind" ? std::optional<Codes>(Codes{1, 3}) : std::nullopt;
    }
    static constexpr bool may_be_missing(std::string_view field) { return field == "renamed"; }
};

namespace commons::json {
namespace {

using testing::expect_outcome;

TEST(DescribedJson, WritesEveryFieldInOrderUnderItsKey) {
    EXPECT_EQ(to_json(Record{}),
              R"({"syncPeriod":0,"mode":0,"otherMode":null,"signedValue":0,"maybeText":null,"alias":"kept",)"
              R"("part":{"level":0,"label":""},"parts":[]})");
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

}  // namespace
}  // namespace commons::json
