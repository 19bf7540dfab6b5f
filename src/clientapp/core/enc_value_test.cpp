#include "clientapp/core/enc_value.h"

#include <gtest/gtest.h>

namespace zepmorvik::model {
namespace {

constexpr std::string_view kKey = "b52d07e9-3f1a-4c88-9e06-2a7d4b1c95f0";

// A protected value whose decoder finds `base` as the base character and `text` as the base64 text.
std::string with_base(const EncCipher& cipher, std::string text, char base) {
    std::uint64_t sum = static_cast<std::uint8_t>(base);
    for (char c : text)
        sum += static_cast<std::uint8_t>(c);
    text.insert(static_cast<std::size_t>((sum ^ cipher.key_sum()) % (text.size() + 1)), 1, base);
    return "ENC:" + text;
}

TEST(EncValue, ChecksumsGiveTheirStandardCheckValues) {
    EXPECT_EQ(crc8_cdma2000("123456789"), 0xDA);
    EXPECT_EQ(crc64_we("123456789"), 0x62EC59E3F1A4F00Aull);
}

TEST(EncValue, KeyHashAndSum) {
    const EncCipher cipher(kKey);
    const std::array<std::uint8_t, 8> hash{0x6B, 0xFC, 0x10, 0x15, 0x42, 0x09, 0x79, 0x42};
    EXPECT_EQ(cipher.key_hash(), hash);
    EXPECT_EQ(cipher.key_sum(), 0x4940000000000000ull);  // 658 with its 64 bits reversed
}

TEST(EncValue, KnownValuesEncodeAndDecode) {
    struct Case {
        std::string_view plain;
        std::string_view protected_value;
    };
    // Computed with an independent implementation of the cipher.
    const Case cases[] = {
        {"a", "ENC:BCg"},
        {"ab", "ENC:G48H"},
        {"abc", "ENC:GWCNJ"},
        {"plumwick", "ENC:lGEtMR8efG4Q"},
        {"123456789", "ENC:1GQBUOTttJUhA"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e!",
         "ENC:AVzPMfImRnrY"},
    };
    const EncCipher cipher(kKey);
    for (const auto& c : cases) {
        EXPECT_EQ(cipher.encode(c.plain), c.protected_value) << c.plain;
        EXPECT_EQ(cipher.decode(c.protected_value), c.plain) << c.plain;
    }
}

TEST(EncValue, RoundTripsEveryLengthAndByte) {
    const EncCipher cipher(kKey);
    std::string plain;
    for (int n = 1; n <= 40; ++n) {
        plain.push_back(static_cast<char>('A' + n % 26));
        const auto value = cipher.encode(plain);
        ASSERT_TRUE(value.starts_with("ENC:"));
        // ceil(4n/3) base64 characters and the inserted base character
        EXPECT_EQ(value.size() - 4, (4 * plain.size() + 2) / 3 + 1) << n;
        EXPECT_EQ(value, cipher.encode(plain)) << "deterministic";
        EXPECT_EQ(cipher.decode(value), plain) << n;
    }
    std::string all_ascii;
    for (int b = 1; b < 0x80; ++b)
        all_ascii.push_back(static_cast<char>(b));
    EXPECT_EQ(cipher.decode(cipher.encode(all_ascii)), all_ascii);
}

TEST(EncValue, DecodingLeavesOtherValuesAndFailsToEmpty) {
    const EncCipher cipher(kKey);
    EXPECT_EQ(cipher.decode("plumwick"), "plumwick");
    EXPECT_EQ(cipher.decode("enc:BCg"), "enc:BCg");  // the prefix is case-sensitive
    EXPECT_EQ(cipher.decode(""), "");
    EXPECT_EQ(cipher.decode("ENC:"), "");
    EXPECT_EQ(cipher.encode(""), "");  // an empty text is never protected

    // Only "0"-"9" and "A"-"V" are base characters.
    EXPECT_EQ(cipher.decode(with_base(cipher, "Cg", 'V')).size(), 1u);
    for (char bad : {'W', 'Z', 'a', 'z', '-', '_'})
        EXPECT_EQ(cipher.decode(with_base(cipher, "Cg", bad)), "") << bad;
}

TEST(EncValue, BodyWithBadBase64DecodesToEmpty) {
    const EncCipher cipher(kKey);
    EXPECT_EQ(cipher.decode(with_base(cipher, "Cg", '0')).size(), 1u);  // the well-formed control case
    EXPECT_EQ(cipher.decode(with_base(cipher, "Cg==", '0')).size(), 1u);
    EXPECT_EQ(cipher.decode(with_base(cipher, "C*", '0')), "");     // outside the alphabet
    EXPECT_EQ(cipher.decode(with_base(cipher, "C+", '0')), "");     // standard, not URL-safe alphabet
    EXPECT_EQ(cipher.decode(with_base(cipher, "CgAAA", '0')), "");  // one character left over
    EXPECT_EQ(cipher.decode(with_base(cipher, "Ch", '0')), "");     // unused bits not zero
}

TEST(EncValue, BuildKeyRoundTrips) {
    const auto value = encode_enc_value("s3cr\xC3\xA9t");
    EXPECT_TRUE(value.starts_with("ENC:"));
    EXPECT_EQ(decode_enc_value(value), "s3cr\xC3\xA9t");
}

}  // namespace
}  // namespace zepmorvik::model
