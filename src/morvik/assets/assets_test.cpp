/*
 * Checks the asset table through names() and get(): the exact set of names, the sizes and marker
 * texts of the two Bootstrap files, and the header fields of the logo. Each present asset is
 * asserted before its bytes are read.
 */
#include "morvik/assets/assets.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace morvik::assets {
namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Joins four bytes, most significant first, the order PNG uses. The index is not checked, so at +
// 3 must lie inside the span. Bytes 00 00 02 EE give 2 * 256 + 238 = 750.
std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(Assets, HoldsTheFourFilesByExactName) {
    EXPECT_EQ(names(), (std::vector<std::string_view>{"bootstrap_5.0.2.min.css", "bootstrap_5.0.2.min.js", "login.css",
                                                      "oidc_logo.png"}));
    for (const char* absent : {"LOGIN.CSS", "login.css ", "", "/login.css", "bootstrap.min.css"}) {
        EXPECT_FALSE(get(absent)) << absent;
    }
}

TEST(Assets, BootstrapIsTheDistributionWithItsLicenceAndWithoutTheSourceMapLine) {
    for (auto [name, size] : {std::pair{"bootstrap_5.0.2.min.css", 155800u}, std::pair{"bootstrap_5.0.2.min.js", 60048u}}) {
        auto bytes = get(name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(bytes->size(), size) << name;
        EXPECT_NE(text(*bytes).find("Bootstrap v5.0.2"), std::string_view::npos) << name;
        EXPECT_NE(text(*bytes).find("Licensed under MIT"), std::string_view::npos) << name;
        EXPECT_EQ(text(*bytes).find("sourceMappingURL"), std::string_view::npos) << name;
    }
}

TEST(Assets, TheLogoIsARgbaPngOfTheStatedSize) {
    auto png = get("oidc_logo.png");
    ASSERT_TRUE(png);
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the fixed offsets below
    // stay in range.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(text(png->first(8)), "\x89PNG\r\n\x1a\n");
    // Bytes 8 to 11 hold the chunk length, so the type starts at 12, the width at 16 and the
    // height at 20.
    EXPECT_EQ(text(png->subspan(12, 4)), "IHDR");
    EXPECT_EQ(big_endian(*png, 16), 750u);
    EXPECT_EQ(big_endian(*png, 20), 300u);
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace morvik::assets
