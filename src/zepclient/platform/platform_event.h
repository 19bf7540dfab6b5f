// Events that come from the platform rather than from the UI or the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/channel.h"

namespace zepclient::platform {

enum class PlatformEvent : std::uint8_t {
    NetworkChanged = 0,  // the IPv4 network state changed (the network watcher)
    Terminate = 1,       // SIGINT or SIGTERM arrived (the signal listeners)
};

// The platform event queue: the signal tasks and the network watcher write, the platform forwarder reads.
inline constexpr std::size_t kPlatformEventCapacity = 16;
using PlatformEventSender = runtime::ChannelSender<PlatformEvent>;
using PlatformEventReceiver = runtime::ChannelReceiver<PlatformEvent>;

// The variant name.
constexpr std::string_view debug_text(PlatformEvent event) {
    return event == PlatformEvent::NetworkChanged ? "NetworkChanged" : "Terminate";
}

}  // namespace zepclient::platform
