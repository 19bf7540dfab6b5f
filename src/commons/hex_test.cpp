/*
 * Checks both directions, with zero and high bytes, mixed case and malformed texts.
 */
#include "commons/hex.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace commons::hex {
namespace {

TEST(Hex, EncodesTwoLowerCaseDigitsAByte) {
    EXPECT_EQ(encode(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(encode(std::vector<std::uint8_t>{0x00, 0x0a, 0xf0, 0xff}), "000af0ff");
    std::string out;
    append(out, 0xab, true);
    EXPECT_EQ(out, "AB");
}

TEST(Hex, DecodesExactlyTwoDigitsAByteOfEitherCase) {
    std::array<std::uint8_t, 3> bytes{};
    ASSERT_TRUE(decode("0aF0fF", bytes));
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0x0a, 0xf0, 0xff}));
    // The first two have the wrong length; the other three have six characters and fail on "g",
    // the space and "x".
    for (std::string_view bad : {"0af0f", "0af0fff0", "0af0fg", " 0af0f", "0x0af0"})
        EXPECT_FALSE(decode(bad, bytes)) << bad;
    EXPECT_EQ(value_of('9'), 9);
    EXPECT_EQ(value_of('G'), -1);
}

}  // namespace
}  // namespace commons::hex
