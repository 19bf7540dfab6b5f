/*
 * Checks the UTF-8 functions with tables of byte strings around the encoding's limits: the last
 * accepted and first refused forms, sequences that break off and bytes that cannot start one. The
 * lossy conversion, the single-sequence decoder, the error offset, the encoder and the cut each
 * have their own test, and the encoder's output is read back through next().
 */
#include "commons/utf8.h"

#include <gtest/gtest.h>

namespace commons::utf8 {
namespace {

// U+FFFD in UTF-8, the bytes to_text_lossy() puts in for an ill-formed part.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, LossyConversionReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string_view bytes;
        int replacements;  // -1: well-formed, comes back unchanged
        // What is left once the replacements are taken out; not read for the well-formed cases.
        std::string_view kept;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: "\xFFb"
    // would be one escape. For the counts, F0 80 80 gives 3: 80 is below the 90 that F0 requires,
    // so F0 falls alone, and then each 80 does too.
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
        // The output must be well-formed whatever the input was.
        EXPECT_TRUE(is_valid(text));
        std::string rest = text;
        int found = 0;
        // Erasing each match while counting leaves the kept bytes for the comparison below.
        for (auto pos = rest.find(kReplacement); pos != std::string::npos; pos = rest.find(kReplacement)) {
            rest.erase(pos, kReplacement.size());
            ++found;
        }
        EXPECT_EQ(found, c.replacements) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(rest, c.kept);
    }
}

TEST(Utf8, NextDecodesOneSequenceOrMeasuresItsIllFormedPart) {
    struct Case {
        std::string_view bytes;
        Status status;
        std::size_t length;
        char32_t code_point;
    };
    const Case cases[] = {
        {"A", Status::Valid, 1, U'A'},
        {"\xC3\xA9x", Status::Valid, 2, U'\u00E9'},
        {"\xE2\x82\xAC", Status::Valid, 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", Status::Valid, 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", Status::Valid, 4, U'\U0010FFFF'},
        {"\x80", Status::Invalid, 1, 0},          // a continuation byte first
        {"\xC1\xBF", Status::Invalid, 1, 0},      // overlong lead
        {"\xE0\x9F\x80", Status::Invalid, 1, 0},  // overlong three-byte form
        {"\xED\xA0\x80", Status::Invalid, 1, 0},  // surrogate
        {"\xE2\x82"
         "A",
         Status::Invalid, 2, 0},
        {"\xE2\x82", Status::Truncated, 2, 0},
        {"\xF0\x9F\x98", Status::Truncated, 3, 0},
    };
    for (const auto& c : cases) {
        const Sequence s = next(c.bytes);
        EXPECT_EQ(s.status, c.status) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(s.length, c.length) << ::testing::PrintToString(c.bytes);
        // The code point has a meaning for valid sequences only, so the zeros in the other rows
        // are not compared.
        if (c.status == Status::Valid) {
            EXPECT_EQ(s.code_point, c.code_point) << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(Utf8, FirstErrorGivesTheOffsetOfTheFirstBadSequence) {
    EXPECT_FALSE(first_error(std::string_view("caf\xC3\xA9")));
    // "ab" and the two bytes of C3 A9 pass, so FF is found at 2 + 2 = 4.
    const auto invalid = first_error(std::string_view("ab\xC3\xA9\xFFz"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->offset, 4u);
    EXPECT_FALSE(invalid->truncated);
    // The offset is where the unfinished sequence starts, 3, not where the bytes end, 5.
    const auto truncated = first_error(std::string_view("abc\xE2\x82"));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->offset, 3u);
    EXPECT_TRUE(truncated->truncated);
}

TEST(Utf8, AppendEncodesEachLengthAndDecodesBack) {
    // Both sides of each change of length (7F/80, 7FF/800, FFFF/10000) and both ends of the code
    // point range.
    for (const char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'\xE9', U'\x7FF', U'\x800', U'\x20AC', U'\xFFFD',
                              U'\xFFFF', U'\x10000', U'\x1F600', U'\x10FFFF'}) {
        // The leading "x" shows that append() keeps what the string already holds; the decoding
        // skips it.
        std::string out = "x";
        append(out, cp);
        const auto s = next(std::string_view(out).substr(1));
        EXPECT_EQ(s.status, Status::Valid) << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(s.length, out.size() - 1) << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(s.code_point, cp);
    }
}

TEST(Utf8, CutNeverSplitsACharacter) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e acute, euro, emoji: 1 + 2 + 3 + 4 bytes
    // Limits 2, 4, 5 and 9 fall inside a character. At 9, text[9] is the emoji's last byte, and
    // the cut goes back to its lead at 6.
    const struct {
        std::size_t limit;
        std::string_view kept;
    } cases[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9"}, {5, "a\xC3\xA9"},
        {6, "a\xC3\xA9\xE2\x82\xAC"}, {9, "a\xC3\xA9\xE2\x82\xAC"}, {10, text}, {64, text},
    };
    for (const auto& c : cases) EXPECT_EQ(cut(text, c.limit), c.kept) << c.limit;
}

}  // namespace
}  // namespace commons::utf8
