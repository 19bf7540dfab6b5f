// The network facts a location is recognised by: the IPv4 gateway, the IPv4 networks the computer is in and
// the Wi-Fi network name. morvik/midlevel/locationutil.h turns them into the criteria of a location search.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace domain
