/*
 * Tests address parsing, the pairing of addresses with masks, the debug text and the choice of the
 * Wi-Fi name on fixed tables, none of which touch the network. The last test reads the real
 * machine: it compares the awaited queries with the direct reads and then makes a read throw. It
 * assumes no particular network, so it also holds on a machine without a default route or Wi-Fi.
 */
#include "platform/linux/location.h"

#include <linux/nl80211.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/testing/support.h"

namespace platform::linux::location {
namespace {

// value() throws on text that does not parse, so a mistyped address in a table fails the test and
// does not turn into 0.0.0.0.
Ipv4Addr addr(std::string_view text) {
    return Ipv4Addr::parse(text).value();
}

TEST(Ipv4Addr, ReadsDottedDecimalOnly) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // The two numbers that are too large fail for different reasons: 256 has three digits but
    // exceeds 255, while 1000 has too many digits.
    const Case cases[] = {
        {"10.0.0.5", true},    {"0.0.0.0", true},     {"255.255.255.255", true}, {"256.0.0.1", false},
        {"10.0.0", false},     {"10.0.0.5.1", false}, {"010.0.0.5", false},      {" 10.0.0.5", false},
        {"10.0.0.5 ", false},  {"", false},           {"a.b.c.d", false},        {"10..0.5", false},
        {"1000.0.0.1", false}, {"10.0.0.-1", false},  {"fe80::1", false},
    };
    for (const auto& c : cases) {
        auto parsed = Ipv4Addr::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (parsed) {
            // Printing gives back the same text because leading zeros are refused, which leaves
            // one spelling for each address.
            EXPECT_EQ(parsed->to_string(), c.text);
        }
    }
}

TEST(PairNetworkInfo, FollowsTheDynamicStoreRules) {
    using Texts = std::vector<std::string>;
    struct Case {
        const char* what;
        std::optional<std::string_view> global_router, service_router;
        Texts addresses, masks;
        Ipv4NetworkInfo expected;
    };
    const Case cases[] = {
        {"the global router wins over the service's",
         "10.0.0.1",
         "10.0.0.254",
         {"10.0.0.5"},
         {"255.255.255.0"},
         {addr("10.0.0.1"), {{addr("10.0.0.5"), 24}}}},
        {"no global router: the service's", std::nullopt, "10.0.0.254", {}, {}, {addr("10.0.0.254"), {}}},
        {"a global router that is no address counts as none", "router", "10.0.0.254", {}, {}, {addr("10.0.0.254"), {}}},
        {"no router at all",
         std::nullopt,
         std::nullopt,
         {"10.0.0.5"},
         {"255.0.0.0"},
         {std::nullopt, {{addr("10.0.0.5"), 8}}}},
        {"more addresses than masks: the rest is dropped",
         "10.0.0.1",
         std::nullopt,
         {"10.0.0.5", "192.168.1.7"},
         {"255.255.255.0"},
         {addr("10.0.0.1"), {{addr("10.0.0.5"), 24}}}},
        {"a mask that is no address is skipped and the next ones shift",
         std::nullopt,
         std::nullopt,
         {"10.0.0.5", "192.168.1.7"},
         {"mask", "255.255.0.0", "255.0.0.0"},
         {std::nullopt, {{addr("10.0.0.5"), 16}, {addr("192.168.1.7"), 8}}}},
        {"an address that is no address is skipped and keeps no mask",
         std::nullopt,
         std::nullopt,
         {"none", "10.0.0.5"},
         {"255.255.255.0"},
         {std::nullopt, {{addr("10.0.0.5"), 24}}}},
        {"any bit pattern counts its one bits",
         std::nullopt,
         std::nullopt,
         {"10.0.0.5", "10.0.0.6", "10.0.0.7"},
         {"255.0.255.0", "0.0.0.0", "255.255.255.255"},
         {std::nullopt, {{addr("10.0.0.5"), 16}, {addr("10.0.0.6"), 0}, {addr("10.0.0.7"), 32}}}},
        {"no masks: no networks", std::nullopt, std::nullopt, {"10.0.0.5"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pair_network_info(c.global_router, c.service_router, c.addresses, c.masks), c.expected);
    }
}

TEST(Ipv4NetworkInfo, DebugText) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((Ipv4NetworkInfo{addr("10.0.0.1"), {{addr("10.0.0.5"), 24}, {addr("172.16.0.2"), 12}}}).debug_text(),
              "Ipv4NetworkInfo { gateway: Some(10.0.0.1), addresses: [10.0.0.5/24, 172.16.0.2/12] }");
    EXPECT_EQ(Ipv4NetworkInfo{}.debug_text(), "Ipv4NetworkInfo { gateway: None, addresses: [] }");
}

TEST(DefaultSsid, IsTheFirstConnectedStations) {
    struct Case {
        const char* what;
        std::vector<WirelessInterface> interfaces;
        std::optional<std::string> ssid;
    };
    // Each interface is given as index, type and name. In the access point row the hotspot comes
    // first and must be passed over for the station after it. In the last row the single byte E9
    // becomes the three bytes EF BF BD, which are U+FFFD in UTF-8.
    const Case cases[] = {
        {"no wireless interface", {}, std::nullopt},
        {"a station that is not connected", {{3, NL80211_IFTYPE_STATION, std::nullopt}}, std::nullopt},
        {"an access point's own network does not count",
         {{3, NL80211_IFTYPE_AP, "Hotspot"}, {4, NL80211_IFTYPE_STATION, "Office"}},
         "Office"},
        {"the first connected station",
         {{3, NL80211_IFTYPE_STATION, "First"}, {4, NL80211_IFTYPE_STATION, "Second"}},
         "First"},
        {"a P2P client counts", {{5, NL80211_IFTYPE_P2P_CLIENT, "Direct"}}, "Direct"},
        {"a name outside ASCII stays as it is", {{3, NL80211_IFTYPE_STATION, "B\xC3\xBCro 3"}}, "B\xC3\xBCro 3"},
        {"bytes that are not UTF-8 are replaced", {{3, NL80211_IFTYPE_STATION, "Caf\xE9"}}, "Caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_ssid(c.interfaces), c.ssid) << c.what;
}

TEST(LocationQueries, ReadOnTheBlockingPoolAndNeverFail) {
    const auto network_now = read_ipv4_network_info();
    const auto ssid_now = read_wifi_ssid();

    std::vector<Ipv4NetworkInfo> network;
    std::vector<std::string> ssid;
    // Starts with an element so that an empty list at the end proves the failed read delivered
    // one.
    std::vector<std::string> from_failed_work{"untouched"};
    std::thread::id reader_thread;
    // The lambda is a temporary that lives until the end of this statement, and the coroutine
    // reaches the locals through its captures. run_on_io therefore has to return only once the
    // coroutine is done.
    runtime::testing::run_on_io([&]() -> boost::asio::awaitable<void> {
        network = co_await ipv4_network_info();
        ssid = co_await wifi_ssid();
        // The return type is spelled out because the body only throws and would otherwise be
        // deduced as void, which does not fit this std::function.
        std::function<std::vector<std::string>()> failing = [&]() -> std::vector<std::string> {
            // Stored before the throw, so the thread is known although the read never returns.
            reader_thread = std::this_thread::get_id();
            throw std::runtime_error("the interface went away");
        };
        from_failed_work = co_await detail::read_on_blocking_pool(std::move(failing));
    }());

    // The facts of this machine do not change between the two reads.
    EXPECT_EQ(network, network_now);
    EXPECT_EQ(ssid, ssid_now);
    // Zero or one element is allowed, since the machine running the test may have no default
    // route.
    EXPECT_LE(network.size(), 1u);
    EXPECT_TRUE(from_failed_work.empty());
    EXPECT_NE(reader_thread, std::this_thread::get_id()) << "the read ran on a worker, not the task's thread";
}

}  // namespace
}  // namespace platform::linux::location
