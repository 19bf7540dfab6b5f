/*
 * Checks location_criteria at two levels: the list of criteria it builds and the bytes of a
 * request that carries them. criteria_of flattens the result to pairs of type number and text, so
 * one comparison covers order, count and content. The type numbers are literals, which ties the
 * tests to the wire values and not to the enumerator names.
 */
#include "domain/model/location_criteria.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

using Network = NetworkLocation::Network;
using Criteria = std::vector<std::pair<int, std::string>>;

Criteria criteria_of(const NetworkLocation& facts) {
    Criteria out;
    for (const auto& c : location_criteria(facts))
        out.emplace_back(c.location_type, c.search_value);
    return out;
}

TEST(LocationCriteria, NetworksGiveTheAddressAndThenTheNetwork) {
    struct Case {
        Network network;
        const char* address;
        const char* subnet;
    };
    // The prefixes cover both ends of the range, cuts inside an octet and a length past 32. With
    // /25 the last octet keeps one bit, so 130 becomes 128.
    const Case cases[] = {
        {Network{{192, 168, 1, 77}, 24}, "192.168.1.77", "192.168.1.0"},
        {Network{{192, 168, 1, 77}, 0}, "192.168.1.77", "0.0.0.0"},
        {Network{{192, 168, 1, 77}, 32}, "192.168.1.77", "192.168.1.77"},
        {Network{{10, 200, 255, 255}, 12}, "10.200.255.255", "10.192.0.0"},
        {Network{{172, 16, 5, 130}, 25}, "172.16.5.130", "172.16.5.128"},
        {Network{{255, 255, 255, 255}, 1}, "255.255.255.255", "128.0.0.0"},
        {Network{{172, 16, 5, 130}, 33}, "172.16.5.130", "172.16.5.130"},
    };
    for (const auto& c : cases) {
        // The prefix length is converted to int because a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(criteria_of({.networks = {c.network}}), (Criteria{{3, c.address}, {2, c.subnet}}))
            << c.address << "/" << int{c.network.prefix_len};
    }
}

TEST(LocationCriteria, EveryFactInItsOrder) {
    EXPECT_TRUE(criteria_of({}).empty());

    const NetworkLocation facts{
        .gateway = {{10, 0, 0, 1}},
        .networks = {Network{{10, 0, 0, 5}, 24}, Network{{192, 168, 7, 9}, 16}},
        .wifi_ssid = "Café Wi-Fi",
    };
    EXPECT_EQ(criteria_of(facts), (Criteria{{1, "10.0.0.1"},
                                            {3, "10.0.0.5"},
                                            {2, "10.0.0.0"},
                                            {3, "192.168.7.9"},
                                            {2, "192.168.0.0"},
                                            {4, "Café Wi-Fi"}}));
    EXPECT_EQ(criteria_of({.wifi_ssid = "guest"}), (Criteria{{4, "guest"}}));
}

TEST(LocationCriteria, TheRequestTheServerGets) {
    pb::RFindLocationsRequest request;
    request.account_id = 7;
    // The address text has 12 characters, so its element is 2 + 2 + 12 = 16 bytes (0x10); the
    // subnet text has 11, which gives 15 (0x0f).
    request.identifiers = location_criteria({.networks = {Network{{192, 168, 1, 77}, 24}}});
    // Each criterion is one length-delimited element of tag 2, its type and then its text.
    EXPECT_EQ(test::hex(wire::encode_to_vector(request)),
              test::hex(test::unhex("08 07"
                                    "12 10 08 03 12 0c 3139322e3136382e312e3737"
                                    "12 0f 08 02 12 0b 3139322e3136382e312e30")));
}

}  // namespace
}  // namespace domain
