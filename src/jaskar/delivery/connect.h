// Connecting to a printer, and the timed socket operations of the raw socket and LPR senders.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commons/result.h"
#include "jaskar/delivery/error.h"
#include "jaskar/delivery/url.h"

namespace jaskar {

using Duration = std::chrono::steady_clock::duration;

// A TCP connection to the URL's host, on its port or its scheme's default port.
//  - No host: Io (InvalidData) "No host name in the URL"; no port and no default: "No port number in the URL".
//  - An IP literal is the only address; a host name is resolved first, by the system resolver on this thread
//    and outside the time limit; a resolver failure is Io with its text.
//  - The addresses are tried in the resolver's order until one connects or `timeout` has passed since the
//    first try: then NotReady, whatever the single errors were.
boost::asio::awaitable<commons::Result<boost::asio::ip::tcp::socket, JaskarError>> connect(const Url& url,
                                                                                         Duration timeout);

namespace detail {

// Writes all of `bytes` within `limit`: TimedOut ("Timed out sending to the printer") when it passes first.
boost::asio::awaitable<commons::Result<void, IoError>> write_within(boost::asio::ip::tcp::socket& socket,
                                                                    std::span<const std::byte> bytes,
                                                                    Duration limit);

// Reads what is there (at least one byte, or 0 at the end of the stream) within `limit`; TimedOut with
// `waiting_for` in its text when it passes first ("Timed out waiting for {waiting_for}").
boost::asio::awaitable<commons::Result<std::size_t, IoError>> read_within(boost::asio::ip::tcp::socket& socket,
                                                                          std::span<std::byte> buffer,
                                                                          Duration limit,
                                                                          std::string_view waiting_for);

}  // namespace detail
}  // namespace jaskar
