/*
 * Opens TCP connections and does single timed reads and writes, as coroutines. connect() checks
 * the URL, turns its host into endpoints and tries them one after another against one shared
 * deadline. Each socket operation is raced against a timer in a parallel group: the first to
 * finish cancels the other, and the order of completion tells which one won. write_within() and
 * read_within() use the same race with a new timer for each call.
 */
#include "jaskar/delivery/connect.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "commons/log.h"
#include "jaskar/delivery/sender.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using commons::Err;

commons::Result<std::vector<tcp::endpoint>, JaskarError> addresses_of(std::string_view host, std::uint16_t port) {
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(std::string(host), ec);
    if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo() needs a terminated string, which a string_view does not promise.
    const std::string name(host);
    if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have their own text.
        const std::string text = rc == EAI_SYSTEM ? std::error_code(errno, std::system_category()).message()
                                                  : std::string(::gai_strerror(rc));
        return Err{IoError(IoErrorKind::Other, fmt::format("failed to lookup address information: {}", text))};
    }
    std::vector<tcp::endpoint> out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        tcp::endpoint endpoint;
        // Guards the copy below: an address larger than the endpoint's storage is skipped.
        if (a->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        endpoint.resize(a->ai_addrlen);
        // The lookup was made without a service, so the copied address has no port until here.
        endpoint.port(port);
        out.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return out;
}

}  // namespace

asio::awaitable<commons::Result<tcp::socket, JaskarError>> connect(const Url& url, Duration timeout) {
    // Tested before the port, so a URL with neither reports the missing host.
    if (url.host().empty()) co_return Err{IoError(IoErrorKind::InvalidData, "No host name in the URL")};
    const std::optional<std::uint16_t> port = url.port() ? url.port() : default_port(url.scheme());
    if (!port) co_return Err{IoError(IoErrorKind::InvalidData, "No port number in the URL")};
    auto addresses = addresses_of(url.connect_host(), *port);
    if (!addresses) co_return Err{std::move(addresses).error()};

    const auto executor = co_await asio::this_coro::executor;
    // Set once, outside the loop, so all addresses share the time. Cancelling a wait does not
    // change the expiry, and the next try gets only what is left.
    asio::steady_timer deadline(executor, timeout);
    for (const auto& endpoint : *addresses) {
        // Each address gets a new socket; a failed one is closed when its turn ends.
        tcp::socket socket(executor);
        auto race = asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::deferred),
                                                            deadline.async_wait(asio::deferred));
        // The group completes only after both operations have ended, the cancelled one included,
        // so the timer can be waited on again in the next turn.
        auto outcome = co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // Holds the operations' indexes in the order they finished: 0 is the connect, 1 the timer.
        const auto& order = std::get<0>(outcome);
        if (order[0] == 1) break;  // the deadline came first
        if (const auto& ec = std::get<1>(outcome); ec) {
            LOG_TRACE("Connecting to {} failed: {}", endpoint.address().to_string(), ec.message());
            continue;
        }
        LOG_DEBUG("Connected to {}", endpoint.address().to_string());
        co_return std::move(socket);
    }
    // Reached when the deadline passes, when every address has failed, or when the lookup gave no
    // usable address.
    co_return Err{JaskarError::not_ready()};
}

namespace detail {

// Neither the socket nor the bytes are copied, so both must live until the coroutine ends. After a
// timeout, part of the bytes may already have been sent.
asio::awaitable<commons::Result<void, IoError>> write_within(tcp::socket& socket, std::span<const std::byte> bytes,
                                                             Duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto race = asio::experimental::make_parallel_group(
        asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), asio::deferred),
        timer.async_wait(asio::deferred));
    auto outcome = co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Has to come before the error check: when the timer wins, the write ends as cancelled, and
    // that would be reported instead of the timeout.
    if (std::get<0>(outcome)[0] == 1) co_return Err{IoError(IoErrorKind::TimedOut, "Timed out sending to the printer")};
    if (const auto& ec = std::get<1>(outcome); ec) co_return Err{IoError::from_code(ec)};
    co_return commons::Result<void, IoError>{};
}

asio::awaitable<commons::Result<std::size_t, IoError>> read_within(tcp::socket& socket, std::span<std::byte> buffer,
                                                                   Duration limit, std::string_view waiting_for) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto race = asio::experimental::make_parallel_group(
        socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred),
        timer.async_wait(asio::deferred));
    auto outcome = co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (std::get<0>(outcome)[0] == 1)
        co_return Err{IoError(IoErrorKind::TimedOut, fmt::format("Timed out waiting for {}", waiting_for))};
    if (const auto& ec = std::get<1>(outcome); ec) {
        // The peer closing its side is an ordinary end, given as 0 bytes, so callers can tell it
        // from a failed read.
        if (ec == asio::error::eof) co_return std::size_t{0};
        co_return Err{IoError::from_code(ec)};
    }
    // The outcome holds the order, the read's error, its byte count and then the timer's error.
    co_return std::get<2>(outcome);
}

}  // namespace detail
}  // namespace jaskar
