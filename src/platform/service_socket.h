// Where the service's IPC socket lives, and the name pattern both IPC sockets share.
//
// The app computes the same path to reach the service: both take the machine identifier
// (linux::machine_uuid, which keeps its first success for the life of the process). Every user can read the
// socket's name, so it carries our application-specific ID, never the machine ID of machine-id(5).
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/machine_id.h"

namespace platform {

inline constexpr std::string_view kSocketDirectory = "/var/tmp";

// directory + "/zepclient-" + name + ".local"; `name` is the machine identifier's text for the
// service's socket and a user id for an app's.
std::string ipc_socket_path(std::string_view directory, std::string_view name);

// "/var/tmp/zepclient-<machine identifier, 8-4-4-4-12 lower case>.local". When the identifier cannot
// be read the nil UUID stands in; the next call reads again. Never fails.
std::string service_socket_path(std::string_view directory = kSocketDirectory);

namespace detail {
// The path for one outcome of reading the machine identifier.
std::string service_socket_path(const linux::MachineUuidResult& uuid, std::string_view directory);
}  // namespace detail

}  // namespace platform
