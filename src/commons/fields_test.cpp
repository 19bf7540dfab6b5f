/*
 * Runs the field helpers on a small described record and enumeration. The record's rules are
 * specialised between two blocks of the same namespaces, after its description and before the
 * first test that reads them.
 */
#include "commons/fields.h"

#include <gtest/gtest.h>
#include <boost/describe/class.hpp>

namespace commons::fields {
namespace {

// One field for each case of presence: a plain one that is required, an optional one, and one that
// the rules below let be missing.
struct Sample {
    std::int32_t plain_number = 0;
    std::optional<std::string> maybe_text;
    std::string renamed_one;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (plain_number, maybe_text, renamed_one))

enum class Level : std::uint8_t { Low = 2, Mid = 3, High = 4 };
BOOST_DESCRIBE_ENUM(Level, Low, Mid, High)

}  // namespace
}  // namespace commons::fields

// A specialisation has to be declared before anything instantiates FieldRules<Sample>, and in a
// namespace enclosing the template, hence the closed and reopened blocks.
template <>
struct commons::fields::FieldRules<commons::fields::Sample> : commons::fields::Defaults {
    static constexpr KeyCase key_case = KeyCase::Camel;
    // An empty result means no renaming, so key_of falls back to the key case for the other two
    // fields.
    static constexpr std::string_view key(std::string_view field) { return field == "renamed_one" ? "other" : ""; }
    static constexpr bool may_be_missing(std::string_view field) { return field == "renamed_one"; }
};

namespace commons::fields {
namespace {

TEST(Fields, KeysFollowTheKeyCaseUnlessRenamed) {
    EXPECT_EQ(in_key_case("send_username", KeyCase::Camel), "sendUsername");
    EXPECT_EQ(in_key_case("document_output_service_for_copies", KeyCase::Camel), "documentOutputServiceForCopies");
    EXPECT_EQ(in_key_case("u8", KeyCase::Camel), "u8");
    EXPECT_EQ(in_key_case("_leading", KeyCase::Camel), "leading");
    EXPECT_EQ(in_key_case("send_username", KeyCase::AsDeclared), "send_username");
    EXPECT_EQ(key_of<Sample>("plain_number"), "plainNumber");
    EXPECT_EQ(key_of<Sample>("renamed_one"), "other");
}

TEST(Fields, TheDescriptionGivesNamesOrderAndPresence) {
    std::vector<std::string_view> names;
    std::vector<bool> required;
    for_each_member<Sample>([&](auto member) {
        names.push_back(member.name);
        using Field = std::remove_cvref_t<decltype(Sample{}.*member.pointer)>;
        // The member's type decides which rule is asked: optional fields go by must_be_given, the
        // others by may_be_missing.
        required.push_back(is_required<Sample, Field>(member.name));
    });
    EXPECT_EQ(names, (std::vector<std::string_view>{"plain_number", "maybe_text", "renamed_one"}));
    EXPECT_EQ(required, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(field_count<Sample>, 3u);
    // type_name keeps what follows the last "::", so the unnamed namespace doesn't show.
    EXPECT_EQ(type_name<Sample>(), "Sample");
}

TEST(Fields, Enumerators) {
    EXPECT_STREQ(enumerator_name(Level::Mid), "Mid");
    // 9 is a valid value of the underlying type but names no enumerator.
    EXPECT_EQ(enumerator_name(static_cast<Level>(9)), nullptr);
    constexpr Codes codes = contiguous_codes<Level>();
    // Level starts at 2, so this fails if the minimum merely keeps its initial 0 instead of taking
    // the first enumerator.
    EXPECT_EQ(codes.min, 2);
    EXPECT_EQ(codes.max, 4);
    EXPECT_EQ(enumerator_count<Level>, 3u);
}

}  // namespace
}  // namespace commons::fields
