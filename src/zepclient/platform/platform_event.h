// Events that come from the platform rather than from the UI or the service.
#pragma once

#include <cstdint>
#include <string_view>

namespace zepclient::platform {

enum class PlatformEvent : std::uint8_t {
    NetworkChanged = 0,  // the IPv4 network state changed (the network watcher)
    Terminate = 1,       // SIGINT or SIGTERM arrived (the signal listeners)
};

// The variant name.
constexpr std::string_view debug_text(PlatformEvent event) {
    return event == PlatformEvent::NetworkChanged ? "NetworkChanged" : "Terminate";
}

}  // namespace zepclient::platform
