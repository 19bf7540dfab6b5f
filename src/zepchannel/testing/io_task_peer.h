// The I/O task tests' server side: a connected TLS pair on loopback and the server end's reads, writes and
// shutdown, as coroutines compiled once in io_task_peer.cpp (the TLS stream's composed operations are the
// heaviest code of those tests). Included by tests alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "domain/model/remoting.h"
#include "runtime/channel.h"
#include "zepchannel/connection.h"
#include "zepchannel/queues.h"

namespace zepchannel::testing {

using Bytes = std::vector<std::uint8_t>;

// Both ends of one TLS connection on loopback: the client's as the I/O task takes it, the server's as a
// stream the test drives by hand.
struct Pair {
    std::unique_ptr<TlsConnection> client;
    std::shared_ptr<asio::ssl::context> server_context;
    std::unique_ptr<TlsStream> server;
};

boost::asio::awaitable<Pair> connected_pair();

// Reads frames at the server until `count` have come or the stream ends; the envelopes, and whether the
// stream ended with the client's close_notify.
struct Received {
    std::vector<domain::Envelope> envelopes;
    bool clean_end = false;
};
boost::asio::awaitable<Received> server_reads(TlsStream& server, std::size_t count);

// Reads and drops `count` bytes at the server, whatever frames they belong to; false when the stream ended
// first.
boost::asio::awaitable<bool> server_drains(TlsStream& server, std::size_t count);

// Writes all of `bytes` at the server.
boost::asio::awaitable<void> server_writes(TlsStream& server, Bytes bytes);

// Shuts the server's TLS session down (close_notify), whatever the client does.
boost::asio::awaitable<void> server_shutdown(TlsStream& server);

// Every envelope until the queue ends.
boost::asio::awaitable<std::vector<domain::Envelope>> drain(runtime::ChannelReceiver<IncomingEnvelope>& incoming);

Bytes frame_of(const domain::Envelope& envelope);

domain::Envelope parse_error(std::string text);

// Each envelope's parse-error text, "<unknown>" for an Unknown one and "<other>" for anything else.
std::vector<std::string> texts(const std::vector<domain::Envelope>& envelopes);

}  // namespace zepchannel::testing
