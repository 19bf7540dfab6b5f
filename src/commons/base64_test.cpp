#include "commons/base64.h"

#include <gtest/gtest.h>

namespace commons {
namespace {

TEST(Base64, TheRfcVectorsBothWays) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
    }
}

TEST(Base64, DecodingIsStrict) {
    for (std::string_view bad : {"Zg=", "Zg", "Zm9v\n", " Zm9v", "Zm 9v", "Z===", "Zg==Zm9v", "Zh==", "Zm9=",
                                 "Zm-v", "Zm_v", "=Zm9"})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Base64, UrlSafeFormBothWaysAndItsPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "-_8"},
        {std::string_view("\xff\xfe\x00", 3), "__4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64url_encode(bytes), text);
        EXPECT_EQ(base64url_decode(text), std::string(bytes)) << text;
        EXPECT_EQ(base64url_decode(text, Base64Padding::Tolerated), std::string(bytes)) << text;
    }
    for (const std::string_view padded : {"YQ==", "YQ=", "-_8="}) {
        EXPECT_EQ(base64url_decode(padded), std::nullopt) << padded;
        EXPECT_TRUE(base64url_decode(padded, Base64Padding::Tolerated)) << padded;
    }
    for (std::string_view bad : {"YQ===", "YWJj=", "Y", "YR", "Ch", "+/8", "Y Q", "=YQ", "Y=Q", "CgAAA"}) {
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
        EXPECT_EQ(base64url_decode(bad, Base64Padding::Tolerated), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace commons
