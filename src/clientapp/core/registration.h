// Registration with the print server: the server learns this client's identifier, account domain, host
// name and services, and may hand out the key store of its TLS identity. A successful registration is
// recorded in the "uuid" file of the data directory (see config.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"

namespace zepmorvik::init {

// Why a registration failed; the text is what the caller logs.
struct RegistrationError {
    std::string text;
};

// The server type of a client in the server's registry of servers.
inline constexpr std::uint8_t kClientServerType = 2;

// Registers the client identifier of the current configuration under the host name (with the bearer token
// when given), then, when a keystore path is configured, fetches the key store into it (mode 0600, never
// half written), and last writes the "uuid" file. A failure leaves the "uuid" file as it was.
boost::asio::awaitable<commons::Result<void, RegistrationError>> register_client(std::string host_name,
                                                                                 std::optional<std::string> token);

}  // namespace zepmorvik::init
