/*
 * Checks account lookups by id and by name against the root account and against absent ones.
 */
#include "commons/accounts.h"

#include <gtest/gtest.h>

namespace commons {
namespace {

TEST(Accounts, RootIsFoundByIdAndByNameAlike) {
    const auto by_uid = account_by_uid(0);
    ASSERT_TRUE(by_uid);
    EXPECT_EQ(by_uid->name, "root");
    EXPECT_EQ(by_uid->uid, 0U);
    EXPECT_EQ(account_by_name("root"), by_uid);
}

TEST(Accounts, WhatTheDatabaseLacksIsNone) {
    EXPECT_EQ(account_by_name("no-such-account-vorta"), std::nullopt);
    EXPECT_EQ(account_by_name(""), std::nullopt);
    // Six bytes with a NUL after "root": a lookup that stopped at the NUL would find root here.
    EXPECT_EQ(account_by_name(std::string("root\0x", 6)), std::nullopt);
    EXPECT_EQ(account_by_uid(4'000'000'000U), std::nullopt);
}

}  // namespace
}  // namespace commons
