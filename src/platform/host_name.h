// The host name: the server name of every registration with the print server; the domain name: the
// machine's part of the names the app derives for its login kinds that sign in nobody ("<user>@<domain>"),
// which the service checks its sessions against, so both programs read it here.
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

// The system's domain name (getdomainname(2), as macOS reads it) as text (bytes that are not UTF-8 replaced);
// none when it is unset or cannot be read. An unset NIS domain reads as "(none)" on Linux, which counts as none:
// otherwise "session user + domain" would name "user@(none)". Any thread may call it.
std::optional<std::string> domain_name();

namespace detail {
// The name in a buffer the system filled: the bytes up to the first zero, all of them when there is none;
// "localhost" for no buffer (the system call failed).
std::string host_name_from(std::optional<std::span<const char>> buffer);
// The domain name in a buffer getdomainname filled: the bytes up to the first zero; none when empty or
// "(none)".
std::optional<std::string> domain_name_from(std::span<const char> buffer);
}  // namespace detail

}  // namespace platform
