// The console user on Linux.
//
// macOS names the user at the computer's screen by the owner of /dev/console: the user whose desktop
// session is in front. On Linux that device always belongs to root. The same fact comes from logind:
// the session active on the console seat (seat0), when it is a graphical session (type x11, wayland or
// mir) of a user (class "user": a login screen's greeter does not count). We ask logind over D-Bus
// (sd-bus); the caller falls back to the process's real user id when there is no such session, no
// logind or no bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zepclient::platform::linux {

// The user id owning the graphical session in front, or nothing. `bus_address` is a D-Bus address
// ("unix:path=/run/dbus/system_bus_socket"); empty means the system bus. Blocks for the D-Bus round
// trips.
std::optional<std::uint32_t> graphical_session_owner(const std::string& bus_address);

}  // namespace zepclient::platform::linux
