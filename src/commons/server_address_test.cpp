/*
 * Checks which texts count as a server address, the exact error for each refused one, and the
 * bracketing of IPv6 hosts in URLs. The cases are tables of literals run through
 * server_address_error() and url_host().
 */
#include "commons/server_address.h"

#include <gtest/gtest.h>

namespace commons {
namespace {

TEST(ServerAddress, HostNamesAndAddressesOnly) {
    for (std::string_view good : {"print.example.com", "print.example.com.", "localhost", "127.88.21.74", "::1",
                                  "[fe80::1]", "2001:db8::7", "print_server-2", "a"})
        EXPECT_EQ(server_address_error(good), std::nullopt) << good;

    // The expected texts are compared whole, so rewording a message means changing it here too.
    // The literal with the two non-ASCII bytes is split because the "c" after \xBC would otherwise
    // be read as another hex digit.
    const struct {
        std::string_view text;
        std::string_view error;
    } bad[] = {
        {"127.88.21.74/x", "not a host name or address: '/' is not allowed"},
        {"evil.example@print.example.com", "not a host name or address: '@' is not allowed"},
        {"print.example.com?x=1", "not a host name or address: '?' is not allowed"},
        {"print.example.com#x", "not a host name or address: '#' is not allowed"},
        {"print\\.example.com", "not a host name or address: '\\' is not allowed"},
        {"print example.com", "not a host name or address: white space is not allowed"},
        {"print.example.com\n", "not a host name or address: white space is not allowed"},
        {"print\x01", "not a host name or address: a control character is not allowed"},
        {"print.example.com:7300", "not a host name or address: the port is a setting of its own"},
        {"[print.example.com]", "not a host name or address"},
        {"-print.example.com", "not a host name or address"},
        {"print..example.com", "not a host name or address"},
        {"dr\xC3\xBC" "cker.example.com", "not a host name or address"},
        {"", "no host name or address"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(server_address_error(c.text), std::optional<std::string>(c.error)) << c.text;

    // A label may have 63 characters; the next line shows that 64 are refused.
    EXPECT_TRUE(server_address_error(std::string(63, 'a') + ".com") == std::nullopt);
    EXPECT_FALSE(server_address_error(std::string(64, 'a') + ".com") == std::nullopt);
}

TEST(ServerAddress, UrlHostBracketsIpv6) {
    EXPECT_EQ(url_host("::1"), "[::1]");
    // Brackets that are already there are kept and not doubled.
    EXPECT_EQ(url_host("[::1]"), "[::1]");
    EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(url_host("print.example.com"), "print.example.com");
}

}  // namespace
}  // namespace commons
