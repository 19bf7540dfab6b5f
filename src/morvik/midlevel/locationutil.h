// The account's locations that match the network the computer is on.
//
//     std::vector<NetworkIdentifier> network = {Gateway{{192, 168, 1, 1}}, Address{{192, 168, 1, 77}, 24}};
//     auto criteria = locationutil::search_criteria(network);
//     // (GatewayIpv4 "192.168.1.1"), (Ipv4Range "192.168.1.77"), (Subnet "192.168.1.0")
//     auto locations = co_await locationutil::find_locations(account, network);
//     // Result<vector<Location>, MidLevelError>: the server's list as it came
//
// find_locations sends FindLocations with those criteria and a fresh event context through
// channelutil::request; an answer of another kind than Locations is logged "Invalid response!" and is
// InvalidResponse, errors of the request path come back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/entities.h"
#include "domain/model/ids.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/network_location.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::locationutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::locationutil";

using Ipv4 = std::array<std::uint8_t, 4>;

// One fact of the computer's network.
namespace network {
struct Gateway {
    Ipv4 address{};  // a default gateway
};
struct Address {
    Ipv4 address{};  // an interface's address
    std::uint8_t prefix_len = 0;  // 0 to 32
};
struct Ssid {
    std::string name;  // a Wi-Fi network
};
}  // namespace network
using NetworkIdentifier = std::variant<network::Gateway, network::Address, network::Ssid>;

// The facts the platform's location query gives, in the order gateway, networks, Wi-Fi name.
std::vector<NetworkIdentifier> network_identifiers(const domain::NetworkLocation& location);

// In the order of the identifiers: a gateway gives (GatewayIpv4, address); an address (Ipv4Range,
// address) and then (Subnet, its network: the first prefix-length bits kept, 0.0.0.0 for a length of 0 or
// above 32); a Wi-Fi name (Ssid, the name). Addresses in dotted decimal without a prefix.
std::vector<domain::LocationIdentifierSearch> search_criteria(const std::vector<NetworkIdentifier>& identifiers);

boost::asio::awaitable<commons::Result<std::vector<domain::Location>, MidLevelError>> find_locations(
    domain::AccountId account_id, std::vector<NetworkIdentifier> identifiers);
// The same with criteria already made.
boost::asio::awaitable<commons::Result<std::vector<domain::Location>, MidLevelError>> find_locations(
    domain::AccountId account_id, std::vector<domain::LocationIdentifierSearch> criteria);

}  // namespace morvik::midlevel::locationutil
