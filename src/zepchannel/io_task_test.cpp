#include "zepchannel/io_task.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "runtime/testing/support.h"
#include "zepchannel/queues.h"
#include "zepchannel/testing/tls_peer.h"

namespace zepchannel {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Both ends of one TLS connection on loopback: the client's as the I/O task takes it, the server's as a
// stream the test drives by hand.
struct Pair {
    std::unique_ptr<TlsConnection> client;
    std::shared_ptr<ssl::context> server_context;
    std::unique_ptr<TlsStream> server;
};

asio::awaitable<Pair> connected_pair() {
    auto executor = co_await asio::this_coro::executor;
    testing::TestCA ca;
    auto [cert, key] = ca.issue("server", "IP:127.0.0.1");
    Pair pair;
    pair.server_context = testing::server_context(cert, key);
    auto client_context = std::make_shared<ssl::context>(ssl::context::tls_client);
    client_context->set_verify_mode(ssl::verify_none);
    pair.client = std::make_unique<TlsConnection>(executor, client_context);
    pair.server = std::make_unique<TlsStream>(executor, *pair.server_context);
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto accepting = acceptor.async_accept(pair.server->next_layer(), asio::use_awaitable);
    auto connecting = pair.client->stream.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    co_await (std::move(accepting) && std::move(connecting));
    auto server_side = pair.server->async_handshake(ssl::stream_base::server, asio::use_awaitable);
    auto client_side = pair.client->stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_await (std::move(server_side) && std::move(client_side));
    co_return pair;
}

Bytes frame_of(const domain::Envelope& envelope) {
    return *encode_frame(envelope);
}

domain::Envelope parse_error(std::string text) {
    domain::Envelope e;
    e.content_type = domain::MessageParseError{std::move(text)};
    return e;
}

// Reads frames at the server until `count` have come or the stream ends; the envelopes, and whether the
// stream ended with the client's close_notify.
struct Received {
    std::vector<domain::Envelope> envelopes;
    bool clean_end = false;
};
asio::awaitable<Received> server_reads(TlsStream& server, std::size_t count) {
    Received got;
    FrameReader reader;
    for (;;) {
        while (auto next = reader.next()) {
            if (!*next) break;
            got.envelopes.push_back(*decode_envelope(**next));
            if (got.envelopes.size() == count) co_return got;
        }
        auto space = reader.prepare();
        auto [error, n] = co_await server.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
        if (error) {
            got.clean_end = error == asio::error::eof;
            co_return got;
        }
        reader.commit(n);
    }
}

asio::awaitable<std::vector<domain::Envelope>> drain(runtime::ChannelReceiver<domain::Envelope>& incoming) {
    std::vector<domain::Envelope> all;
    while (auto e = co_await incoming.receive())
        all.push_back(std::move(*e));
    co_return all;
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

TEST(IoTask, CarriesEnvelopesBothWaysAndClosesCleanlyWhenTheWriterGoes) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        // Three envelopes wait before the task starts; the writer goes at once.
        for (const char* text : {"one", "two", "three"})
            CO_ASSERT_TRUE(queues.writer.try_send(parse_error(text)));
        auto writer = queues.writer;
        queues.writer.release();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);

        // The server's frames arrive in order, whatever their content.
        Bytes burst = frame_of(parse_error("a"));
        const Bytes empty{0, 0, 0, 0};
        burst.insert(burst.end(), empty.begin(), empty.end());
        const Bytes b = frame_of(parse_error("b"));
        burst.insert(burst.end(), b.begin(), b.end());
        co_await asio::async_write(*pair.server, asio::buffer(burst), asio::use_awaitable);
        std::vector<domain::Envelope> first;
        for (int i = 0; i < 3; ++i)
            first.push_back(*co_await queues.incoming.receive());
        EXPECT_EQ(texts(first), (std::vector<std::string>{"a", "<unknown>", "b"}));

        writer.release();  // the last writer: the queue ends behind the three envelopes
        auto got = co_await server_reads(*pair.server, 4);
        EXPECT_EQ(texts(got.envelopes), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(got.clean_end) << "the session ends with close_notify";
        (void)co_await pair.server->async_shutdown(kTuple);
        auto rest = co_await drain(queues.incoming);
        EXPECT_TRUE(rest.empty());
        EXPECT_TRUE(writer.closed());
    }());
}

TEST(IoTask, HostileFramesEndTheConnectionAfterTheFramesBeforeThem) {
    struct Case {
        const char* what;
        Bytes tail;
        bool close_after = false;  // the server closes its side after the tail
    };
    const Bytes garbage = {0, 0, 0, 2, 0x0f, 0x01};
    const Case cases[] = {
        {"a length of 10,000,001", {0x00, 0x98, 0x96, 0x81, 0x08, 0x01}},
        {"a payload that does not decode", garbage},
        {"a stream cut inside a frame", {0, 0, 0, 10, 0x08, 0x01}, true},
        {"a stream cut inside a prefix", {0, 0}, true},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        runtime::testing::run_until_done(io, [](const Case& c) -> asio::awaitable<void> {
            auto pair = co_await connected_pair();
            auto queues = make_queues();
            auto executor = co_await asio::this_coro::executor;
            asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                             std::move(queues.incoming_sender), IoSettings{}), asio::detached);
            Bytes bytes = frame_of(parse_error("before"));
            bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
            co_await asio::async_write(*pair.server, asio::buffer(bytes), asio::use_awaitable);
            if (c.close_after) (void)co_await pair.server->async_shutdown(kTuple);
            auto all = co_await drain(queues.incoming);
            EXPECT_EQ(texts(all), std::vector<std::string>{"before"}) << c.what;
            // Nothing written from now on reaches the server: the queue has closed.
            EXPECT_TRUE(queues.writer.closed()) << c.what;
            EXPECT_FALSE(queues.writer.try_send(parse_error("late"))) << c.what;
        }(c));
    }
}

TEST(IoTask, WaitsWhileTheIncomingQueueIsFull) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        auto pair = co_await connected_pair();
        auto queues = make_queues(2);
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);
        Bytes bytes;
        for (int i = 0; i < 6; ++i) {
            const Bytes f = frame_of(parse_error(std::to_string(i)));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        co_await asio::async_write(*pair.server, asio::buffer(bytes), asio::use_awaitable);
        co_await runtime::testing::settle(executor);
        // Two wait in the queue; the rest wait in the connection, and none is lost.
        std::vector<domain::Envelope> got;
        for (int i = 0; i < 6; ++i)
            got.push_back(*co_await queues.incoming.receive());
        EXPECT_EQ(texts(got), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
        queues.writer.release();
        (void)co_await server_reads(*pair.server, 1);
        (void)co_await pair.server->async_shutdown(kTuple);
        (void)co_await drain(queues.incoming);
    }());
}

}  // namespace
}  // namespace zepchannel
