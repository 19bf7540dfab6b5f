/*
 * Opens a server connection in one coroutine: it resolves the host, connects TCP, tunes the
 * socket, reads the client identity, builds the TLS context and shakes hands. The first step that
 * fails ends it with a ChannelError, except the socket options, which only log. The key store is
 * read after TCP is up, so an unreachable server is reported ahead of a bad key store. The TCP
 * connect and the handshake each race a timer of their own, so time spent in one does not shorten
 * the other.
 */
#include "zepchannel/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <variant>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"

namespace zepchannel {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
// Errors arrive as a value, not as an exception. The races in connect() depend on it: operator ||
// waits for the first side to finish without throwing, so a refused connect that threw would leave
// the race running until the timer ended it and would look like a timeout.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::error_code to_std(const boost::system::error_code& error) {
    return error;  // the system's own text, through Boost's bridge to the standard categories
}

// Picks the most telling cause of a failed handshake. The session's verify result comes first,
// because OpenSSL's own code says only that verification failed, while the session keeps the
// reason, such as "hostname mismatch". It is X509_V_OK when the failure had nothing to do with the
// certificate, and then the category of the error decides.
ChannelError handshake_error(const boost::system::error_code& error, SSL* session) {
    const long verified = SSL_get_verify_result(session);
    if (verified != X509_V_OK) {
        return ChannelError::tls(TlsSetupError::security(
            static_cast<unsigned long>(error.value()),
            std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified)));
    }
    // In this category the value is OpenSSL's packed code, which TlsSetupError::display() turns
    // into text later.
    if (error.category() == asio::error::get_ssl_category())
        return ChannelError::tls(TlsSetupError::security(static_cast<unsigned long>(error.value())));
    // The peer closed TCP without a TLS close; it is reported like any other lost connection.
    if (error == asio::ssl::error::stream_truncated)
        return ChannelError::tls(TlsSetupError::io(std::make_error_code(std::errc::connection_reset)));
    return ChannelError::tls(TlsSetupError::io(to_std(error)));
}

}  // namespace

std::error_code set_keepalive(int fd, std::chrono::seconds idle, std::chrono::seconds interval) {
    const int on = 1;
    const int idle_s = static_cast<int>(idle.count());
    const int interval_s = static_cast<int>(interval.count());
    // The chain stops at the first refusal, so errno belongs to that call; options set before it
    // stay set.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

std::error_code set_user_timeout(int fd, runtime::Duration limit) {
    // Rounds up, then clamps: 2.5 ms gives 3, zero gives 1, and 100 years gives the largest int,
    // since the kernel reads the option as a signed int and refuses negative values.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    const unsigned int value =
        static_cast<unsigned int>(std::clamp<decltype(ms)>(ms, 1, std::numeric_limits<int>::max()));
    if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

// The settings are taken by value so that the coroutine's frame owns them across every suspension.
// An early return destroys the socket or the connection, which closes the descriptor.
asio::awaitable<commons::Result<std::unique_ptr<TlsConnection>, ChannelError>> connect(ConnectSettings settings) {
    const auto executor = co_await asio::this_coro::executor;
    const auto clock = settings.clock ? settings.clock : runtime::current_clock();

    tcp::resolver resolver(executor);
    const std::string service = std::to_string(settings.port);
    auto resolving = resolver.async_resolve(settings.host, service, kTuple);
    auto [resolve_error, results] = co_await std::move(resolving);
    if (resolve_error) co_return commons::Err{ChannelError::io(to_std(resolve_error))};
    if (results.empty())
        co_return commons::Err{ChannelError::io(std::make_error_code(std::errc::host_unreachable),
                                                std::string("Address resolution error"))};
    const tcp::endpoint peer = results.begin()->endpoint();

    tcp::socket socket(executor);
    {
        runtime::Timer limit(executor, clock);
        limit.expires_after(settings.timings.connect);
        auto connecting = socket.async_connect(peer, kTuple);
        auto waiting = limit.async_wait(asio::use_awaitable);
        // The side that loses is cancelled before this resumes. Index 0 is the connect, with its
        // error code still to be checked; index 1 is the timer.
        auto outcome = co_await (std::move(connecting) || std::move(waiting));
        if (outcome.index() == 1) co_return commons::Err{ChannelError::connect_timeout()};
        const auto [connect_error] = std::get<0>(outcome);
        if (connect_error) co_return commons::Err{ChannelError::io(to_std(connect_error))};
    }
    if (auto error = set_keepalive(socket.native_handle(), settings.timings.keepalive_idle,
                                   settings.timings.keepalive_interval))
        LOG_WARN("Cannot set TCP keepalive timeout: {}", error.message());
    // Keep-alive never probes while written data waits for its acknowledgement: this limit is what ends a
    // connection to a server that vanished while requests went out (zepchannel/timings.h).
    if (auto error = set_user_timeout(socket.native_handle(), settings.timings.user_timeout))
        LOG_WARN("Cannot set TCP user timeout: {}", error.message());
    // The writer batches frames itself (io_task.cpp). Nagle's algorithm would hold a request written right
    // after a one-way message (a heartbeat, audit events) until the server acknowledged that one, which a
    // server delays by up to 40 ms (Linux) or 200 ms.
    boost::system::error_code nodelay_error;
    socket.set_option(tcp::no_delay(true), nodelay_error);
    if (nodelay_error) LOG_WARN("Cannot set TCP_NODELAY: {}", nodelay_error.message());
    LOG_TRACE("Connection established to {}", endpoint_text(peer));

    TlsSettings tls;
    tls.anchors = std::move(settings.anchors);
    if (!settings.keystore) co_return commons::Err{ChannelError::tls(TlsSetupError::identity(std::string(kNoSystemIdentity)))};
    auto identity = read_identity(*settings.keystore, settings.keystore_password);
    if (!identity) co_return commons::Err{ChannelError::tls(std::move(identity).error())};
    tls.identity = *std::move(identity);
    auto context = client_context(tls);
    if (!context) co_return commons::Err{ChannelError::tls(std::move(context).error())};

    auto connection = std::make_unique<TlsConnection>(executor, *std::move(context));
    // The connected socket replaces the stream's unopened one; the options set above belong to the
    // descriptor and go with it.
    connection->stream.next_layer() = std::move(socket);
    // Must precede the handshake: the name goes out in the client's first message and is compared
    // while the certificate is verified.
    if (auto named = set_peer_name(connection->stream.native_handle(), settings.host); !named)
        co_return commons::Err{ChannelError::tls(std::move(named).error())};
    {
        runtime::Timer limit(executor, clock);
        limit.expires_after(settings.timings.handshake);
        auto shaking = connection->stream.async_handshake(asio::ssl::stream_base::client, kTuple);
        auto waiting = limit.async_wait(asio::use_awaitable);
        auto outcome = co_await (std::move(shaking) || std::move(waiting));
        // Unlike a late TCP connect, this is a TlsError holding timed_out, so it shows the
        // system's text and not "deadline has elapsed".
        if (outcome.index() == 1)
            co_return commons::Err{ChannelError::tls(TlsSetupError::io(std::make_error_code(std::errc::timed_out)))};
        const auto [handshake_failure] = std::get<0>(outcome);
        if (handshake_failure) co_return commons::Err{handshake_error(handshake_failure, connection->stream.native_handle())};
    }
    LOG_TRACE("Handshake completed to {}", endpoint_text(peer));
    co_return std::move(connection);
}

}  // namespace zepchannel
