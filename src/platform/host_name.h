// The host name: the server name of every registration with the print server.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kLogTarget = "platform";

// The system's node name as text (bytes that are not UTF-8 replaced by U+FFFD); "localhost" when the system
// cannot tell. Never fails; any thread may call it.
//
// Read through uname(2), whose buffer holds the longest host name Linux allows and its terminating zero:
// gethostname(2) with a buffer of _SC_HOST_NAME_MAX bytes fails for a name of exactly that length.
std::string host_name();

namespace detail {
// The name in a buffer the system filled: the bytes up to the first zero, all of them when there is none;
// "localhost" for no buffer (the system call failed).
std::string host_name_from(std::optional<std::span<const char>> buffer);
}  // namespace detail

}  // namespace platform
