/*
 * Checks the escaping table and the cutting rule through the two public functions, with raw byte
 * strings as input.
 */
#include "commons/escape.h"

#include <string>

#include <gtest/gtest.h>

namespace commons {
namespace {

TEST(Escape, ControlCharactersAndBadBytesBecomeVisible) {
    // The NUL row gives its length because a plain literal would end before the NUL. ED A0 80
    // encodes a surrogate, which is not well-formed UTF-8, so its three bytes are escaped one by
    // one.
    const struct {
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"Login", "Login"},
        {"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9F\x96\xA8", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9F\x96\xA8"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string_view("nul\0", 4), "nul\\0"},
        {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
        {"c1 \xC2\x85 nbsp \xC2\xA0", "c1 \\u{85} nbsp \xC2\xA0"},
        {"back\\slash `tick` \"quote\"", "back\\\\slash `tick` \"quote\""},
        {"bad \xFF \xC3 \xED\xA0\x80", "bad \\xff \\xc3 \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_control(c.text), c.escaped) << c.text;
}

TEST(Escape, ExcerptCutsCharactersNotBytes) {
    // Exactly 64 characters reach the end of the text, so no dots follow.
    EXPECT_EQ(excerpt(std::string(64, 'x')), std::string(64, 'x'));
    EXPECT_EQ(excerpt(std::string(10'000'000, 'x')), std::string(64, 'x') + "...");
    // Multi-byte characters are never split; an escape counts as the one character it stands for.
    std::string umlauts;
    for (int i = 0; i < 70; ++i)
        umlauts += "\xC3\xBC";
    EXPECT_EQ(excerpt(umlauts, 3), "\xC3\xBC\xC3\xBC\xC3\xBC...");
    // The four characters counted are a, line feed, b and line feed; c is left over and brings the
    // dots.
    EXPECT_EQ(excerpt("a\nb\nc", 4), "a\\nb\\n...");
    EXPECT_EQ(excerpt("\xFF\xFF\xFF", 2), "\\xff\\xff...");
    EXPECT_EQ(excerpt("", 0), "");
}

}  // namespace
}  // namespace commons
