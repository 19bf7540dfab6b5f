// The console user and the app's socket and lock paths.
//
// The console user is whose desktop is in front: the app listens on that user's socket, and its
// session number (SessionIdRequest::session_id) is that user id. platform/linux/console_user.h says how
// it is found here; the service asks the same function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "commons/result.h"
#include "platform/service_socket.h"

namespace zepclient::platform {

// The error stands for a console user that cannot be determined (ENXIO: no graphical session to tell
// whose desktop is in front).
using ConsoleUidResult = commons::Result<std::uint32_t, std::error_code>;

// The console user, asked of logind on the system bus. No side effects.
ConsoleUidResult console_uid();
// The same, asking the logind of the D-Bus at `bus_address`.
ConsoleUidResult console_uid(const std::string& bus_address);

// "/var/tmp/zepclient-<uid in decimal>.local"; `directory` stands in for /var/tmp in tests.
std::string app_socket_path(std::uint32_t uid, std::string_view directory = ::platform::kSocketDirectory);

// "/var/tmp/zepclient-<uid in decimal>.pid", the single-instance lock (instance_lock.h).
std::string lock_file_path(std::uint32_t uid, std::string_view directory = ::platform::kSocketDirectory);

}  // namespace zepclient::platform
