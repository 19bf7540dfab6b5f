// Envelope round trips per second over TLS on loopback: through the channel (the writer's encoding, the
// I/O task, the frame reader and the envelope's decode) beside a plain loop of the same frames over OpenSSL
// through Asio, in the same run. The ratio of the two is the figure: what the channel's queues, codec and
// tasks cost on top of TLS. The peer is the same echo server for both: it reads each frame and writes it back.
// Beside them, requests per second through the remoting actor's Ask over the same TLS channel, the peer
// answering each request delivery with its reply (what an Ask costs on top of the channel: the sender
// path, the pending entry, the waiting task and the actor's mailbox).
//
//     build/bench/zepchannel_bench --benchmark_counters_tabular=true
//
// Where the time goes, from `strace -f` over BM_ChannelRoundTrips/1 and BM_PlainOpenSslRoundTrips/1 (both
// ends in this process, counts per round trip): the plain loop makes 2 epoll waits (the echo server's), 2
// reads and 2 writes; its client blocks in the kernel on one write and one read. The channel made 5.6 epoll
// waits, 3.9 reads and 2 writes: on its side every round trip was the wake-up, the read, the EAGAIN read
// (the reader's next read, which Asio tries before it waits: its reactor is edge-triggered, so a wait alone
// could miss bytes that came after the last read), and three epoll waits with a timeout of 0, one per
// hand-off Asio runs after its reactor (the incoming queue to the round trip's task, the outgoing queue to
// the I/O task, the completion of the TLS write, which Asio posted even when the socket took it at once).
// Now the I/O task writes through a socket that keeps what the kernel does not take, without a completion
// to post (zepchannel/socket.h), and a frame sent on the task's own thread is written at once rather than
// queued (zepchannel/outlet.h): 4 epoll waits, 4 reads and 2 writes; the channel's side is the wake-up, the
// read, the EAGAIN read, one epoll wait of timeout 0 (the incoming queue's hand-off: the runtime's channel
// posts its receiver's resumption) and the write. At 32 in flight its side makes 5 epoll waits, 4 reads (2
// EAGAIN) and 2 writes a round trip, the plain loop's client 2 reads and 2 writes. The round trips were
// once each a task of their own, started and awaited through a future, which cost two hand-offs of their
// own; now one task makes them all, as the connection's task takes every envelope. Both ends set
// TCP_NODELAY, as the channel's connect does: without it on the echo server, a frame the kernel took in two
// writes waited for the delayed acknowledgement (40 ms), and the 32-frame rows measured that.
//
// Instructions of the client's thread per round trip, in the session of the socket's and the outlet's step
// (callgrind, fixed iterations, the difference of two runs; the echo server's thread is the same for both
// loops, 27,600 at 1 and 242,000 at 32 in flight):
//
//     in flight   channel before   channel now   plain loop   both threads, channel/plain
//     1                   42,651        33,462       23,483   1.37x -> 1.19x
//     32                 540,470       452,931      227,129   1.67x -> 1.48x
//
// Since then an incoming envelope is queued in a block of its own (an envelope is about a kilobyte: each of
// its half-dozen moves through the queue was a variant's, the queue's deque took a node per envelope, and the
// receive's coroutine frame, holding the envelope twice, was too large for Asio to reuse and was allocated per
// receive), a channel between tasks no longer broadcasts to the condition variable of its blocking threads,
// and the wire decoder checks UTF-8 64 bytes at a time and reads two-byte lengths inline; a frame's encode
// computes the length once. Instructions per frame, counted inside the loops' handlers only (callgrind
// --toggle-collect on the scheduler's do_run_one, the difference of two runs: counted whole, what runs
// around the round trips, the set-up and the loop's last 100 ms, made the difference wander by thousands a
// frame), in one session:
//
//     in flight   thread        channel before   channel now   plain loop   both threads, channel/plain
//     1           client                32,377        30,506       29,519
//                 echo server           27,693        27,654       29,259   1.02x -> 0.99x
//     32          client                14,173        12,548        7,075
//                 echo server            7,598         7,596        7,604   1.48x -> 1.37x
//
// At 1 in flight the plain loop's client took 23,483 in the earlier session and 29,519 in this one: its
// stream lets OpenSSL release its record buffers once they are empty (Asio's default, which the I/O task
// turns off), and this session that cost it an allocation and a free of them, with OpenSSL's look-ups around
// them, each round trip. The rows of one session are what compare.
//
// What is left at 32 is per frame and is not TLS: of 12,548 a frame against the plain loop's 7,075, the
// decode of a frame into its envelope takes 2,310 (the wire decode 1,510 with three allocations, the
// conversion 280, the envelope's block), the writer's encode 1,670 (the wire form copied from the caller's
// envelope 460, its encode 530, its destruction 560, the outlet 120), the receiver's drop of the envelope
// 470, the runtime's channel 470 (a send 170, a receive 300) and Asio with the reader's loop 550; the plain
// loop writes one frame encoded beforehand and decodes nothing. Allocations are seven a frame (the decode's
// name, text, content and block, the encode's copies of name, text and content), about 1,500 of those
// instructions: 32 frames at once overflow glibc's per-thread cache (seven blocks of a size) into its slower
// bins. The channel posts a waiting receiver's resumption about three times a 32-frame round (50 instructions
// a frame): a fast path there would not pay at 32; at 1 in flight it would save the epoll wait of timeout 0 a
// round trip, but the channel promises never to resume a receiver inside its sender's call.
//
// Wall-clock medians on the shared machine (five repetitions each, the old build and the new in turns), in us,
// with the median of the rounds' ratios; the socket's and the outlet's step, with the machine's load between
// 1 and 8.5:
//
//     in flight   rounds   channel before / plain   channel now / plain
//     1           8        72.5 / 52.1 (1.46x)      59.0 / 56.4 (1.12x, rounds 0.91-1.39x)
//     1           10       81.9 / 60.3 (1.36x)      78.3 / 61.2 (1.27x, rounds 1.03-1.73x)
//     32          8        206.9 / 107.1 (1.71x)    167.7 / 108.4 (1.41x, rounds 1.19-1.89x)
//     32          10       221.0 / 128.3 (1.63x)    192.4 / 133.0 (1.40x, rounds 1.15-1.80x)
//
// The envelope's block and the codec's step, with the machine's load between 4.2 and 6.9 (the wall time
// moves less than the instructions: the round trip waits as much on the two threads' wake-ups and system
// calls as on the client's work):
//
//     in flight   rounds   channel before / plain                channel now / plain
//     1           16       62.2 / 46.4 (1.30x, rounds 0.91-1.85x)   59.1 / 48.6 (1.27x, rounds 0.85-1.90x)
//     32          16       175.2 / 109.5 (1.62x, rounds 1.36-1.97x) 163.2 / 105.9 (1.53x, rounds 1.29-2.01x)
//
// Since then a frame is written from the envelope itself (domain::EnvelopeEncoding): its name, a parse-error
// report's text and a delivery's own fields go straight into the frame, and only a delivery's message (and
// the rare hellos, heartbeats and subscriptions) through its wire record; and an incoming frame's wire record
// is merged in place instead of being returned in a result and moved out of it. Instructions per frame as
// above, in another session; the benchmark library here takes no fixed iteration count, so the frames are
// counted by the calls of the I/O task's decode and the difference is that of a run of 0.5 s and one of 3 s
// under callgrind (the plain loop's code did not change; its row is the session's above):
//
//     in flight   thread        channel before   channel now   plain loop   both threads, channel/plain
//     1           client                30,655        29,806       29,519
//                 echo server           27,665        27,742       29,259   0.99x -> 0.98x
//     32          client                12,625        11,652        7,075
//                 echo server            7,953         7,910        7,604   1.40x -> 1.33x
//
// At 32 a frame now takes four allocations instead of seven (none on the writer's side for the sample): the
// writer's encode is 840 instructions (the envelope's measure and write 260 with the text's copy into the
// frame, the frame's buffer made ready and checked by the codec 200, the outlet 150). What is left against
// the plain loop: the decode of a frame into its envelope 2,230 (the wire decode 1,430 with the name's, the
// content's and the text's allocations, the conversion 280, the envelope's block), the receiver's drop of the
// envelope 460 (three frees), the runtime's channel 470 and Asio with the reader's loop 550. The content's
// allocation is the union's, which holds every message member on the heap; the name's and the text's are
// the envelope's own strings. A delivery still copies its message into the message's wire record on the way
// out (the Ask rows carry that).
//
// Wall-clock medians (16 rounds, the old program and the new in turns, five repetitions each, in us; the
// machine's load between 4.2 and 9.9):
//
//     in flight   channel before / plain                   channel now / plain
//     1           46.0 / 38.4 (1.20x, rounds 0.87-1.47x)   45.0 / 39.7 (1.13x, rounds 1.08-1.48x)
//     32          131.7 / 85.9 (1.53x, rounds 1.03-2.05x)  123.1 / 84.4 (1.46x, rounds 1.05-1.90x)
//
// Since then a frame is read straight into its envelope (domain::decode_envelope_into): no wire record to fill,
// convert and destroy, no union payload on the heap, a delivery's UUIDs parsed where their texts lie in the
// input; and a UUID's parse reads its digits through a table without a branch a digit. Instructions per frame
// as above (the client's thread; the decode alone counted with --toggle-collect on decode_incoming):
//
//     in flight   thread        channel before   channel now   plain loop   both threads, channel/plain
//     32          client                11,680        11,066        7,075
//                 echo server            7,890         7,893        7,604   1.33x -> 1.29x
//
// The decode of the sample frame is 1,630 instructions instead of 2,240, three allocations instead of four
// (the envelope's block, its name, its text). A delivery gains more: in the Ask rows, whose frames are
// deliveries both ways, a frame's decode is 7,160 instead of 11,120, of which the UUIDs' parse 810 instead of
// 2,180. Of the 11,066 a frame at 32, against the plain loop's 7,075: the decode 1,630 (the three allocations
// 450, as 32 frames at once miss glibc's per-thread cache; the texts' UTF-8 check 270; their copies 270), the
// writer's encode 840, the receiver's drop 460, the runtime's channel 470, Asio and the reader's loop 550.
//
// Wall-clock medians (10 rounds, the old program and the new in turns, five repetitions each, in us; a quiet
// machine, load under 1):
//
//     in flight   channel before / plain                   channel now / plain
//     1           39.2 / 32.5 (1.20x, rounds 1.15-1.26x)   39.3 / 32.9 (1.18x, rounds 1.11-1.24x)
//     32          100.9 / 70.3 (1.42x, rounds 1.24-1.66x)  97.6 / 70.3 (1.38x, rounds 1.19-1.56x)
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "clientapp/core/config.h"
#include "commons/log.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "runtime/system.h"
#include "zepchannel/io_task.h"
#include "zepchannel/queues.h"
#include "zepchannel/testing/tls_peer.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using zepchannel::TlsStream;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Echoes every frame of one connection until it ends, on a thread of its own; with `answer`, it answers
// each request delivery with its reply instead and drops every other envelope.
class EchoServer {
public:
    explicit EchoServer(bool answer = false) : answer_(answer) {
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
            // An answer is not held back for the acknowledgement of the one before (Nagle's algorithm), as
            // the client does not hold its frames (zepchannel/connect.h).
            stream->next_layer().set_option(tcp::no_delay(true));
            asio::co_spawn(io_, echo(stream, answer_), asio::detached);
        }
    }
    // The reply to a request frame's payload; empty for anything else.
    static std::vector<std::uint8_t> reply_to(std::span<const std::uint8_t> payload) {
        auto envelope = zepchannel::decode_envelope(payload);
        if (!envelope) return {};
        const auto* d = std::get_if<domain::RemoteDelivery>(&envelope->content_type);
        if (!d || d->is_response) return {};
        return *zepchannel::encode_frame(domain::Envelope::with_delivery(domain::RemoteDelivery::reply(*d, d->message)));
    }
    static asio::awaitable<void> echo(std::shared_ptr<TlsStream> stream, bool answer) {
        auto [shaken] = co_await stream->async_handshake(ssl::stream_base::server, kTuple);
        if (shaken) co_return;
        zepchannel::FrameReader reader;
        std::vector<std::uint8_t> out;
        for (;;) {
            out.clear();
            while (auto next = reader.next()) {
                if (!*next) break;
                if (answer) {
                    const auto reply = reply_to(**next);
                    out.insert(out.end(), reply.begin(), reply.end());
                    continue;
                }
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

    bool answer_;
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
    // As the channel's connect step sets it (zepchannel/connect.h): the writer batches frames itself.
    connection->stream.next_layer().set_option(tcp::no_delay(true));
    connection->stream.handshake(ssl::stream_base::client);
    return connection;
}

// An envelope the size of a mid-size delivery, like a query and its answer.
domain::Envelope sample() {
    domain::Envelope e;
    e.content_type = domain::MessageParseError{std::string(static_cast<std::size_t>(512), 'q')};
    return e;
}

void BM_ChannelRoundTrips(benchmark::State& state) {
    EchoServer server;
    asio::io_context io(1);  // one thread, as an arbiter's loop (the remoting actor's, where the I/O task runs)
    auto queues = zepchannel::make_queues();
    asio::co_spawn(io, zepchannel::io_task(connect_to(io, server.port()), std::move(queues.outgoing),
                                           std::move(queues.incoming_sender), {}),
                   asio::detached);
    const auto envelope = sample();
    const auto in_flight = static_cast<int>(state.range(0));
    // One task makes every round trip, as the connection's own task takes every envelope: a task
    // started and awaited through a future per round trip cost two hand-offs of its own each time.
    bool finished = false;
    auto rounds = [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            for (int i = 0; i < in_flight; ++i)
                (void)queues.writer.try_send(envelope);
            for (int i = 0; i < in_flight; ++i) {
                auto echoed = co_await queues.incoming.receive();
                benchmark::DoNotOptimize(echoed);
            }
        }
        finished = true;
    };
    asio::co_spawn(io, rounds(), asio::detached);
    while (!finished)
        io.run_one();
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

// Keeps the actor's records out of the benchmark's table.
struct Quiet final : commons::log::Backend {
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return false; }
    void write(commons::log::Level, std::string_view, std::string_view) noexcept override {}
};

// The remoting actor on a system of its own thread, online on a TLS channel to the answering server.
class AskingSystem {
public:
    explicit AskingSystem(std::uint16_t port) {
        commons::log::set_backend(std::make_shared<Quiet>());
        auto connection = connect_to(io_, port);
        auto queues = zepchannel::make_queues();
        asio::co_spawn(io_, zepchannel::io_task(std::move(connection), std::move(queues.outgoing),
                                                std::move(queues.incoming_sender), {}),
                       asio::detached);
        io_thread_ = std::thread([this] { io_.run(); });
        std::promise<Started> started;
        auto ready = started.get_future();
        system_thread_ = std::thread([&started, &queues] {
            runtime::System system;
            auto config = std::make_shared<zepmorvik::config::CoreConfiguration>();
            config->primary_address = "127.0.0.1";
            auto settings = morvik::actor::remoting::Settings::service();
            settings.configuration = [config] { return config; };
            settings.client_uuid = [](const zepmorvik::config::CoreConfiguration&) { return commons::Uuid::new_v4(); };
            auto remoting = system.new_arbiter("remoting").start(morvik::actor::remoting::RemotingActor(settings));
            morvik::actor::remoting::Connected connected{std::move(queues.incoming), std::move(queues.writer)};
            remoting.do_send(std::move(connected));
            remoting.do_send(morvik::actor::remoting::HelloOk{});
            // The data layer's road: through the proxy, which finds the remoting actor in the registry.
            (void)system.registry().set(remoting);
            auto proxy = system.new_arbiter("remotingproxy").start(morvik::actor::remotingproxy::RemotingProxy{});
            started.set_value(Started{remoting, proxy, system.arbiter().executor()});
            system.run();
        });
        started_.emplace(ready.get());
    }
    ~AskingSystem() {
        asio::post(started_->executor, [] { runtime::System::current().stop(0); });
        system_thread_.join();
        work_.reset();
        io_.stop();
        io_thread_.join();
        commons::log::set_backend(nullptr);
    }

    // Sends `count` Asks at once from the system's thread, to the remoting actor or through the proxy, and
    // waits for every answer.
    void ask_all(int count, const domain::RemoteDelivery& request, bool through_proxy = false) {
        auto round = [](runtime::Recipient<morvik::actor::remoting::Ask> to, int n,
                        domain::RemoteDelivery d) -> asio::awaitable<void> {
            std::vector<asio::awaitable<runtime::RequestResult<morvik::actor::remoting::Ask>>> asks;
            for (int i = 0; i < n; ++i) asks.push_back(to.send(morvik::actor::remoting::Ask{std::nullopt, d}));
            for (auto& asking : asks) {
                auto answer = co_await std::move(asking);
                if (!answer || !*answer) throw std::runtime_error("an Ask failed");
            }
        };
        runtime::Recipient<morvik::actor::remoting::Ask> to =
            through_proxy ? started_->proxy.recipient<morvik::actor::remoting::Ask>()
                          : started_->remoting.recipient<morvik::actor::remoting::Ask>();
        asio::co_spawn(started_->executor, round(std::move(to), count, request), asio::use_future).get();
    }

private:
    struct Started {
        runtime::Addr<morvik::actor::remoting::RemotingActor> remoting;
        runtime::Addr<morvik::actor::remotingproxy::RemotingProxy> proxy;
        runtime::Executor executor;
    };
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::thread io_thread_;
    std::thread system_thread_;
    std::optional<Started> started_;
};

void asks(benchmark::State& state, bool through_proxy) {
    EchoServer server(true);
    AskingSystem system(server.port());
    const auto request = domain::RemoteDelivery::to_primary(
        domain::RemoteMessage(domain::remote_message::UnsupportedRemoteMessage{std::string(512, 'q')}));
    system.ask_all(1, request);  // online: the hello and the first Ask are through
    const auto in_flight = static_cast<int>(state.range(0));
    for (auto _ : state) system.ask_all(in_flight, request, through_proxy);
    state.SetItemsProcessed(state.iterations() * in_flight);
}

void BM_RemotingAsks(benchmark::State& state) { asks(state, false); }
void BM_ProxyAsks(benchmark::State& state) { asks(state, true); }

BENCHMARK(BM_ChannelRoundTrips)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_PlainOpenSslRoundTrips)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_RemotingAsks)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_ProxyAsks)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
