// The connect step's network part: from a host name to an established TLS connection.
//
//     auto connection = co_await zepchannel::connect(settings);   // Result<unique_ptr<TlsConnection>, ChannelError>
//
// In order: resolve the host with the port and take the first address ("Address resolution error" when
// there is none); open TCP within timings.connect (ConnectTimeout past it); keep-alive on with the idle time
// and interval of the timings, and the limit of unacknowledged data, timings.user_timeout (a refused
// setting is a warning, the connection goes on); read the client
// identity (without a key store: IdentityError "System identity is not supported yet on Unix platforms");
// the TLS handshake within timings.handshake, with the host's name sent and checked (zepchannel/tls.h).
// Log target zepchannel::channel: trace "Connection established to " and "Handshake completed to " with the
// peer's address and port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/clock.h"
#include "zepchannel/connection.h"
#include "zepchannel/error.h"
#include "zepchannel/timings.h"
#include "zepchannel/tls.h"

namespace zepchannel {

inline constexpr std::string_view kLogTarget = "zepchannel::channel";
inline constexpr std::string_view kNoSystemIdentity = "System identity is not supported yet on Unix platforms";

struct ConnectSettings {
    std::string host;
    std::uint16_t port = 0;
    // The PKCS#12 key store and its password (plain); none: the system identity, which this platform lacks.
    std::optional<std::filesystem::path> keystore;
    std::string keystore_password;
    // Trusted beside the system's roots.
    std::vector<Certificate> anchors;
    Timings timings;
    // The clock of the limits; none: the clock of the thread the step runs on.
    std::shared_ptr<runtime::Clock> clock;
};

boost::asio::awaitable<commons::Result<std::unique_ptr<TlsConnection>, ChannelError>> connect(ConnectSettings settings);

// Keep-alive on the socket with the given idle time and interval (the probe count stays the system's).
std::error_code set_keepalive(int fd, std::chrono::seconds idle, std::chrono::seconds interval);

// The longest sent data may stay unacknowledged before the kernel ends the connection (TCP_USER_TIMEOUT), in
// whole milliseconds, at least 1 (0 would mean the system's retransmission limit).
std::error_code set_user_timeout(int fd, runtime::Duration limit);

}  // namespace zepchannel
