/*
 * Turns the facts known about the computer's network into search criteria and asks the server for
 * the account's locations that match them. Facts first become typed identifiers, then pairs of a
 * location type and a text, and the pairs travel in one FindLocations request. The find_locations
 * overload for identifiers only converts and hands on to the overload for criteria, which sends
 * the request and unpacks the answer. Nothing is kept between calls.
 */
#include "morvik/midlevel/locationutil.h"

#include <utility>

#include <fmt/format.h>

#include "domain/model/midlevel_response.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::locationutil {

namespace {

std::string dotted(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

Ipv4 network_of(const Ipv4& address, unsigned prefix_len) {
    // A length of 0 would shift a 32-bit value by 32 places, which C++ leaves undefined, and one
    // above 32 would make the unsigned difference wrap.
    if (prefix_len == 0 || prefix_len > 32) return Ipv4{};
    const std::uint32_t bits = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                               (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
    const std::uint32_t kept = bits & (~std::uint32_t{0} << (32 - prefix_len));
    return Ipv4{static_cast<std::uint8_t>(kept >> 24), static_cast<std::uint8_t>(kept >> 16),
                static_cast<std::uint8_t>(kept >> 8), static_cast<std::uint8_t>(kept)};
}

domain::LocationIdentifierSearch criterion(domain::LocationType type, std::string value) {
    return domain::LocationIdentifierSearch{.location_type = type, .search_value = std::move(value)};
}

}  // namespace

std::vector<NetworkIdentifier> network_identifiers(const domain::NetworkLocation& location) {
    std::vector<NetworkIdentifier> identifiers;
    if (location.gateway) identifiers.emplace_back(network::Gateway{*location.gateway});
    for (const auto& net : location.networks) identifiers.emplace_back(network::Address{net.address, net.prefix_len});
    if (location.wifi_ssid) identifiers.emplace_back(network::Ssid{*location.wifi_ssid});
    return identifiers;
}

std::vector<domain::LocationIdentifierSearch> search_criteria(const std::vector<NetworkIdentifier>& identifiers) {
    std::vector<domain::LocationIdentifierSearch> criteria;
    for (const auto& identifier : identifiers) {
        if (const auto* gateway = std::get_if<network::Gateway>(&identifier)) {
            criteria.push_back(criterion(domain::LocationType::GatewayIpv4, dotted(gateway->address)));
        } else if (const auto* address = std::get_if<network::Address>(&identifier)) {
            criteria.push_back(criterion(domain::LocationType::Ipv4Range, dotted(address->address)));
            criteria.push_back(
                criterion(domain::LocationType::Subnet, dotted(network_of(address->address, address->prefix_len))));
        } else if (const auto* ssid = std::get_if<network::Ssid>(&identifier)) {
            criteria.push_back(criterion(domain::LocationType::Ssid, ssid->name));
        }
    }
    return criteria;
}

boost::asio::awaitable<commons::Result<std::vector<domain::Location>, MidLevelError>> find_locations(
    domain::AccountId account_id, std::vector<NetworkIdentifier> identifiers) {
    // With no identifiers the criteria are empty and the request is still sent.
    auto criteria = search_criteria(identifiers);
    // The argument's type selects the overload below, so this is no recursion.
    auto finding = find_locations(account_id, std::move(criteria));
    co_return co_await std::move(finding);
}

boost::asio::awaitable<commons::Result<std::vector<domain::Location>, MidLevelError>> find_locations(
    domain::AccountId account_id, std::vector<domain::LocationIdentifierSearch> criteria) {
    // The request's own context stays empty; the one made next is passed beside it.
    domain::MidLevelRequest request{domain::midlevel_request::FindLocations{account_id, std::move(criteria)},
                                    std::nullopt};
    auto context = support::fresh_context();
    auto answer = co_await channelutil::request(std::move(context), std::move(request));
    co_return support::take<domain::midlevel_response::Locations>(
        std::move(answer), &domain::midlevel_response::Locations::locations, kLogTarget);
}

}  // namespace morvik::midlevel::locationutil
