// Frames per second through a Unix socket pair, and the cost of the message codec.
//
//     build/bench/bench/zepipc_bench
//
// FramesThroughSocketPair runs each round twice on the same socket pair: once through FramedStream
// (one writer and one reader task on one thread) and once as a plain loop of system calls doing the
// same work (one writev per frame, reads into a reused buffer, frames taken apart in place). The
// counter `vs_plain` is the plain loop's time over FramedStream's: 1.0 means no overhead at all.
//
// hand_back:1 is how the programs read: the service's request loop (zepipc::ipc::serve) and the app's event
// listener (zepipc::ipc::accept_loop) hand each payload back with the next read_frame(), so its memory carries
// the next frame. hand_back:0 is a reader that keeps each payload: every frame is a new vector, and one larger
// than the read buffer is faulted in and cleared as it grows, which at 1 MiB is most of the cost. No program
// reads a stream of frames so: the app's connector (zepipc::ipc::receive) reads one reply per connection and
// keeps it, as its caller needs it.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerRound = 1000;

zepipc::Bytes request_payload() {
    return model::encode_message(model::IpcMessage::sync_printers({501, true, std::nullopt, "A4", false})).value();
}

// The same round as a C program would write it: both ends non-blocking on one thread, writing while
// the socket takes more and reading while something is there. Returns false when a frame was lost.
class PlainLoop {
public:
    PlainLoop(int write_fd, int read_fd, const Bytes& payload)
        : write_fd_(write_fd),
          read_fd_(read_fd),
          payload_(payload),
          buffer_(std::max(kInitialBufferSize, kFrameHeaderLength + payload.size())) {
        for (int fd : {write_fd, read_fd})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const auto n = payload.size();
        header_ = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    }

    bool round() {
        int sent = 0;
        int received = 0;
        std::size_t offset = 0;  // into the frame being written
        const std::size_t frame_length = kFrameHeaderLength + payload_.size();
        std::size_t begin = 0;
        std::size_t end = 0;
        while (received < kFramesPerRound) {
            while (sent < kFramesPerRound) {
                iovec parts[2];
                int count = 0;
                if (offset < kFrameHeaderLength)
                    parts[count++] = {header_.data() + offset, kFrameHeaderLength - offset};
                const std::size_t payload_offset = offset > kFrameHeaderLength ? offset - kFrameHeaderLength : 0;
                parts[count++] = {const_cast<std::uint8_t*>(payload_.data()) + payload_offset,
                                  payload_.size() - payload_offset};
                const ssize_t n = ::writev(write_fd_, parts, count);
                if (n < 0) {
                    if (errno == EAGAIN) break;
                    return false;
                }
                offset += static_cast<std::size_t>(n);
                if (offset == frame_length) {
                    offset = 0;
                    ++sent;
                }
            }
            const ssize_t n = ::read(read_fd_, buffer_.data() + end, buffer_.size() - end);
            if (n < 0 && errno != EAGAIN) return false;
            if (n > 0) end += static_cast<std::size_t>(n);
            while (end - begin >= kFrameHeaderLength) {
                const std::uint8_t* p = buffer_.data() + begin;
                const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                           (std::size_t{p[2]} << 8) | std::size_t{p[3]};
                if (end - begin < kFrameHeaderLength + length) break;
                if (length != payload_.size()) return false;
                benchmark::DoNotOptimize(p[kFrameHeaderLength]);
                begin += kFrameHeaderLength + length;
                ++received;
            }
            if (begin == end) {
                begin = end = 0;
            } else if (end == buffer_.size()) {
                std::memmove(buffer_.data(), buffer_.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
        }
        return true;
    }

private:
    int write_fd_;
    int read_fd_;
    const Bytes& payload_;
    std::array<std::uint8_t, kFrameHeaderLength> header_{};
    Bytes buffer_;
};

bool framed_round(asio::io_context& io, FramedStream& writer, FramedStream& reader, const Bytes& payload,
                  bool hand_back) {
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
            Bytes done;  // with hand_back, each payload goes back to the reader once looked at
            for (int i = 0; i < kFramesPerRound; ++i) {
                auto reading = reader.read_frame(std::move(done));
                auto frame = co_await std::move(reading);
                if (!frame || !frame->has_value() || (*frame)->size() != payload.size()) {
                    ok = false;
                    continue;
                }
                if (hand_back) done = std::move(**frame);
            }
        },
        asio::detached);
    io.restart();
    io.run();
    return ok;
}

// Each round sends kFramesPerRound frames of `payload` and reads them back on the other end of the
// pair; the reported time is FramedStream's. The second argument says whether the reader hands each
// payload back (as the app's connection loop does) or drops it.
void FramesThroughSocketPair(benchmark::State& state) {
    const Bytes payload =
        state.range(0) == 0 ? request_payload() : Bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    asio::io_context io;
    LocalSocket a(io), b(io);
    asio::local::connect_pair(a, b);
    const int write_fd = a.native_handle();
    const int read_fd = b.native_handle();
    auto writer = framed_new(std::move(a));
    auto reader = framed_new(std::move(b));
    PlainLoop plain(write_fd, read_fd, payload);

    Clock::duration framed_time{};
    Clock::duration plain_time{};
    bool plain_first = false;  // the two take turns at going first, so neither gains from the other's traces
    for (auto _ : state) {
        bool ok = true;
        Clock::duration took{};
        const auto framed = [&] {
            const auto start = Clock::now();
            ok &= framed_round(io, writer, reader, payload, state.range(1) != 0);
            took = Clock::now() - start;
            framed_time += took;
        };
        const auto loop = [&] {
            const auto start = Clock::now();
            ok &= plain.round();
            plain_time += Clock::now() - start;
        };
        if (plain_first) {
            loop();
            framed();
        } else {
            framed();
            loop();
        }
        plain_first = !plain_first;
        if (!ok) state.SkipWithError("a frame was lost");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["vs_plain"] =
        std::chrono::duration<double>(plain_time).count() / std::chrono::duration<double>(framed_time).count();
    state.SetItemsProcessed(state.iterations() * kFramesPerRound);
    state.SetBytesProcessed(state.iterations() * kFramesPerRound * static_cast<std::int64_t>(payload.size() + 4));
}
// A size of 0 stands for an encoded SyncPrinters request (a typical message: 24 bytes).
BENCHMARK(FramesThroughSocketPair)
    ->ArgNames({"size", "hand_back"})
    ->ArgsProduct({{0, 4096, 65536, 1 << 20}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
