#include "zepclient/platform/user.h"

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace zepclient::platform {
namespace {

TEST(PlatformUser, TheDomainNameUpToItsNulAndNoneForNone) {
    struct Case {
        std::string bytes;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {std::string("example.org\0garbage", 19), "example.org"},
        {std::string(8, '\0'), std::nullopt},
        {std::string("(none)\0", 7), std::nullopt},  // Linux's word for an unset domain
        {"no-nul-at-all", "no-nul-at-all"},
        {std::string("caf\xff\0", 5), "caf\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(domain_from(c.bytes), c.domain) << c.bytes;
}

TEST(PlatformUser, BuiltOncePerConsoleUser) {
    UserCache cache;
    int built = 0;
    auto build = [&](std::optional<std::uint32_t> uid) {
        ++built;
        return PlatformUser{"u" + std::to_string(built), std::nullopt, std::nullopt, uid};
    };
    const auto first = cache.get(501, build);
    EXPECT_EQ(cache.get(501, build), first) << "the record kept, whatever changed since";
    EXPECT_EQ(cache.get(std::nullopt, build).console_uid, std::nullopt);
    EXPECT_EQ(cache.get(502, build).console_uid, 502u);
    EXPECT_EQ(built, 3);
}

TEST(PlatformUser, TheEffectiveUsersName) {
    EXPECT_FALSE(effective_user_name().empty());
    const auto user = current_user_name();
    EXPECT_EQ(user.name, effective_user_name());
    EXPECT_EQ(user.upn, std::nullopt);
    EXPECT_EQ(current_user_name(), user);
}

}  // namespace
}  // namespace zepclient::platform
