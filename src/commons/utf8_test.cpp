#include "commons/utf8.h"

#include <gtest/gtest.h>

namespace commons::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, LossyConversionReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string_view bytes;
        int replacements;  // -1: well-formed, comes back unchanged
        std::string_view kept;
    };
    const Case cases[] = {
        {"", -1, ""},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         -1, ""},
        {"\xF0\x9F\x98\x80", -1, ""},
        {"\xF4\x8F\xBF\xBF", -1, ""},  // U+10FFFF
        {"a\xFF"
         "b",
         1, "ab"},
        {"\xE2\x82", 1, ""},  // truncated sequence: one replacement
        {"\xE2\x82"
         "A",
         1, "A"},
        {"\xF0\x80\x80", 3, ""},      // overlong
        {"\xC0\xAF", 2, ""},          // overlong two-byte form
        {"\xED\xA0\x80", 3, ""},      // surrogate
        {"\xF4\x90\x80\x80", 4, ""},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        const std::string text = to_text_lossy(c.bytes);
        if (c.replacements < 0) {
            EXPECT_TRUE(is_valid(c.bytes)) << ::testing::PrintToString(c.bytes);
            EXPECT_EQ(text, c.bytes);
            continue;
        }
        EXPECT_FALSE(is_valid(c.bytes)) << ::testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid(text));
        std::string rest = text;
        int found = 0;
        for (auto pos = rest.find(kReplacement); pos != std::string::npos; pos = rest.find(kReplacement)) {
            rest.erase(pos, kReplacement.size());
            ++found;
        }
        EXPECT_EQ(found, c.replacements) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(rest, c.kept);
    }
}

}  // namespace
}  // namespace commons::utf8
