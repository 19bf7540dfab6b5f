// The address of a server as a user gives it (`register -r`, the positional address of `run`, the
// configuration's primary-address): a host name or an IP address, nothing more. The port is a setting of
// its own, and text that would change the URL built from the address (a path, user information, a query
// or a fragment) is refused before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commons {

// Why the text is not a server address, or nothing when it is one: a DNS host name (labels of ASCII
// letters, digits, "-" and "_", at most 63 characters each and 253 in all, an optional final dot), an IPv4
// address, or an IPv6 address with or without brackets.
std::optional<std::string> server_address_error(std::string_view text);

// The address as the host part of a URL: an IPv6 address in brackets, anything else as it is.
std::string url_host(std::string_view address);

// Why a gateway address that came from an app or a session may not receive the API key or a user's
// document: not a server address, or not the configured print server `primary_address` (compared without
// case, a final dot or IPv6 brackets; an empty one names no server). Nothing when it may.
std::optional<std::string> gateway_refusal(std::string_view primary_address, std::string_view gateway);

}  // namespace commons
