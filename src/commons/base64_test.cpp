/*
 * Pins down the base64 encoder and decoder under four rules: the two predefined ones and two built
 * here. The first tests take the standard and the URL-safe form through pairs that must convert
 * both ways, then through texts that must be refused. The last test is a table that decodes the
 * same text under all four rules side by side, so that a change loosening one rule by accident
 * shows up in its column.
 */
#include "commons/base64.h"

#include <gtest/gtest.h>

namespace commons {
namespace {
using namespace std::string_view_literals;

constexpr Base64Rule kUrlPadOptional{.alphabet = Base64Alphabet::UrlSafe, .padding = Base64Padding::Optional};
// The most lenient rule of the four: white space, missing or partial padding and left-over bits
// all pass, but the standard alphabet still holds.
constexpr Base64Rule kLines{.padding = Base64Padding::Optional, .skips_white_space = true, .checks_last_bits = false};

TEST(Base64, TheRfcVectorsBothWays) {
    // The vector with a zero byte gives its length, as a view made from a plain literal would end
    // at the NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes, kBase64Standard), text);
        EXPECT_EQ(base64_decode(text, kBase64Standard), std::string(bytes)) << text;
    }
}

TEST(Base64, DecodingIsStrict) {
    // Each text breaks one strict point or more: "Zg=" is a pad short, "Zg==Zm9v" goes on after
    // padding, and "Zm9=" leaves the bits 01 over.
    for (std::string_view bad : {"Zg=", "Zg", "Zm9v\n", " Zm9v", "Zm 9v", "Z===", "Zg==Zm9v", "Zh==", "Zm9=",
                                 "Zm-v", "Zm_v", "=Zm9"})
        EXPECT_EQ(base64_decode(bad, kBase64Standard), std::nullopt) << bad;
}

TEST(Base64, UrlSafeFormBothWaysAndItsPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "-_8"},
        {std::string_view("\xff\xfe\x00", 3), "__4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes, kBase64Url), text);
        EXPECT_EQ(base64_encode(bytes, kUrlPadOptional), text) << "an optional padding is not written";
        EXPECT_EQ(base64_decode(text, kBase64Url), std::string(bytes)) << text;
        EXPECT_EQ(base64_decode(text, kUrlPadOptional), std::string(bytes)) << text;
    }
    // Optional padding may also be partial: "YQ=" has one of its two possible pads and still
    // decodes.
    for (const std::string_view padded : {"YQ==", "YQ=", "-_8="}) {
        EXPECT_EQ(base64_decode(padded, kBase64Url), std::nullopt) << padded;
        EXPECT_TRUE(base64_decode(padded, kUrlPadOptional)) << padded;
    }
    // Optional padding does not loosen the rest: "YWJj=" pads a group that is already full, "YR"
    // leaves the bits 0001 over, and "CgAAA" ends in a lone character.
    for (std::string_view bad : {"YQ===", "YWJj=", "Y", "YR", "Ch", "+/8", "Y Q", "=YQ", "Y=Q", "CgAAA"}) {
        EXPECT_EQ(base64_decode(bad, kBase64Url), std::nullopt) << bad;
        EXPECT_EQ(base64_decode(bad, kUrlPadOptional), std::nullopt) << bad;
    }
}

// Each rule over the texts where rules part: white space, a missing or partial pad, left-over bits, the
// other alphabet.
TEST(Base64, EachRuleTakesWhatItsFormatAllows) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> standard, url, url_pad_optional, lines;
    };
    // An empty optional expects a refusal, unlike the ""sv in the last case, which expects success
    // with no bytes.
    const std::optional<std::string_view> no;
    const Case cases[] = {
        {"AAEC/w==", "\x00\x01\x02\xff"sv, no, no, "\x00\x01\x02\xff"sv},
        {"AAEC_w", no, "\x00\x01\x02\xff"sv, "\x00\x01\x02\xff"sv, no},
        {"AAEC/w", no, no, no, "\x00\x01\x02\xff"sv},
        {"AAEC_w=", no, no, "\x00\x01\x02\xff"sv, no},
        {"\n\tAAEC\n\t/w==\n", no, no, no, "\x00\x01\x02\xff"sv},
        {"AA EC/w= =", no, no, no, "\x00\x01\x02\xff"sv},
        {"Zh==", no, no, no, "f"sv},
        {"Zh", no, no, no, "f"sv},
        {"Zg=", no, no, "f"sv, "f"sv},
        {"Zg===", no, no, no, no},
        {"AAAA=", no, no, no, no},
        {"A=AA", no, no, no, no},
        {"Z", no, no, no, no},
        {"Zm\v9v", no, no, no, no},
        {"", ""sv, ""sv, ""sv, ""sv},
    };
    for (const auto& c : cases) {
        // Gives the expectation the decoder's own result type and keeps a refusal apart from an
        // empty string.
        const auto as_string = [](std::optional<std::string_view> v) {
            return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        };
        EXPECT_EQ(base64_decode(c.text, kBase64Standard), as_string(c.standard)) << c.text;
        EXPECT_EQ(base64_decode(c.text, kBase64Url), as_string(c.url)) << c.text;
        EXPECT_EQ(base64_decode(c.text, kUrlPadOptional), as_string(c.url_pad_optional)) << c.text;
        EXPECT_EQ(base64_decode(c.text, kLines), as_string(c.lines)) << c.text;
    }
}

}  // namespace
}  // namespace commons
