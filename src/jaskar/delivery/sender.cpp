/*
 * Picks the sender for a URL's scheme and delivers a file over a raw TCP socket. A raw send opens
 * the document, connects, then runs write_document and drain together on one socket until the
 * printer closes. The two share a RawSendState: drain records when the printer was last heard and
 * that it closed, and write_document reads both after its half-close to decide whether to keep
 * waiting. A failure in either is thrown as IoFailure, which ends the pair, and failure_of turns
 * it back into the error that the send returns.
 */
#include "jaskar/delivery/sender.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"
#include "jaskar/delivery/connect.h"
#include "jaskar/delivery/document.h"
#include "jaskar/delivery/ipp_sender.h"
#include "jaskar/delivery/lpr_sender.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using commons::Err;
using Clock = std::chrono::steady_clock;

// Thrown inside the two directions of a raw socket send, so that the first failure cancels the other.
struct IoFailure {
    IoError error;
};

// The order of the handlers matters: system_error is itself a std::exception, so behind the
// general handler its code would be lost and the kind would become Other. The pointer must not be
// null.
IoError failure_of(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (IoFailure& f) {
        return std::move(f.error);
    } catch (const boost::system::system_error& e) {
        return IoError::from_code(e.code());
    } catch (const std::exception& e) {
        return IoError(IoErrorKind::Other, e.what());
    }
}

// Lives in the frame of SocketSender::send, which outlasts both directions. The fields have no
// lock, so the executor must not run the two coroutines at the same moment.
struct RawSendState {
    explicit RawSendState(const asio::any_io_executor& executor) : close_deadline(executor) {}
    bool printer_closed = false;
    Clock::time_point last_heard = Clock::now();
    // Bounds the wait for the printer's close once everything is sent; the reader cancels it at the close.
    asio::steady_timer close_deadline;
};

// A read of 0 bytes marks the end of the document. The limit is passed afresh with each block, not
// spent across the whole job.
asio::awaitable<void> write_document(tcp::socket& socket, detail::Document& document, Duration limit,
                                     RawSendState& state) {
    std::array<std::byte, detail::kBlockSize> buffer;
    std::uint64_t count = 0;
    for (;;) {
        auto n = document.read(buffer);
        if (!n) throw IoFailure{std::move(n).error()};
        if (*n == 0) break;
        auto written = co_await detail::write_within(socket, std::span(buffer.data(), *n), limit);
        if (!written) throw IoFailure{std::move(written).error()};
        count += *n;
    }
    LOG_DEBUG("Sent {} bytes, shutting down channel", count);
    boost::system::error_code ec;
    // Closes the sending side alone: the printer sees the end of the job, while drain can still
    // read its answer and its close.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) throw IoFailure{IoError::from_code(ec)};

    // Whatever the printer still sends counts as life: the limit runs from the last byte heard.
    state.last_heard = Clock::now();
    while (!state.printer_closed) {
        // drain moves last_heard but leaves the timer as it is, so an expiry may be out of date.
        // With a limit of 300 ms and a byte heard at 200 ms, the timer fires at 300, the check
        // below finds 300 < 500, and the loop waits again until 500.
        state.close_deadline.expires_at(state.last_heard + limit);
        const auto waited = co_await state.close_deadline.async_wait(asio::as_tuple(asio::use_awaitable));
        if (state.printer_closed) break;
        const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
        if (cancelled != asio::cancellation_type::none) co_return;  // the other direction failed
        if (!std::get<0>(waited) && Clock::now() >= state.last_heard + limit)
            throw IoFailure{IoError(IoErrorKind::TimedOut, "Timed out waiting for the printer to close the connection")};
    }
}

asio::awaitable<void> drain(tcp::socket& socket, RawSendState& state) {
    std::array<std::byte, detail::kBlockSize> buffer;
    for (;;) {
        const auto read =
            co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        // End of file is the printer's orderly close; any other error, a cancellation included,
        // fails this direction.
        if (const auto& ec = std::get<0>(read); ec) {
            if (ec == asio::error::eof) break;
            throw IoFailure{IoError::from_code(ec)};
        }
        state.last_heard = Clock::now();
    }
    LOG_DEBUG("Remote channel closed");
    // Set before the cancel, because the woken writer tells a close from a wait it must repeat by
    // this flag.
    state.printer_closed = true;
    state.close_deadline.cancel();
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https") return 443;
    if (scheme == "ipps" || scheme == "ipp") return 631;
    if (scheme == "http") return 80;
    if (scheme == "socket") return 9100;
    if (scheme == "lpr" || scheme == "lpd") return 515;
    return std::nullopt;
}

commons::Result<std::unique_ptr<Sender>, JaskarError> sender_for_url(DeliveryTarget target) {
    // Each branch that moves target returns at once, so the scheme is not read after the move.
    const std::string& scheme = target.url.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "ipp" || scheme == "ipps")
        return std::unique_ptr<Sender>(std::make_unique<IppSender>(std::move(target)));
    if (scheme == "socket") return std::unique_ptr<Sender>(std::make_unique<SocketSender>(std::move(target)));
    if (scheme == "lpr" || scheme == "lpd")
        return std::unique_ptr<Sender>(std::make_unique<LprSender>(std::move(target)));
    if (scheme == "file") return std::unique_ptr<Sender>(std::make_unique<FileSender>(std::move(target)));
    return Err{JaskarError::unsupported_protocol()};
}

asio::awaitable<Outcome> check_connect(const DeliveryTarget& target) {
    auto connected = co_await connect(target.url, target.timeout);
    if (!connected) co_return Err{std::move(connected).error()};
    boost::system::error_code ignored;
    connected->close(ignored);
    co_return Outcome{};
}

asio::awaitable<Outcome> SocketSender::send(std::filesystem::path path) {
    // Opened before connecting, so that a missing file fails without the printer seeing a
    // connection.
    auto document = detail::Document::open(path);
    if (!document) co_return Err{std::move(document).error()};
    auto connected = co_await connect(target_.url, target_.timeout);
    if (!connected) co_return Err{std::move(connected).error()};
    tcp::socket socket = std::move(connected).value();

    using namespace asio::experimental::awaitable_operators;
    RawSendState state(socket.get_executor());
    std::optional<IoError> failure;
    try {
        // Both directions at once: a printer may talk back while it takes the job, and must not block on it.
        auto both = write_document(socket, *document, target_.settings.io_timeout, state) && drain(socket, state);
        co_await std::move(both);
    } catch (const asio::multiple_exceptions& both_failed) {
        // Unwrapped here because failure_of has no case for multiple_exceptions and would report
        // it as Other.
        failure = failure_of(both_failed.first_exception());
    } catch (...) {
        failure = failure_of(std::current_exception());
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    if (failure) co_return Err{std::move(*failure)};
    co_return Outcome{};
}

}  // namespace jaskar
