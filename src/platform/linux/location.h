// Network location: the facts a location is recognised by (the IPv4 gateway, the IPv4 networks the computer
// is in, the Wi-Fi network name).
//
// macOS reads them from the SystemConfiguration dynamic store (the primary IPv4 service with its router,
// addresses and subnet masks) and from CoreWLAN (the default Wi-Fi interface's SSID). Linux has neither:
// the primary service is the interface of the default route of the main routing table (the one with the
// lowest metric), read over rtnetlink with its gateway and the interface's IPv4 addresses and prefix lengths;
// the Wi-Fi name is the SSID of the first wireless station interface that is connected, read over nl80211.
// The addresses and masks then go through the same pairing rules as the dynamic store's arrays.
//
// Neither query fails: a fact that cannot be read shrinks the answer (no gateway, fewer networks, an empty
// list). The service's location look-up awaits ipv4_network_info() and wifi_ssid(), which read on the
// process-wide blocking pool; read_ipv4_network_info() and read_wifi_ssid() are the same reads on the calling
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace platform::linux::location {

inline constexpr std::string_view kLogTarget = "platform::linux::location";

struct Ipv4Addr {
    std::array<std::uint8_t, 4> octets{};

    // Dotted decimal, four numbers from 0 to 255 without leading zeros ("10.0.0.5"); anything else is none.
    static std::optional<Ipv4Addr> parse(std::string_view text) noexcept;
    std::string to_string() const;
    friend bool operator==(const Ipv4Addr&, const Ipv4Addr&) = default;
};

// An IPv4 address with a prefix length from 0 to 32.
struct Ipv4Network {
    Ipv4Addr address;
    std::uint8_t prefix_len = 0;

    std::string to_string() const;  // "10.0.0.5/24"
    friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;
};

// The IPv4 state of the primary network service.
struct Ipv4NetworkInfo {
    std::optional<Ipv4Addr> gateway;
    std::vector<Ipv4Network> addresses;  // in the order the system lists the addresses

    // "Ipv4NetworkInfo { gateway: Some(10.0.0.1), addresses: [10.0.0.5/24] }"
    std::string debug_text() const;
    friend bool operator==(const Ipv4NetworkInfo&, const Ipv4NetworkInfo&) = default;
};

// The pairing rules of the primary service's facts. The gateway is the global router, else the service's
// router, each when it parses as an address. Masks that do not parse are skipped; a mask's prefix length is
// its number of one bits (255.0.255.0 gives 16). Addresses that do not parse are skipped; each of the others
// takes the next prefix length not yet used, until either list runs out.
Ipv4NetworkInfo pair_network_info(std::optional<std::string_view> global_router,
                                  std::optional<std::string_view> service_router,
                                  std::span<const std::string> addresses, std::span<const std::string> subnet_masks);

// The primary service's state (at most one element), read now, blocking the calling thread briefly. Logs
// the answer at debug level.
std::vector<Ipv4NetworkInfo> read_ipv4_network_info();

// A wireless interface as nl80211 reports it.
struct WirelessInterface {
    std::uint32_t index = 0;
    std::uint32_t type = 0;           // NL80211_IFTYPE_*
    std::optional<std::string> ssid;  // the raw bytes of the network's name, when connected
};

// The network name of the first station interface with one, as text (bytes that are not UTF-8 replaced by
// U+FFFD).
std::optional<std::string> default_ssid(std::span<const WirelessInterface> interfaces);

// The current Wi-Fi network name (at most one element), read now. Logs "SSID: " and the name at debug level.
std::vector<std::string> read_wifi_ssid();

// The two queries for a task: the reads above on a worker of the blocking pool, awaited without blocking the
// task's thread. Work that fails there (it threw, or the pool dropped it) gives an empty list.
boost::asio::awaitable<std::vector<Ipv4NetworkInfo>> ipv4_network_info();
boost::asio::awaitable<std::vector<std::string>> wifi_ssid();

namespace detail {
// Runs read() on the blocking pool; an empty list when it does not deliver.
boost::asio::awaitable<std::vector<Ipv4NetworkInfo>> read_on_blocking_pool(
    std::function<std::vector<Ipv4NetworkInfo>()> read);
boost::asio::awaitable<std::vector<std::string>> read_on_blocking_pool(std::function<std::vector<std::string>()> read);
}  // namespace detail

}  // namespace platform::linux::location
