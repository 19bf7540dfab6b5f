/*
 * Turns the facts known about a network into an ordered list of wire search criteria.
 * location_criteria walks the facts once and passes each through criterion, after dotted has
 * formatted the addresses and network_of has masked the networks. An absent fact adds nothing, and
 * no state is kept between calls.
 */
#include "domain/model/location_criteria.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace domain {
namespace {

using LocationType = pb::RLocationIdentifier::LocationType;
using Octets = std::array<std::uint8_t, 4>;

std::string dotted(const Octets& o) {
    return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
}

// The address with every bit beyond the prefix length cleared; a length above 32 keeps every bit.
Octets network_of(const Octets& address, unsigned prefix_len) {
    Octets network{};
    for (unsigned i = 0; i < 4; ++i) {
        // The comparison comes first because the unsigned subtraction would wrap for octets past
        // the prefix. Prefix 12 keeps 8, 4, 0 and 0 bits.
        const unsigned kept = prefix_len > 8 * i ? std::min(prefix_len - 8 * i, 8u) : 0u;
        // The cast leaves the low byte: kept 4 gives 0x0ff0, so the mask is 0xf0 and 200 becomes
        // 192.
        const auto mask = static_cast<std::uint8_t>(0xff00u >> kept);
        network[i] = address[i] & mask;
    }
    return network;
}

pb::RLocationIdentifierSearch criterion(LocationType type, std::string value) {
    pb::RLocationIdentifierSearch search;
    search.location_type = static_cast<std::int32_t>(type);
    search.search_value = std::move(value);
    return search;
}

}  // namespace

std::vector<pb::RLocationIdentifierSearch> location_criteria(const NetworkLocation& facts) {
    std::vector<pb::RLocationIdentifierSearch> criteria;
    if (facts.gateway) criteria.push_back(criterion(LocationType::GatewayIp, dotted(*facts.gateway)));
    // Networks are not deduplicated, so two addresses in one subnet give the same Subnet criterion
    // twice.
    for (const auto& net : facts.networks) {
        criteria.push_back(criterion(LocationType::IpRange, dotted(net.address)));
        criteria.push_back(criterion(LocationType::Subnet, dotted(network_of(net.address, net.prefix_len))));
    }
    if (facts.wifi_ssid) criteria.push_back(criterion(LocationType::WifiSsid, *facts.wifi_ssid));
    return criteria;
}

}  // namespace domain
