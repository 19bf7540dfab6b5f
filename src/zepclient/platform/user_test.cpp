/*
 * Checks the cache with a builder that counts its calls and writes the count into the name, then
 * the real lookup against the user running the test.
 */
#include "zepclient/platform/user.h"

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace zepclient::platform {
namespace {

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
    // Four lookups, three builds: 501, the unknown user and 502, with the second 501 found in the
    // cache.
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
