#include "zepclient/platform/console.h"

#include <unistd.h>

#include <fmt/format.h>

#include "zepclient/platform/linux/logind.h"

namespace zepclient::platform {

ConsoleUidResult console_uid() {
    return console_uid(std::string());
}

ConsoleUidResult console_uid(const std::string& bus_address) {
    if (const auto owner = linux::graphical_session_owner(bus_address)) return *owner;
    return static_cast<std::uint32_t>(::getuid());
}

std::string app_socket_path(std::uint32_t uid, std::string_view directory) {
    return ::platform::ipc_socket_path(directory, std::to_string(uid));
}

std::string lock_file_path(std::uint32_t uid, std::string_view directory) {
    return fmt::format("{}/zepclient-{}.pid", directory, uid);
}

}  // namespace zepclient::platform
