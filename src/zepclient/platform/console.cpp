/*
 * Looks up the console user's id and builds the per-user socket and lock paths from a given id.
 * The lookup without arguments passes an empty bus address to the other one.
 */
#include "zepclient/platform/console.h"

#include <fmt/format.h>

#include "platform/linux/console_user.h"

namespace zepclient::platform {

ConsoleUidResult console_uid() {
    return console_uid(std::string());
}

ConsoleUidResult console_uid(const std::string& bus_address) {
    if (const auto user = ::platform::linux::console_user(bus_address)) return *user;
    // No console user becomes an error here, never a substitute id.
    return commons::Err{std::make_error_code(std::errc::no_such_device_or_address)};
}

std::string app_socket_path(std::uint32_t uid, std::string_view directory) {
    return ::platform::ipc_socket_path(directory, std::to_string(uid));
}

std::string lock_file_path(std::uint32_t uid, std::string_view directory) {
    return fmt::format("{}/zepclient-{}.pid", directory, uid);
}

}  // namespace zepclient::platform
