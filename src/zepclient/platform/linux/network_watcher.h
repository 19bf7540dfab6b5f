// The network watcher: tells the app when the computer's IPv4 network state changes.
//
// macOS asks its SystemConfiguration dynamic store ("zep-network-watcher") to be notified of changes of
// the keys "State:/Network/Service/[^/]+/IPv4" and runs the store's source on a run loop of its own
// thread; each notification becomes one NetworkChanged event. Linux has no dynamic store: the kernel
// announces the same facts over rtnetlink. We read a NETLINK_ROUTE socket joined to the IPv4 address and
// IPv4 route groups on the watcher's own thread; each notification the kernel sends there (one datagram: an
// address or a route added or removed) becomes one NetworkChanged event. The kernel tells an address apart
// from the routes it brings, so one address added (`ip addr add`) gives several events, commonly four: the
// address, its local, broadcast and prefix routes. IPv6, link-layer and DNS changes are not in those groups
// and give none. No filtering or debouncing, as on macOS: the app takes a burst as one change (it acts on a
// change that follows 5 quiet seconds, and on none that follows another closely).
//
//     std::thread([deliver] { platform::linux::network_watcher(deliver); }).detach();
//
// `deliver` blocks while the app's platform-event channel is full and returns false once its receiver is
// gone; the watcher then logs "Network event watcher loop terminated" and returns.
#pragma once

#include <functional>
#include <string_view>

#include "zepclient/platform/platform_event.h"

namespace zepclient::platform::linux {

inline constexpr std::string_view kLogTarget = "zepclient::platform::linux";

using PlatformEventSink = std::function<bool(PlatformEvent)>;

// Runs the watcher on the calling thread until `deliver` fails. When the socket cannot be made, logs why
// at error level and returns (nothing retries it).
void network_watcher(const PlatformEventSink& deliver);

}  // namespace zepclient::platform::linux
