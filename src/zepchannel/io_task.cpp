#include "zepchannel/io_task.h"

#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include "zepchannel/outlet.h"

namespace zepchannel {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using detail::kBatchBytes;
using detail::WriteNow;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// How much the socket may keep of one write before the writer waits for it to leave: a frame of megabytes
// is encrypted a little at a time as the server takes it, not all at once into the socket's buffer.
constexpr std::size_t kKeptLimit = 64 * 1024;

std::shared_ptr<runtime::Clock> clock_of(const IoSettings& settings) {
    return settings.clock ? settings.clock : runtime::current_clock();
}

// What the writer tells the watchdog: whether a write waits, and since when none of its bytes went out.
struct WriteProgress {
    bool writing = false;
    runtime::TimePoint since{};
};

// Waits until the socket has sent what it keeps; false when a send fails or the wait is cancelled (the
// watchdog saw it stall, or the other direction ended).
asio::awaitable<bool> flush(ChannelSocket& socket, WriteProgress& progress, runtime::Clock& clock) {
    progress.writing = true;
    while (socket.unsent() > 0) {
        progress.since = clock.now();
        auto [error] = co_await socket.async_wait(ChannelSocket::wait_write, kTuple);
        boost::system::error_code ec = error;
        if (!ec) socket.send_kept(ec);
        if (ec) co_return false;
    }
    progress.writing = false;
    co_return true;
}

// Finishes a write that write_now() did not: waits for the socket's kept bytes, lets an asynchronous
// write take what the TLS session could not write before it reads; false as flush().
asio::awaitable<bool> finish_write(TlsStream& stream, std::span<const std::uint8_t> bytes, WriteNow how,
                                   WriteProgress& progress, runtime::Clock& clock) {
    for (;;) {
        switch (how) {
            case WriteNow::Done: co_return co_await flush(stream.next_layer(), progress, clock);
            case WriteNow::Backed:
                if (!co_await flush(stream.next_layer(), progress, clock)) co_return false;
                break;
            case WriteNow::NeedsRead: {
                progress.writing = true;
                progress.since = clock.now();
                auto [error, written] =
                    co_await stream.async_write_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
                if (error) co_return false;
                progress.writing = false;
                bytes = bytes.subspan(written);
                break;
            }
            case WriteNow::Failed: co_return false;
        }
        how = detail::write_now(stream, bytes, kKeptLimit);
    }
}

// Writes all of `bytes`, at once as far as the socket takes them; false as flush().
asio::awaitable<bool> write_all(TlsStream& stream, std::span<const std::uint8_t> bytes, WriteProgress& progress,
                                runtime::Clock& clock) {
    const WriteNow how = detail::write_now(stream, bytes, kKeptLimit);
    if (how == WriteNow::Done && stream.next_layer().unsent() == 0) co_return true;
    co_return co_await finish_write(stream, bytes, how, progress, clock);
}

// True when the outgoing queue ended; false when a write failed or stalled (or the wait was cancelled because
// the other direction ended first, when the value does not matter). A frame's waiting sender hears only after
// the write that carried it completed; frames of a failed write drop their senders unanswered. The frames the
// writers on this thread staged (zepchannel/outlet.h) go before those taken from the queue after them.
asio::awaitable<bool> write_frames(TlsStream& stream, OutgoingQueue& outgoing, WriteProgress& progress,
                                   const IoSettings& settings) {
    const auto clock = clock_of(settings);
    auto& outlet = outgoing.outlet();
    auto& socket = stream.next_layer();
    std::vector<std::uint8_t> batch;
    std::vector<runtime::ReplySlot<void>> carried;
    for (;;) {
        if (outlet.failed()) co_return false;
        // What a frame written at once left in the socket goes before anything else.
        if (socket.unsent() > 0 && !co_await flush(socket, progress, *clock)) co_return false;
        outlet.unsent_written();
        std::size_t frames = outlet.take_staged(batch, carried);
        std::optional<OutgoingFrame> next;
        if (batch.empty()) {
            outlet.set_idle(true);
            next = co_await outgoing.receive();
            outlet.set_idle(false);
            if (!next) {
                const auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) co_return false;
                if (!outlet.staged() && socket.unsent() == 0) co_return true;
                continue;  // what was staged before the end still goes
            }
            if (outlet.failed()) co_return false;
            frames = outlet.take_staged(batch, carried);  // staged while the writer waited: before the frame
        }
        // The frames waiting in the queue join the batch up to its size; a large one goes after it alone.
        std::optional<OutgoingFrame> large;
        for (;;) {
            if (!next) next = outgoing.try_receive();
            if (!next) {
                outlet.queue_drained();
                break;
            }
            if (next->bytes.empty()) {
                outlet.woken();  // a writer's wake-up
            } else if (next->bytes.size() >= kBatchBytes) {
                large = std::move(next);
                ++frames;
                break;
            } else {
                batch.insert(batch.end(), next->bytes.begin(), next->bytes.end());
                carried.push_back(std::move(next->written));
                ++frames;
            }
            next.reset();
            if (batch.size() >= kBatchBytes) break;
        }
        if (!batch.empty() && !co_await write_all(stream, batch, progress, *clock)) co_return false;
        for (auto& slot : carried)
            slot.send();
        if (large) {
            if (!co_await write_all(stream, large->bytes, progress, *clock)) co_return false;
            large->mark_written();
        }
        outlet.unsent_written();
        if (frames > 0) outlet.wrote(frames);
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

// True when the TLS session holds bytes it has not handed out yet: decrypted ones, or records read from
// the socket and not yet decrypted. They are read at once; only an empty session waits for the socket
// (an asynchronous read that the session could serve still completes through a posted hand-off).
bool session_holds_input(TlsStream& stream) {
    SSL* session = stream.native_handle();
    return SSL_has_pending(session) == 1 || BIO_ctrl_pending(SSL_get_rbio(session)) > 0;
}

asio::awaitable<void> read_frames(TlsStream& stream, runtime::ChannelSender<IncomingEnvelope>& incoming,
                                  detail::Outlet& outlet) {
    FrameReader reader;
    for (;;) {
        auto next = reader.next();
        if (!next) co_return;  // a prefix above the limit
        if (*next) {
            auto envelope = decode_incoming(**next);
            if (!envelope) co_return;
            outlet.settled();
            if (incoming.try_send(*std::move(envelope))) continue;
            // The queue is full (or its receiver gone): the payload, still in the reader, is decoded again
            // into a send that waits for room.
            auto again = decode_incoming(**next);
            auto pushing = incoming.send(*std::move(again));
            if (!co_await std::move(pushing)) co_return;  // the connection task is gone
            continue;
        }
        auto space = reader.prepare();
        if (session_holds_input(stream)) {
            boost::system::error_code error;
            const std::size_t n = stream.read_some(asio::buffer(space.data(), space.size()), error);
            if (!error) {
                reader.commit(n);
                continue;
            }
            if (error != asio::error::would_block) co_return;
        }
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

asio::awaitable<void> io_task(std::unique_ptr<TlsConnection> connection, OutgoingQueue outgoing,
                              runtime::ChannelSender<IncomingEnvelope> incoming, IoSettings settings) {
    TlsStream& stream = connection->stream;
    boost::system::error_code unkept;
    stream.next_layer().keep_unsent(unkept);  // fails only for a socket that is closed already
    // Asio lets OpenSSL free its record buffers whenever they are empty: for the one long-lived connection
    // that is an allocation and a free for nearly every record read or written.
    SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    if (!unkept) {
        // Built outside any co_await expression: GCC 12 destroys such temporaries twice.
        const auto executor = co_await asio::this_coro::executor;
        auto& outlet = outgoing.outlet();
        outlet.attach(stream, outgoing, executor);
        WriteProgress progress;
        auto reading = read_frames(stream, incoming, outlet);
        auto writing = write_frames(stream, outgoing, progress, settings);
        auto watching = watch_writes(progress, settings);
        const auto ended = co_await (std::move(reading) || std::move(writing) || std::move(watching));
        outlet.detach();
        // The remoting actor let go of the channel: the queued frames are written, the session closes cleanly.
        if (ended.index() == 1 && std::get<1>(ended)) co_await shut_down(stream, settings);
    }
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
