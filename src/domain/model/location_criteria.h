// The search criteria of a FindLocations request, from the network facts a location is recognised by:
// the IPv4 gateway, the IPv4 networks the computer is in and the Wi-Fi network name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "com/kls/trqng/domain/requests_ports.wire.h"

namespace domain {

// The facts as the platform's location queries give them (gateway and networks of the primary IPv4
// service, the current Wi-Fi name); the model does not depend on the platform layer that reads them.
struct NetworkLocation {
    struct Network {
        std::array<std::uint8_t, 4> address{};
        std::uint8_t prefix_len = 0;  // 0 to 32
    };

    std::optional<std::array<std::uint8_t, 4>> gateway{};
    std::vector<Network> networks{};
    std::optional<std::string> wifi_ssid{};
};

// The criteria in the order of the facts: the gateway gives (GatewayIp, its address); each network gives
// (IpRange, its address) and then (Subnet, its network address: every bit beyond the prefix cleared); the
// Wi-Fi name gives (WifiSsid, the name unchanged). Addresses are dotted quads without a prefix.
std::vector<pb::RLocationIdentifierSearch> location_criteria(const NetworkLocation& facts);

}  // namespace domain
