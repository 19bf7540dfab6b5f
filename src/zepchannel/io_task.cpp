#include "zepchannel/io_task.h"

#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

namespace zepchannel {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Frames waiting together are copied into one buffer up to this size, so that a burst of small frames
// goes out in few TLS records and system calls; a larger frame is written from its own buffer.
constexpr std::size_t kBatchBytes = 256 * 1024;

std::shared_ptr<runtime::Clock> clock_of(const IoSettings& settings) {
    return settings.clock ? settings.clock : runtime::current_clock();
}

// What the writer tells the watchdog: whether a write waits, and since when none of its bytes went out.
struct WriteProgress {
    bool writing = false;
    runtime::TimePoint since{};
};

// Writes all of `bytes`; false when a write fails (or is cancelled: the watchdog saw it stall).
asio::awaitable<bool> write_all(TlsStream& stream, asio::const_buffer bytes, WriteProgress& progress,
                                runtime::Clock& clock) {
    progress.writing = true;
    while (bytes.size() > 0) {
        progress.since = clock.now();
        auto [error, written] = co_await stream.async_write_some(bytes, kTuple);
        if (error) co_return false;
        bytes += written;
    }
    progress.writing = false;
    co_return true;
}

// True when the outgoing queue ended; false when a write failed or stalled (or the wait was cancelled because
// the other direction ended first, when the value does not matter). A frame's waiting sender hears only after
// the write that carried it completed; frames of a failed write drop their senders unanswered.
asio::awaitable<bool> write_frames(TlsStream& stream, runtime::ChannelReceiver<OutgoingFrame>& outgoing,
                                   WriteProgress& progress, const IoSettings& settings) {
    const auto clock = clock_of(settings);
    std::vector<std::uint8_t> batch;
    std::vector<OutgoingFrame> carried;
    for (;;) {
        auto first = co_await outgoing.receive();
        if (!first) co_return true;
        if (first->bytes.size() >= kBatchBytes) {
            if (!co_await write_all(stream, asio::buffer(first->bytes), progress, *clock)) co_return false;
            first->mark_written();
            continue;
        }
        batch.clear();
        carried.clear();
        batch.insert(batch.end(), first->bytes.begin(), first->bytes.end());
        carried.push_back(*std::move(first));
        while (batch.size() < kBatchBytes) {
            auto more = outgoing.try_receive();
            if (!more) break;  // nothing else waits: flush
            batch.insert(batch.end(), more->bytes.begin(), more->bytes.end());
            carried.push_back(*std::move(more));
        }
        if (!co_await write_all(stream, asio::buffer(batch), progress, *clock)) co_return false;
        for (auto& frame : carried)
            frame.mark_written();
    }
}

// Returns once a write has made no progress for the stall time (the server keeps the connection but has
// stopped reading: without a limit every sender would wait for ever), which ends the connection. One timer
// for the connection's life, moved on only when it expires: arming one per write cost a system call
// (timerfd_settime) per frame.
asio::awaitable<void> watch_writes(const WriteProgress& progress, const IoSettings& settings) {
    // Built outside any co_await expression: GCC 12 destroys such temporaries twice.
    const auto executor = co_await asio::this_coro::executor;
    const auto clock = clock_of(settings);
    runtime::Timer timer(executor, clock);
    runtime::TimePoint due = clock->now() + settings.write_stall;
    for (;;) {
        timer.expires_at(due);
        if (!co_await timer.wait()) co_return;  // cancelled: the connection has ended otherwise
        const auto now = clock->now();
        if (!progress.writing) {
            due = now + settings.write_stall;
        } else if (now - progress.since >= settings.write_stall) {
            co_return;
        } else {
            due = progress.since + settings.write_stall;
        }
    }
}

asio::awaitable<void> read_frames(TlsStream& stream, runtime::ChannelSender<domain::Envelope>& incoming) {
    FrameReader reader;
    for (;;) {
        auto next = reader.next();
        if (!next) co_return;  // a prefix above the limit
        if (*next) {
            auto envelope = decode_envelope(**next);
            if (!envelope) co_return;
            auto pushing = incoming.send(*std::move(envelope));
            if (!co_await std::move(pushing)) co_return;  // the connection task is gone
            continue;
        }
        auto space = reader.prepare();
        auto [error, n] = co_await stream.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
        if (error) co_return;  // the end of the stream (inside a frame or not), or a read error
        reader.commit(n);
    }
}

asio::awaitable<void> shut_down(TlsStream& stream, const IoSettings& settings) {
    // Built outside any co_await expression: GCC 12 destroys such temporaries twice.
    const auto executor = co_await asio::this_coro::executor;
    runtime::Timer timer(executor, clock_of(settings));
    timer.expires_after(settings.close_timeout);
    (void)co_await (stream.async_shutdown(kTuple) || timer.async_wait(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> io_task(std::unique_ptr<TlsConnection> connection,
                              runtime::ChannelReceiver<OutgoingFrame> outgoing,
                              runtime::ChannelSender<domain::Envelope> incoming, IoSettings settings) {
    TlsStream& stream = connection->stream;
    WriteProgress progress;
    auto reading = read_frames(stream, incoming);
    auto writing = write_frames(stream, outgoing, progress, settings);
    auto watching = watch_writes(progress, settings);
    const auto ended = co_await (std::move(reading) || std::move(writing) || std::move(watching));
    // The remoting actor let go of the channel: the queued frames are written, the session closes cleanly.
    if (ended.index() == 1 && std::get<1>(ended)) co_await shut_down(stream, settings);
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
    outgoing.close();  // later writes by the actor fail
    incoming.release();
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace zepchannel
