/*
 * Builds IPC socket paths: the public service_socket_path hands the outcome of reading the machine
 * identifier to the detail overload, which settles on an identifier and lets ipc_socket_path
 * format the name.
 */
#include "platform/service_socket.h"

#include <fmt/format.h>

namespace platform {

std::string ipc_socket_path(std::string_view directory, std::string_view name) {
    return fmt::format("{}/zepclient-{}.local", directory, name);
}

std::string service_socket_path(std::string_view directory) {
    return detail::service_socket_path(linux::machine_uuid(), directory);
}

namespace detail {
std::string service_socket_path(const linux::MachineUuidResult& uuid, std::string_view directory) {
    return ipc_socket_path(directory, (uuid ? *uuid : commons::Uuid::nil()).to_string());
}
}  // namespace detail

}  // namespace platform
