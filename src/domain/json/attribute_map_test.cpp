/*
 * Checks the attribute map in both directions: which texts read and to what, and the exact text
 * that is written. The last part of the writing test reads its own output back, so escaping and
 * unescaping must agree.
 */
#include "domain/json/attribute_map.h"

#include <gtest/gtest.h>

namespace domain::json {
namespace {

TEST(AttributeMap, Reading) {
    // An expected nullopt means the text must fail to read, which differs from "{}", a valid map
    // without members. One value that is not a string fails the map even when an earlier member
    // was good, as with "b":null.
    const std::pair<std::string_view, std::optional<AttributeMap>> cases[] = {
        {R"({"TRQDUPLEX":"LONG","owner":"anna"})", AttributeMap{{"TRQDUPLEX", "LONG"}, {"owner", "anna"}}},
        {R"( {"a":"1","a":"2"} )", AttributeMap{{"a", "2"}}},
        {"{}", AttributeMap{}},
        {R"({"":"","x":"\u00e9\n"})", AttributeMap{{"", ""}, {"x", "\xC3\xA9\n"}}},
        {R"({"copies":5})", std::nullopt},
        {R"({"a":"1","b":null})", std::nullopt},
        {R"({"a":{"b":"c"}})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"({"a":"1"},)", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto read = read_attribute_map(text);
        ASSERT_EQ(read.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(*read, *expected) << text;
        }
        // Callers treat an unreadable text as a map without attributes.
        EXPECT_EQ(read_attribute_map(text).value_or(AttributeMap{}), expected.value_or(AttributeMap{})) << text;
    }
}

TEST(AttributeMap, WritesCompactSortedAndReadsBack) {
    const AttributeMap attributes{{"b", "2"}, {"TRQDUPLEX", "LONG"}, {"a", "say \"hi\"\\\t\x01"}};
    const std::string text = write_attribute_map(attributes);
    EXPECT_EQ(text, R"({"TRQDUPLEX":"LONG","a":"say \"hi\"\\\t\u0001","b":"2"})");
    EXPECT_EQ(read_attribute_map(text).value_or(AttributeMap{}), attributes);
    EXPECT_EQ(write_attribute_map({}), "{}");
}

}  // namespace
}  // namespace domain::json
