// Envelope round trips per second over TLS on loopback: through the channel (the writer's encoding, the
// I/O task, the frame reader and the envelope's decode) beside a plain loop of the same frames over OpenSSL
// through Asio, in the same run. The ratio of the two is the figure: what the channel's queues, codec and
// tasks cost on top of TLS. The peer is the same echo server for both: it reads each frame and writes it back.
//
//     build/bench/zepchannel_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "zepchannel/io_task.h"
#include "zepchannel/queues.h"
#include "zepchannel/testing/tls_peer.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using zepchannel::TlsStream;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Echoes every frame of one connection until it ends, on a thread of its own.
class EchoServer {
public:
    EchoServer() {
        auto [cert, key] = ca_.issue("server", "IP:127.0.0.1");
        context_ = zepchannel::testing::server_context(cert, key);
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptor_.listen();
        asio::co_spawn(io_, serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> serve() {
        for (;;) {
            auto stream = std::make_shared<TlsStream>(io_, *context_);
            auto [error] = co_await acceptor_.async_accept(stream->next_layer(), kTuple);
            if (error) co_return;
            asio::co_spawn(io_, echo(stream), asio::detached);
        }
    }
    static asio::awaitable<void> echo(std::shared_ptr<TlsStream> stream) {
        auto [shaken] = co_await stream->async_handshake(ssl::stream_base::server, kTuple);
        if (shaken) co_return;
        zepchannel::FrameReader reader;
        std::vector<std::uint8_t> out;
        for (;;) {
            out.clear();
            while (auto next = reader.next()) {
                if (!*next) break;
                const auto n = (*next)->size();
                const std::uint8_t prefix[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                                std::uint8_t(n)};
                out.insert(out.end(), prefix, prefix + 4);
                out.insert(out.end(), (*next)->begin(), (*next)->end());
            }
            if (!out.empty()) {
                auto [werror, written] = co_await asio::async_write(*stream, asio::buffer(out), kTuple);
                if (werror) co_return;
            }
            auto space = reader.prepare();
            auto [rerror, n] = co_await stream->async_read_some(asio::buffer(space.data(), space.size()), kTuple);
            if (rerror) co_return;
            reader.commit(n);
        }
    }

    zepchannel::testing::TestCA ca_;
    std::shared_ptr<ssl::context> context_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

std::unique_ptr<zepchannel::TlsConnection> connect_to(asio::io_context& io, std::uint16_t port) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_none);
    auto connection = std::make_unique<zepchannel::TlsConnection>(io.get_executor(), context);
    connection->stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    connection->stream.handshake(ssl::stream_base::client);
    return connection;
}

// A delivery of a mid-size message, like a query and its answer.
domain::Envelope sample() {
    domain::Envelope e;
    e.content_type = domain::MessageParseError{std::string(static_cast<std::size_t>(512), 'q')};
    return e;
}

void BM_ChannelRoundTrips(benchmark::State& state) {
    EchoServer server;
    asio::io_context io;
    auto queues = zepchannel::make_queues();
    asio::co_spawn(io, zepchannel::io_task(connect_to(io, server.port()), std::move(queues.outgoing),
                                           std::move(queues.incoming_sender), {}),
                   asio::detached);
    const auto envelope = sample();
    const auto in_flight = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto round = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < in_flight; ++i)
                (void)queues.writer.try_send(envelope);
            for (int i = 0; i < in_flight; ++i) {
                auto echoed = co_await queues.incoming.receive();
                benchmark::DoNotOptimize(echoed);
            }
        };
        auto done = asio::co_spawn(io, round(), asio::use_future);
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            io.run_one();
    }
    state.SetItemsProcessed(state.iterations() * in_flight);
    queues.writer.release();
    io.run_for(std::chrono::milliseconds(100));
}

void BM_PlainOpenSslRoundTrips(benchmark::State& state) {
    EchoServer server;
    asio::io_context io;
    auto connection = connect_to(io, server.port());
    const auto frame = *zepchannel::encode_frame(sample());
    const auto in_flight = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> batch, back(frame.size() * in_flight);
    for (int i = 0; i < in_flight; ++i)
        batch.insert(batch.end(), frame.begin(), frame.end());
    for (auto _ : state) {
        asio::write(connection->stream, asio::buffer(batch));
        asio::read(connection->stream, asio::buffer(back));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations() * in_flight);
}

BENCHMARK(BM_ChannelRoundTrips)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_PlainOpenSslRoundTrips)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
