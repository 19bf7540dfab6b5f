/*
 * Checks the cutting and decoding of names on hand-made buffers, then compares host_name with what
 * the running system reports. The last test sets a name of the greatest length in a UTS namespace
 * of its own and is skipped where that is not permitted.
 */
#include "platform/host_name.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace platform {
namespace {

TEST(HostName, TakesTheBytesUpToTheFirstZero) {
    struct Case {
        std::string buffer;
        std::string name;
    };
    // The explicit lengths keep the embedded zeros, at which a string built from the bare literal
    // would end: ("a\0b", 3) holds three bytes and gives "a".
    const Case cases[] = {
        {std::string("office-mac\0\0\0\0", 14), "office-mac"}, {std::string("a\0b", 3), "a"},
        {std::string(64, 'h'), std::string(64, 'h')},  // no zero at all: the whole buffer
        {std::string("b\xFFx\0", 4), "b\xEF\xBF\xBDx"},        {std::string("\0", 1), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::host_name_from(std::span<const char>(c.buffer)), c.name);
    EXPECT_EQ(detail::host_name_from(std::nullopt), "localhost");
}

TEST(DomainName, TheBytesUpToTheFirstZeroAndNoneForNone) {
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
        EXPECT_EQ(detail::domain_name_from(c.bytes), c.domain) << c.bytes;
}

TEST(HostName, IsTheSystemsName) {
    char name[256] = {};
    // One byte of the zeroed array is held back, so the name is terminated even if it fills the
    // space offered.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(host_name(), name);
}

TEST(HostName, ALongestNameComesBackWhole) {
    const std::string longest(64, 'n');
    auto seen = testing::in_child([&]() -> std::optional<std::string> {
        // unshare has to come first: sethostname then changes the name in the new namespace and
        // not the machine's. If unshare fails, the name is not touched.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(longest.data(), longest.size()) != 0) return std::nullopt;
        return host_name();
    });
    if (!seen) GTEST_SKIP() << "cannot enter a UTS namespace of its own (needs root)";
    EXPECT_EQ(*seen, longest);
}

}  // namespace
}  // namespace platform
