// The console user: whose desktop is in front of this machine, for the app and the service alike.
//
// macOS names the user at the computer's screen by the owner of /dev/console. On Linux that device always
// belongs to root; the same fact comes from systemd-logind, over D-Bus (sd-bus):
//   1. the active session of the console seat (seat0), when it is a graphical session (type x11, wayland
//      or mir) of a user (class "user": a login screen's greeter does not count);
//   2. otherwise the active graphical user sessions of any seat or of none (logind's session list: a
//      remote desktop, VNC or a nested session has no seat), when they all belong to one user;
//   3. otherwise nobody: no such session, sessions of two users, no logind or no bus.
// Both programs ask this one function, so that the app's session id and the service's check of the
// console user's requests always name the same user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linux {

// The console user's id, or nothing. `bus_address` is a D-Bus address ("unix:path=/run/dbus/system_bus_socket");
// empty means the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). Blocks for the D-Bus round trips.
std::optional<std::uint32_t> console_user(const std::string& bus_address);

}  // namespace platform::linux
