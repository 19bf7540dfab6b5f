// Frames per second through a Unix socket pair, and the cost of the message codec.
//
//     build/release/bench/zepipc_bench
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <benchmark/benchmark.h>

#include "zepipc/framing.h"
#include "zepipc/model/message.h"

namespace {

namespace asio = boost::asio;
using namespace zepipc;

constexpr int kFramesPerRound = 1000;

zepipc::Bytes request_payload() {
    return model::encode_message(model::IpcMessage::sync_printers({501, true, std::nullopt, "A4", false})).value();
}

// One writer and one reader task on a single thread: each round sends kFramesPerRound frames of
// `payload` and reads them back on the other end of the pair.
void FramesThroughSocketPair(benchmark::State& state) {
    const Bytes payload =
        state.range(0) == 0 ? request_payload() : Bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    asio::io_context io;
    LocalSocket a(io), b(io);
    asio::local::connect_pair(a, b);
    auto writer = framed_new(std::move(a));
    auto reader = framed_new(std::move(b));

    for (auto _ : state) {
        bool ok = true;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < kFramesPerRound; ++i)
                    if (!co_await writer.write_frame(payload)) ok = false;
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < kFramesPerRound; ++i) {
                    auto frame = co_await reader.read_frame();
                    if (!frame || !frame->has_value() || (*frame)->size() != payload.size()) ok = false;
                }
            },
            asio::detached);
        io.restart();
        io.run();
        if (!ok) state.SkipWithError("a frame was lost");
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerRound);
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<std::int64_t>(payload.size() + 4));
}
// 0 stands for an encoded SyncPrinters request (a typical message of a few dozen bytes).
BENCHMARK(FramesThroughSocketPair)->Arg(0)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void EncodeAndDecodeMessage(benchmark::State& state) {
    const auto message =
        model::IpcMessage::sync_session({"jdoe", "john", 258, 501, 1, "print.example", "acme", Bytes(64, 0xab)});
    for (auto _ : state) {
        auto bytes = model::encode_message(message);
        auto decoded = model::decode_message(*bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeAndDecodeMessage);

}  // namespace

BENCHMARK_MAIN();
