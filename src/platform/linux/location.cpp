/*
 * Reads the IPv4 gateway, the IPv4 networks and the Wi-Fi name from the kernel over netlink. For
 * the networks, the default route gives an interface index, a second dump gives that interface's
 * addresses, and both are turned into text for pair_network_info, which parses and pairs them. For
 * the Wi-Fi name, the nl80211 family number has to be looked up before the wireless interfaces can
 * be listed, and default_ssid then chooses one. A failed netlink exchange ends in an empty list,
 * not an error. The awaitable functions run the same blocking reads on the blocking pool.
 */
#include "platform/linux/location.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/utf8.h"
#include "platform/linux/netlink.h"
#include "runtime/task.h"

namespace platform::linux::location {
namespace {

// Netlink carries addresses in network byte order, which is the order of the octets, so the bytes
// are copied without swapping. A value shorter than four bytes gives 0.0.0.0.
Ipv4Addr from_bytes(std::span<const std::byte> value) {
    Ipv4Addr a;
    if (value.size() >= a.octets.size()) std::memcpy(a.octets.data(), value.data(), a.octets.size());
    return a;
}

std::string mask_text(unsigned prefix_len) {
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is a case of its own. For 20 the
    // shift is 12, which gives 0xfffff000, printed as 255.255.240.0. The prefix must not exceed
    // 32.
    const std::uint32_t mask = prefix_len == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_len);
    return fmt::format("{}.{}.{}.{}", mask >> 24, (mask >> 16) & 0xff, (mask >> 8) & 0xff, mask & 0xff);
}

// Interface 0 means none was found, as the kernel numbers interfaces from 1. A route without a
// gateway attribute leaves gateway empty, and one without a priority keeps metric 0, the most
// preferred.
struct DefaultRoute {
    std::optional<Ipv4Addr> gateway;
    std::uint32_t interface = 0;
    std::uint32_t metric = 0;
};

// The IPv4 default route of the main table with the lowest metric, the first of equals.
std::optional<DefaultRoute> default_route() {
    rtmsg query{};
    query.rtm_family = AF_INET;
    netlink::Request request(RTM_GETROUTE, NLM_F_DUMP);
    request.header(query);
    std::optional<DefaultRoute> best;
    auto done = netlink::transact(NETLINK_ROUTE, request, [&](const netlink::Message& m) {
        auto route = netlink::fixed_header<rtmsg>(m.payload);
        // A destination length of 0 is what makes a route the default one. The type check leaves
        // out routes that carry no traffic, such as unreachable and blackhole.
        if (m.type != RTM_NEWROUTE || !route || route->rtm_family != AF_INET || route->rtm_dst_len != 0 ||
            route->rtm_type != RTN_UNICAST)
            return;
        // The header's field has only 8 bits, so a table number above 255 comes in RTA_TABLE,
        // which replaces this value when present.
        std::uint32_t table = route->rtm_table;
        DefaultRoute found;
        netlink::for_each_attribute(netlink::after_header<rtmsg>(m.payload), [&](std::uint16_t type, auto value) {
            switch (type) {
                case RTA_TABLE: table = netlink::read_u32(value); break;
                case RTA_GATEWAY: found.gateway = from_bytes(value); break;
                case RTA_OIF: found.interface = netlink::read_u32(value); break;
                case RTA_PRIORITY: found.metric = netlink::read_u32(value); break;
                case RTA_MULTIPATH:
                    // Several next hops: the first one stands for the route.
                    if (value.size() >= sizeof(rtnexthop)) {
                        rtnexthop hop;
                        std::memcpy(&hop, value.data(), sizeof hop);
                        // An interface already read from RTA_OIF is kept.
                        if (found.interface == 0) found.interface = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                        // The hop gives its own length, which is cut to the bytes actually
                        // present. Without that the subspan could run past the attribute.
                        const auto hop_bytes = value.subspan(0, std::min<std::size_t>(hop.rtnh_len, value.size()));
                        // The hop's attributes follow its aligned header. The min keeps the start
                        // inside the span when the hop is shorter than that header.
                        netlink::for_each_attribute(hop_bytes.subspan(std::min(hop_bytes.size(), RTNH_LENGTH(0))),
                                                    [&](std::uint16_t hop_type, auto hop_value) {
                                                        if (hop_type == RTA_GATEWAY && !found.gateway)
                                                            found.gateway = from_bytes(hop_value);
                                                    });
                    }
                    break;
                default: break;
            }
        });
        // Can be decided only after all attributes are read, because the table and the interface
        // may come from them in any order.
        if (table != RT_TABLE_MAIN || found.interface == 0) return;
        // The strict comparison keeps the earlier route on a tie: with metrics 600, 100, 100 the
        // second one wins.
        if (!best || found.metric < best->metric) best = found;
    });
    // A dump that failed midway may have missed a better route, so even a route already found is
    // dropped.
    if (!done) return std::nullopt;
    return best;
}

// The interface's IPv4 addresses with their masks, as the dynamic store would list them.
bool interface_addresses(std::uint32_t interface, std::vector<std::string>& addresses,
                         std::vector<std::string>& masks) {
    ifaddrmsg query{};
    query.ifa_family = AF_INET;
    netlink::Request request(RTM_GETADDR, NLM_F_DUMP);
    request.header(query);
    auto done = netlink::transact(NETLINK_ROUTE, request, [&](const netlink::Message& m) {
        auto address = netlink::fixed_header<ifaddrmsg>(m.payload);
        // The callback filters by interface itself, since the request names only the address
        // family.
        if (m.type != RTM_NEWADDR || !address || address->ifa_family != AF_INET || address->ifa_index != interface)
            return;
        std::optional<Ipv4Addr> local, peer;
        netlink::for_each_attribute(netlink::after_header<ifaddrmsg>(m.payload), [&](std::uint16_t type, auto value) {
            if (type == IFA_LOCAL) local = from_bytes(value);
            if (type == IFA_ADDRESS) peer = from_bytes(value);
        });
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on point-to-point links.
        const auto own = local ? local : peer;
        if (!own) return;
        // Address and mask are added together, so both lists have the same length and order, and
        // pair_network_info joins them again by position.
        addresses.push_back(own->to_string());
        // The limit of 32 keeps the shift in mask_text within range.
        masks.push_back(mask_text(std::min<unsigned>(address->ifa_prefixlen, 32)));
    });
    // On failure the lists may already hold some entries; the caller must not use them.
    return done.has_value();
}

// The kernel assigns the family number at run time, so it is asked for by name from the generic
// netlink controller, whose own number is fixed.
std::optional<std::uint16_t> nl80211_family() {
    genlmsghdr query{};
    query.cmd = CTRL_CMD_GETFAMILY;
    query.version = 1;
    netlink::Request request(GENL_ID_CTRL, NLM_F_ACK);
    // sizeof counts the terminating zero, which the controller requires in the name. A string_view
    // made from the literal alone would leave it out.
    request.header(query).attribute(CTRL_ATTR_FAMILY_NAME,
                                    std::string_view(NL80211_GENL_NAME, sizeof NL80211_GENL_NAME));
    std::optional<std::uint16_t> family;
    auto done = netlink::transact(NETLINK_GENERIC, request, [&](const netlink::Message& m) {
        netlink::for_each_attribute(netlink::after_header<genlmsghdr>(m.payload), [&](std::uint16_t type, auto value) {
            if (type == CTRL_ATTR_FAMILY_ID) family = netlink::read_u16(value);
        });
    });
    if (!done) return std::nullopt;
    return family;
}

std::vector<WirelessInterface> wireless_interfaces() {
    const auto family = nl80211_family();
    if (!family) return {};  // no wireless support in this kernel or namespace
    genlmsghdr query{};
    query.cmd = NL80211_CMD_GET_INTERFACE;
    netlink::Request request(*family, NLM_F_DUMP);
    request.header(query);
    std::vector<WirelessInterface> interfaces;
    auto done = netlink::transact(NETLINK_GENERIC, request, [&](const netlink::Message& m) {
        WirelessInterface wireless;
        netlink::for_each_attribute(netlink::after_header<genlmsghdr>(m.payload), [&](std::uint16_t type, auto value) {
            if (type == NL80211_ATTR_IFINDEX) wireless.index = netlink::read_u32(value);
            if (type == NL80211_ATTR_IFTYPE) wireless.type = netlink::read_u32(value);
            // An SSID is raw bytes with a length, not a C string, so it is copied by size and made
            // into text only in default_ssid. An interface that reports none keeps an empty
            // optional.
            if (type == NL80211_ATTR_SSID)
                wireless.ssid = std::string(reinterpret_cast<const char*>(value.data()), value.size());
        });
        // Every reply is kept, whatever its type and with or without a name; choosing among them
        // is left to default_ssid.
        interfaces.push_back(std::move(wireless));
    });
    if (!done) return {};
    return interfaces;
}

}  // namespace

std::optional<Ipv4Addr> Ipv4Addr::parse(std::string_view text) noexcept {
    Ipv4Addr a;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Reading up to four digits lets the check below see that a number is too long, while
        // value stays at most 9999 and cannot overflow.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        // text still begins with this number's first digit here, so "0" passes and "010" does not.
        // This must come before the digits are removed.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
        a.octets[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    // Refuses anything after the fourth number, such as the ".1" left of "10.0.0.5.1".
    if (!text.empty()) return std::nullopt;
    return a;
}

std::string Ipv4Addr::to_string() const {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::string Ipv4Network::to_string() const {
    return fmt::format("{}/{}", address.to_string(), prefix_len);
}

std::string Ipv4NetworkInfo::debug_text() const {
    std::string networks;
    for (const auto& n : addresses)
        networks += (networks.empty() ? "" : ", ") + n.to_string();
    return fmt::format("Ipv4NetworkInfo {{ gateway: {}, addresses: [{}] }}",
                       gateway ? fmt::format("Some({})", gateway->to_string()) : "None", networks);
}

Ipv4NetworkInfo pair_network_info(std::optional<std::string_view> global_router,
                                  std::optional<std::string_view> service_router,
                                  std::span<const std::string> addresses, std::span<const std::string> subnet_masks) {
    Ipv4NetworkInfo info;
    if (global_router) info.gateway = Ipv4Addr::parse(*global_router);
    // Also reached when the global router is given but does not parse, not only when it is absent.
    if (!info.gateway && service_router) info.gateway = Ipv4Addr::parse(*service_router);

    std::vector<std::uint8_t> prefix_lens;
    for (const auto& mask : subnet_masks) {
        if (auto m = Ipv4Addr::parse(mask)) {
            std::uint32_t bits = 0;
            for (auto octet : m->octets)
                bits = bits << 8 | octet;
            prefix_lens.push_back(static_cast<std::uint8_t>(std::popcount(bits)));
        }
    }
    std::size_t next = 0;
    for (const auto& text : addresses) {
        // Stops before prefix_lens is indexed past its end. next moves on only for an address that
        // parses, so a bad address uses up no mask.
        if (next == prefix_lens.size()) break;
        if (auto address = Ipv4Addr::parse(text)) info.addresses.push_back({*address, prefix_lens[next++]});
    }
    return info;
}

std::vector<Ipv4NetworkInfo> read_ipv4_network_info() {
    // The default route plays the primary service: without one there is none.
    const auto route = default_route();
    if (!route) return {};
    std::vector<std::string> addresses, masks;
    // If the addresses cannot be read, the gateway is given up as well. An interface that merely
    // has no IPv4 address still yields an element, with the gateway and no networks.
    if (!interface_addresses(route->interface, addresses, masks)) return {};
    const std::optional<std::string> gateway =
        route->gateway ? std::optional(route->gateway->to_string()) : std::nullopt;
    // The route supplies a single gateway, so it is passed as the global router and there is no
    // second one to fall back on.
    auto info = pair_network_info(gateway, std::nullopt, addresses, masks);
    LOG_DEBUG("{}", info.debug_text());
    return {std::move(info)};
}

std::optional<std::string> default_ssid(std::span<const WirelessInterface> interfaces) {
    for (const auto& i : interfaces) {
        // Stations and P2P clients join a network that another device offers; an access point's
        // SSID names its own network and says nothing about the location.
        if ((i.type == NL80211_IFTYPE_STATION || i.type == NL80211_IFTYPE_P2P_CLIENT) && i.ssid)
            return commons::utf8::to_text_lossy(*i.ssid);
    }
    return std::nullopt;
}

std::vector<std::string> read_wifi_ssid() {
    const auto interfaces = wireless_interfaces();
    auto ssid = default_ssid(interfaces);
    if (!ssid) return {};
    LOG_DEBUG("SSID: {}", *ssid);
    return {std::move(*ssid)};
}

namespace detail {
namespace {

// Takes read by value so that it lives in the coroutine's frame: the body starts only when
// awaited, after the plain functions that call this have returned. An outcome without a value, as
// when read throws, becomes an empty list.
template <class T>
boost::asio::awaitable<std::vector<T>> read_blocking(std::function<std::vector<T>()> read) {
    auto reading = runtime::spawn_blocking(std::move(read));
    auto outcome = co_await std::move(reading).join();
    if (!outcome) co_return std::vector<T>{};
    co_return std::move(outcome).value();
}

}  // namespace

boost::asio::awaitable<std::vector<Ipv4NetworkInfo>> read_on_blocking_pool(
    std::function<std::vector<Ipv4NetworkInfo>()> read) {
    return read_blocking(std::move(read));
}

boost::asio::awaitable<std::vector<std::string>> read_on_blocking_pool(std::function<std::vector<std::string>()> read) {
    return read_blocking(std::move(read));
}

}  // namespace detail

boost::asio::awaitable<std::vector<Ipv4NetworkInfo>> ipv4_network_info() {
    // The function's return type selects the overload of read_on_blocking_pool, as a std::function
    // accepts only a callable whose result converts to its own.
    return detail::read_on_blocking_pool(read_ipv4_network_info);
}

boost::asio::awaitable<std::vector<std::string>> wifi_ssid() {
    return detail::read_on_blocking_pool(read_wifi_ssid);
}

}  // namespace platform::linux::location
