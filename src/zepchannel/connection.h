// One TLS connection to the print server: the stream over its TCP socket (zepchannel/socket.h) and the TLS
// context it was made with, which the stream needs for its whole life.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "runtime/clock.h"
#include "zepchannel/socket.h"

namespace zepchannel {

namespace asio = boost::asio;
using TlsStream = asio::ssl::stream<ChannelSocket>;

struct TlsConnection {
    TlsConnection(const runtime::Executor& executor, std::shared_ptr<asio::ssl::context> tls)
        : context(std::move(tls)), stream(executor, *context) {}

    std::shared_ptr<asio::ssl::context> context;
    TlsStream stream;
};

// "address:port" of an endpoint, with brackets around an IPv6 address.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace zepchannel
