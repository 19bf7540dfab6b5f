/*
 * Tests the top-level scan by turning each visitor call into a line of text and comparing the
 * list, or by checking only the returned flag. The helper seen runs the scan, returns the lines
 * and passes the flag out through its reference parameter.
 */
#include "commons/json/top_level.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace commons::json {
namespace {

// What the visitor saw, a line a key: "key=kind" with the scalar's value.
std::vector<std::string> seen(std::string_view text, bool& object, std::size_t max_depth = 1000) {
    std::vector<std::string> out;
    object = scan_top_level(
        text,
        [&](std::string_view key, const Value& v) {
            std::string line = std::string(key) + "=";
            switch (v.kind) {
                case Value::Kind::Null: line += "null"; break;
                case Value::Kind::Boolean: line += v.boolean ? "true" : "false"; break;
                case Value::Kind::Integer: line += std::to_string(v.integer); break;
                case Value::Kind::NegativeInteger: line += std::to_string(v.negative_integer); break;
                // The text pointer is followed only for Number and String, the kinds for which the
                // scanner sets it.
                case Value::Kind::Number: line += "number " + *v.text; break;
                case Value::Kind::String: line += "'" + *v.text + "'"; break;
                case Value::Kind::Object: line += "object"; break;
                case Value::Kind::Array: line += "array"; break;
                default: line += "?"; break;
            }
            out.push_back(std::move(line));
        },
        max_depth);
    return out;
}

TEST(TopLevel, EachKeyOfTheOuterObjectInTextOrderAndNothingNested) {
    bool object = false;
    // The "a" and "h" inside g and the "a" inside the array leave no line, while the outer "a"
    // appears twice, first as 1 and last as 7.
    EXPECT_EQ(
        seen(R"({"a":1,"b":-2,"c":1.5e3,"d":"x","e":null,"f":true,"g":{"a":9,"h":[1]},"h":[{"a":3}],"a":7})", object),
        (std::vector<std::string>{"a=1", "b=-2", "c=number 1.5e3", "d='x'", "e=null", "f=true", "g=object", "h=array",
                                  "a=7"}));
    EXPECT_TRUE(object);
}

TEST(TopLevel, TextThatIsNoOneObjectIsRefused) {
    for (const std::string_view bad : {"", "[1,2]", "\"a\"", "7", "{\"a\":1", "{\"a\":1} x", "{\"a\":01}", "{a:1}"}) {
        // Starts as true so that the check depends on the scan storing false.
        bool object = true;
        seen(bad, object);
        EXPECT_FALSE(object) << bad;
    }
}

TEST(TopLevel, NestingBeyondTheLimitIsRefusedAndAnUnlimitedScanWalksDeepTextWithoutRecursion) {
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":true}";
    bool object = false;
    EXPECT_EQ(seen(deep, object, std::numeric_limits<std::size_t>::max()),
              (std::vector<std::string>{"a=array", "b=true"}));
    EXPECT_TRUE(object);
    // The object is level 1 and the arrays are levels 2 and 3, one too many; the single array
    // below stops at level 2.
    seen(R"({"a":[[1]]})", object, 2);
    EXPECT_FALSE(object);
    seen(R"({"a":[1]})", object, 2);
    EXPECT_TRUE(object);
}

}  // namespace
}  // namespace commons::json
