/*
 * Checks the delay next_refresh_in derives from expires_in and from the claims inside a token. The
 * helpers token and jwt build the input, and Collector captures the debug lines to show which
 * source was used. In the claims cases expires_in is 600 and the claims usually span 300 seconds,
 * so a result of 570 means the claims were passed over and 285 means they were used.
 */
#include "zepipc/model/refresh.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "commons/base64.h"
#include "commons/log.h"

namespace zepipc::model {
namespace {

// A three-part token whose middle part is `claims`, already encoded when `raw` is set.
std::string jwt(std::string_view claims, bool raw = false) {
    // raw lets a case supply a middle part that is not valid base64url. The first and last parts
    // only give the token its two dots: the code under test reads neither.
    return commons::base64_encode(R"({"alg":"RS256"})", commons::kBase64Url) + "." +
           (raw ? std::string(claims) : commons::base64_encode(claims, commons::kBase64Url)) + ".c2ln";
}

// The default access token has no dots and so yields no claims, which leaves expires_in to decide
// unless a case passes another token.
Token token(std::int32_t expires_in, std::optional<std::string> id_token, std::string access_token = "opaque") {
    return Token{std::move(access_token), std::move(id_token), std::nullopt, expires_in};
}

// Keeps the debug messages of the zepipc::model target and drops everything else. write takes the
// lock, but lines is public and read without it, so detach the collector before looking at lines.
class Collector final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return true; }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        if (level == commons::log::Level::Debug && target == "zepipc::model") lines.emplace_back(message);
    }
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
};

TEST(NextRefreshIn, NinetyFivePercentOfExpiresInWithoutClaims) {
    auto collector = std::make_shared<Collector>();
    commons::log::set_backend(collector);
    // 600 / 20 = 30, and 600 - 30 = 570.
    EXPECT_EQ(next_refresh_in(token(600, std::nullopt)), 570u);
    commons::log::set_backend(nullptr);
    EXPECT_EQ(collector->lines, (std::vector<std::string>{"Access token expires in: 600", "Next refresh in: 570"}));

    // The division rounds down, so lifetimes under 20 are not shortened: 19 / 20 is 0 and the
    // delay stays 19. For the largest i32, 2147483647 / 20 is 107374182, which leaves 2040109465.
    const struct {
        std::int32_t lifetime;
        std::uint64_t delay;
    } rounding[] = {{19, 19}, {20, 19}, {0, 0}, {3600, 3420}, {2147483647, 2040109465}};
    for (const auto& c : rounding)
        EXPECT_EQ(next_refresh_in(token(c.lifetime, std::nullopt)), c.delay) << c.lifetime;
}

TEST(NextRefreshIn, ClaimsGiveTheLifetime) {
    auto collector = std::make_shared<Collector>();
    commons::log::set_backend(collector);
    // The claims span 300 seconds, and 300 - 300 / 20 = 285. The extra "ID token expires in" line
    // below is logged only when claims replace expires_in.
    EXPECT_EQ(next_refresh_in(token(600, jwt(R"({"iat":1700000000,"exp":1700000300})"))), 285u);
    commons::log::set_backend(nullptr);
    EXPECT_EQ(collector->lines, (std::vector<std::string>{"Access token expires in: 600", "ID token expires in: 300",
                                                          "Next refresh in: 285"}));

    // A delay of 190 comes from nbf: 300 - 100 = 200, less 200 / 20. In the "deep" cases the outer
    // object counts as a level too, so 127 arrays reach the limit of 128 exactly and 128 arrays
    // exceed it, which discards even the good exp and iat read before them.
    const struct {
        std::string claims;
        std::uint64_t delay;
    } cases[] = {
        {R"({"exp":1700000300,"nbf":1700000100})", 190},                     // no iat: exp - nbf
        {R"({"exp":1700000300})", 570},                                      // exp alone: expires_in
        {R"({"exp":1700000300,"iat":1700000000.0,"nbf":1700000100})", 190},  // a fraction counts as absent
        {R"({"exp":-5,"iat":0})", 570},                                      // negative exp counts as absent
        {R"({"exp":1e3,"iat":0})", 570},                                     // so does an exponent
        {R"({"exp":"1700000300","iat":1700000000})", 570},
        {R"({"exp":1700000300,"iat":{"v":1}})", 570},
        {R"({"exp":1700000300,"iat":1700000000}  )", 285},  // white space after the value
        {R"({"exp":1700000300,"iat":1700000000} x)", 570},  // anything else is a failure
        {R"([{"exp":1700000300,"iat":1700000000}])", 570},
        {R"({"nested":{"exp":1700000300,"iat":1700000000}})", 570},
        {R"({"exp":1,"iat":2,"exp":1700000300,"iat":1700000000})", 285},  // the later key wins
        {R"({"exp":1700000300,"iat":1700000000,"deep":)" + std::string(127, '[') + std::string(127, ']') + "}", 285},
        {R"({"exp":1700000300,"iat":1700000000,"deep":)" + std::string(128, '[') + std::string(128, ']') + "}", 570},
        {"{\"exp\":1700000300,\"iat\":1700000000,\"s\":\"\xff\"}", 570},  // not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_refresh_in(token(600, jwt(c.claims))), c.delay) << c.claims;
}

// The ID token is chosen by its presence alone; if its claims turn out unusable, the fallback is
// expires_in, not the access token's claims.
TEST(NextRefreshIn, WhichTokenAndWhichEncoding) {
    const std::string claims = R"({"iat":1700000000,"exp":1700000300})";
    // Without an ID token the access token's claims count.
    EXPECT_EQ(next_refresh_in(token(600, std::nullopt, jwt(claims))), 285u);
    // A present but empty ID token has no claims, whatever the access token carries.
    EXPECT_EQ(next_refresh_in(token(600, std::string(), jwt(claims))), 570u);
    EXPECT_EQ(next_refresh_in(token(600, std::string("no-dots-at-all"))), 570u);

    // The claims must be unpadded base64url: a trailing "=" and the "+" and "/" of the standard
    // alphabet fail the decoding, and expires_in takes over.
    const std::string encoded = commons::base64_encode(claims, commons::kBase64Url);
    const struct {
        std::string segment;
        std::uint64_t delay;
    } segments[] = {
        {encoded, 285},
        {encoded + "=", 570},
        {encoded.substr(0, encoded.size() - 1) + "+", 570},
        {encoded.substr(0, encoded.size() - 1) + "/", 570},
        {"", 570},
    };
    for (const auto& c : segments)
        EXPECT_EQ(next_refresh_in(token(600, jwt(c.segment, true))), c.delay) << c.segment;

    // Leftover bits of the last character must be zero: "e30" is "{}" but "e31" is not canonical.
    EXPECT_EQ(commons::base64_encode("{}", commons::kBase64Url), "e30");
    EXPECT_EQ(next_refresh_in(token(600, jwt("e31", true))), 570u);
}

TEST(NextRefreshIn, LifetimesThatEndBeforeTheyStartRefreshAtOnce) {
    // The negative value is replaced by 0 before the conversion to unsigned, where -5 would become
    // a huge delay.
    EXPECT_EQ(next_refresh_in(token(-5, std::nullopt)), 0u);
    // Here the claims do count: they give a lifetime of 0, which overrides the 600 of expires_in.
    EXPECT_EQ(next_refresh_in(token(600, jwt(R"({"iat":1700000300,"exp":1700000000})"))), 0u);
}

}  // namespace
}  // namespace zepipc::model
