/*
 * Plays the server by hand against the client connection that the I/O task takes over.
 * connected_pair() comes first and yields both ends with the handshake done; the other coroutines
 * then act on the server's stream, which they borrow by reference and which must outlive them.
 * Stream errors in server_reads(), server_drains() and server_shutdown() come back as values,
 * while connected_pair() and server_writes() let them throw. The remaining helpers build envelopes
 * and frames and reduce received envelopes to comparable text.
 */
#include "zepchannel/testing/io_task_peer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zepchannel/frame.h"
#include "zepchannel/testing/tls_peer.h"

namespace zepchannel::testing {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;
// Hands the error code back in a tuple instead of throwing, so an ended stream is an ordinary
// result for a test to look at.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<Pair> connected_pair() {
    auto executor = co_await asio::this_coro::executor;
    TestCA ca;
    auto [cert, key] = ca.issue("server", "IP:127.0.0.1");
    Pair pair;
    pair.server_context = server_context(cert, key);
    auto client_context = std::make_shared<ssl::context>(ssl::context::tls_client);
    // The certificate comes from a CA that exists just in this function, so the client is told not
    // to verify it.
    client_context->set_verify_mode(ssl::verify_none);
    pair.client = std::make_unique<TlsConnection>(executor, client_context);
    pair.server = std::make_unique<TlsStream>(executor, *pair.server_context);
    // Port 0 lets the kernel pick a free port, which local_endpoint() then gives to the connect;
    // the constructor also starts listening, so the connect cannot come too early.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto accepting = acceptor.async_accept(pair.server->next_layer(), asio::use_awaitable);
    auto connecting = pair.client->stream.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    co_await (std::move(accepting) && std::move(connecting));
    auto server_side = pair.server->async_handshake(ssl::stream_base::server, asio::use_awaitable);
    auto client_side = pair.client->stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    // Each side of a handshake waits for the other's messages, so the two must run together;
    // awaited one after the other, the first would never finish.
    co_await (std::move(server_side) && std::move(client_side));
    co_return pair;
}

asio::awaitable<Received> server_reads(TlsStream& server, std::size_t count) {
    Received got;
    FrameReader reader;
    for (;;) {
        while (auto next = reader.next()) {
            if (!*next) break;
            got.envelopes.push_back(*decode_envelope(**next));
            // Tested after an envelope is added, so a count of 0 never matches and the read goes
            // on until the stream ends.
            if (got.envelopes.size() == count) co_return got;
        }
        auto space = reader.prepare();
        auto [error, n] = co_await server.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
        if (error) {
            // Asio's TLS stream reports eof when the peer sent close_notify; a connection cut
            // without it gives a different error and leaves this false.
            got.clean_end = error == asio::error::eof;
            co_return got;
        }
        reader.commit(n);
    }
}

asio::awaitable<bool> server_drains(TlsStream& server, std::size_t count) {
    std::vector<std::uint8_t> sink(std::min<std::size_t>(count, 64 * 1024));
    while (count > 0) {
        auto [error, n] =
            co_await server.async_read_some(asio::buffer(sink.data(), std::min(count, sink.size())), kTuple);
        if (error) co_return false;
        count -= n;
    }
    co_return true;
}

asio::awaitable<void> server_writes(TlsStream& server, Bytes bytes) {
    // The bytes are a by-value parameter and so live in the coroutine's frame until the write is
    // done; the buffer merely points at them.
    co_await asio::async_write(server, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> server_shutdown(TlsStream& server) {
    (void)co_await server.async_shutdown(kTuple);
}

asio::awaitable<std::vector<domain::Envelope>> drain(runtime::ChannelReceiver<IncomingEnvelope>& incoming) {
    std::vector<domain::Envelope> all;
    while (auto e = co_await incoming.receive())
        all.push_back(std::move(**e));
    co_return all;
}

Bytes frame_of(const domain::Envelope& envelope) {
    return *encode_frame(envelope);
}

domain::Envelope parse_error(std::string text) {
    domain::Envelope e;
    e.content_type = domain::MessageParseError{std::move(text)};
    return e;
}

std::vector<std::string> texts(const std::vector<domain::Envelope>& envelopes) {
    std::vector<std::string> out;
    for (const auto& e : envelopes) {
        if (const auto* p = std::get_if<domain::MessageParseError>(&e.content_type))
            out.push_back(p->explaining_message);
        else
            out.push_back(e.content_type.index() == 0 ? "<unknown>" : "<other>");
    }
    return out;
}

}  // namespace zepchannel::testing
