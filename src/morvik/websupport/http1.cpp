// The HTTP/1.1 half of the server: one persistent connection's requests, read with Beast and answered in turn.
// A connection that opens with the HTTP/2 preface is handed to http2.cpp.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "commons/ascii.h"
#include "morvik/websupport/http1_write.h"
#include "morvik/websupport/responses.h"
#include "morvik/websupport/server_internal.h"

namespace morvik::websupport {

namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;
using detail::ServerState;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kBodyPiece = 64 * 1024;

// What a connection waits for, each under a limit of its own.
enum class Wait : std::uint8_t { None, Request, Head, Body, Write };

class Http1Connection;

class Http1Body final : public BodySource {
public:
    explicit Http1Body(std::weak_ptr<Http1Connection> connection) : connection_(std::move(connection)) {}
    asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next() override;

private:
    std::weak_ptr<Http1Connection> connection_;
};

class Http1Connection : public std::enable_shared_from_this<Http1Connection> {
public:
    Http1Connection(std::shared_ptr<ServerState> server, tcp::socket socket, detail::ConnectionEnds ends,
                    std::unique_ptr<detail::ConnectionToken> token)
        : server_(std::move(server)),
          socket_(std::move(socket)),
          ends_(std::move(ends)),
          watch_(socket_.get_executor()),
          token_(std::move(token)) {}

    asio::awaitable<void> run() {
        auto self = shared_from_this();
        // Writes go out at once where the kernel takes them (write): the socket never blocks the thread.
        beast::error_code ignored_mode;
        socket_.non_blocking(true, ignored_mode);
        token_->react(
            [weak = weak_from_this()] {
                if (auto c = weak.lock(); c && c->idle_) c->socket_.cancel();
            },
            [weak = weak_from_this()] {
                if (auto c = weak.lock()) {
                    c->evicted_ = true;
                    beast::error_code ignored;
                    c->socket_.close(ignored);
                }
            });
        bool first = true;
        while (!server_->stopping) {
            if (buffer_.size() == 0) {
                // Until the first byte of a request; the connection ends when the client leaves, stays silent too
                // long, or the server stops.
                idle_ = true;
                begin_wait(Wait::Request, server_->limits.idle_timeout);
                const auto ec = co_await next_bytes();
                end_wait();
                idle_ = false;
                if (ec) break;
            }
            if (first) {
                first = false;
                if (auto h2 = co_await preface()) {
                    if (*h2) {
                        Bytes initial(static_cast<const std::uint8_t*>(buffer_.data().data()),
                                      static_cast<const std::uint8_t*>(buffer_.data().data()) + buffer_.size());
                        stop_watch();
                        co_await detail::serve_http2(server_, std::move(socket_), std::move(ends_), std::move(initial),
                                                     std::move(token_));
                        co_return;
                    }
                } else {
                    break;
                }
            }
            if (evicted_ || !co_await serve_one()) break;
        }
        stop_watch();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> read_piece() {
        if (!parser_ || !reading_body_) co_return commons::Err{BodyError::Incomplete};
        if (broken_) co_return commons::Err{broken_error_};
        if (body_done()) co_return std::optional<BodyPiece>();
        if (expects_continue_) {
            expects_continue_ = false;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            begin_wait(Wait::Write, server_->limits.idle_timeout);
            auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), as_tuple(use_awaitable));
            end_wait();
            if (ec) co_return fail(BodyError::Incomplete);
        }
        if (body_left_) co_return co_await read_counted();
        BodyPiece piece(kBodyPiece);
        while (true) {
            auto& body = parser_->get().body();
            body.data = piece.data();
            body.size = piece.size();
            begin_wait(Wait::Body, server_->limits.body_timeout);
            auto [ec, n] = co_await http::async_read(socket_, buffer_, *parser_, as_tuple(use_awaitable));
            end_wait();
            if (ec == http::error::need_buffer) ec = {};
            if (timed_out_ == Wait::Body) co_return fail(BodyError::TimedOut);
            if (ec) co_return fail(BodyError::Incomplete);
            piece.resize(piece.size() - parser_->get().body().size);
            if (!piece.empty()) co_return std::optional<BodyPiece>(std::move(piece));
            if (parser_->is_done()) co_return std::optional<BodyPiece>();
            piece.resize(kBodyPiece);
        }
    }

private:
    commons::Result<std::optional<BodyPiece>, BodyError> fail(BodyError error) {
        broken_ = true;
        broken_error_ = error;
        return commons::Err{error};
    }

    bool body_done() const { return body_left_ ? *body_left_ == 0 : parser_->is_done(); }

    // The next piece of a body of known length, read straight from the socket into the piece: the parser has no
    // part in it past the head, and nothing beyond the body's end is read (a request sent ahead stays for later).
    asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> read_counted() {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(*body_left_, kBodyPiece));
        BodyPiece piece(want);
        std::size_t got = 0;
        if (buffer_.size() > 0) {
            // What arrived with the head.
            got = asio::buffer_copy(asio::buffer(piece.data(), want), buffer_.data());
            buffer_.consume(got);
        } else {
            begin_wait(Wait::Body, server_->limits.body_timeout);
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(piece.data(), want), as_tuple(use_awaitable));
            end_wait();
            if (timed_out_ == Wait::Body) co_return fail(BodyError::TimedOut);
            if (ec) co_return fail(BodyError::Incomplete);
            got = n;
        }
        piece.resize(got);
        *body_left_ -= got;
        co_return std::optional<BodyPiece>(std::move(piece));
    }

    // The connection's time limits, kept by one timer rather than one armed for every read and write: a wait
    // notes when it must have ended, and the timer, which goes off about once a limit, ends a wait past its
    // deadline or sets itself to the deadline of the wait under way.
    void begin_wait(Wait what, std::chrono::steady_clock::duration limit) {
        waiting_ = what;
        timed_out_ = Wait::None;
        deadline_ = std::chrono::steady_clock::now() + limit;
        if (!watch_armed_ || watch_at_ > deadline_) arm_watch();
    }
    void end_wait() { waiting_ = Wait::None; }

    void arm_watch() {
        watch_armed_ = true;
        watch_at_ = deadline_;
        watch_.expires_at(deadline_);  // the wait of an earlier arming ends aborted
        watch_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            auto c = weak.lock();
            if (!c || ec) return;
            c->watch_armed_ = false;
            if (c->waiting_ == Wait::None) return;
            if (std::chrono::steady_clock::now() < c->deadline_) {
                c->arm_watch();
                return;
            }
            c->timed_out_ = c->waiting_;
            // A stalled body fails its read and the handler still answers; any other wait past its limit ends the
            // connection.
            beast::error_code ignored;
            if (c->waiting_ == Wait::Body) {
                c->socket_.cancel(ignored);
            } else {
                c->socket_.close(ignored);
            }
        });
    }

    void stop_watch() {
        waiting_ = Wait::None;
        watch_armed_ = false;
        watch_.cancel();
    }

    // True when the connection opens with the HTTP/2 preface; nothing when it fails while that is unclear.
    asio::awaitable<std::optional<bool>> preface() {
        begin_wait(Wait::Head, server_->limits.head_timeout);
        while (true) {
            const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
            const std::size_t common = std::min(seen.size(), kPreface.size());
            if (seen.substr(0, common) != kPreface.substr(0, common)) {
                end_wait();
                co_return false;
            }
            if (common == kPreface.size()) {
                end_wait();
                co_return true;
            }
            auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), as_tuple(use_awaitable));
            if (ec) co_return std::nullopt;
            buffer_.commit(n);
        }
    }

    // A response to HEAD keeps its length and leaves its body out. The response goes into the socket at once as
    // far as the kernel takes it (the socket does not block); only what it leaves is waited for, under the write
    // limit. A write that fails ends the connection at its next read.
    asio::awaitable<void> write(Response response, unsigned version, bool keep_alive, bool head = false) {
        const auto wire = detail::http1_wire(std::move(response), version, keep_alive, head);
        std::array<asio::const_buffer, 2> rest{};
        if (!send_now(wire, rest)) co_await send_rest(rest);
    }

    // As much of the response as the kernel takes now; false when some is left, which `rest` then names.
    bool send_now(const detail::Http1Wire& wire, std::array<asio::const_buffer, 2>& rest) {
        rest = {asio::buffer(wire.head), asio::buffer(wire.body)};
        beast::error_code ec;
        std::size_t sent = socket_.write_some(rest, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return true;
        if (sent == wire.head.size() + wire.body.size()) return true;
        const std::size_t of_head = std::min(sent, rest[0].size());
        rest[0] += of_head;
        rest[1] += sent - of_head;
        return false;
    }

    asio::awaitable<void> send_rest(std::array<asio::const_buffer, 2> rest) {
        begin_wait(Wait::Write, server_->limits.idle_timeout);
        (void)co_await asio::async_write(socket_, rest, as_tuple(use_awaitable));
        end_wait();
    }

    // Parses the head of the next request from what the buffer holds: true when that settles it (the head is
    // complete, or `ec` says what is wrong with it), false when more is to be read.
    bool head_from_buffer(beast::error_code& ec) {
        if (buffer_.size() == 0) return false;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec != http::error::need_more) return true;
        ec = {};
        return false;
    }

    // The rest of a head that the buffer does not hold whole, read under the head limit. Errors as Beast's read
    // of a head gives them.
    asio::awaitable<beast::error_code> read_head() {
        beast::error_code ec;
        begin_wait(Wait::Head, server_->limits.head_timeout);
        do {
            const std::size_t size = beast::read_size(buffer_, 65536);
            if (size == 0) {
                ec = http::error::buffer_overflow;
                break;
            }
            auto [read_error, n] = co_await socket_.async_read_some(buffer_.prepare(size), as_tuple(use_awaitable));
            buffer_.commit(n);
            if (read_error == asio::error::eof) {
                if (parser_->got_some()) {
                    parser_->put_eof(ec);  // a head cut short: partial_message
                } else {
                    ec = http::error::end_of_stream;
                }
                break;
            }
            if (read_error) {
                ec = read_error;
                break;
            }
        } while (!head_from_buffer(ec));
        end_wait();
        co_return ec;
    }

    // Reads one request, has it answered and writes the answer; false when the connection is to end.
    asio::awaitable<bool> serve_one() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_->limits.max_head));
        parser_->body_limit(boost::none);
        timed_out_ = Wait::None;
        // A head that arrived whole (as most do) is parsed without a wait.
        beast::error_code ec;
        if (!head_from_buffer(ec)) ec = co_await read_head();
        // A head that took too long: its connection is closed already.
        if (timed_out_ == Wait::Head) co_return false;
        if (ec == http::error::header_limit) {
            co_await write(text_response(431, "Request header fields too large"), 11, false);
            co_return false;
        }
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
            co_return false;
        }
        if (evicted_) co_return false;
        if (ec) {
            co_await write(text_response(400, fmt::format("Bad request: {}", ec.message())), 11, false);
            co_return false;
        }
        auto& head = parser_->get();
        Request request;
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        request.version = head.version() == 10 ? Version::Http10 : Version::Http11;
        request.local = ends_.local;
        request.remote = ends_.remote;
        for (const auto& field : head)
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        const unsigned version = head.version() == 10 ? 10 : 11;
        expects_continue_ = version == 11 && commons::ascii_lower(head[http::field::expect]) == "100-continue";

        if (!detail::host_allowed(request, server_->port)) {
            co_await write(detail::misdirected(), version, false);
            co_return false;
        }
        if (auto refused = detail::transfer_coding_refusal(request)) {
            co_await write(std::move(*refused), version, false);
            co_return false;
        }
        reading_body_ = true;
        broken_ = false;
        body_left_.reset();
        if (!parser_->is_done() && !parser_->chunked() && parser_->content_length())
            body_left_ = *parser_->content_length();
        request.body = Body(std::make_shared<Http1Body>(weak_from_this()));

        // The handler's answer. While the request waits for it with its body complete, the connection is watched:
        // a client that leaves cancels the wait (a request still queued is then dropped unhandled).
        peer_gone_ = false;
        if (body_done()) watch_peer();
        std::optional<Response> response;
        {
            detail::RequestInHandling handling(*token_);
            try {
                auto answering = detail::await_answer(server_->handler(std::move(request)), cancel_.slot());
                response = co_await std::move(answering);
            } catch (const std::exception&) {
                response.reset();
            }
        }
        watching_ = false;
        reading_body_ = false;
        if (!response || peer_gone_) co_return false;
        const bool keep = parser_->keep_alive() && body_done() && !broken_ && !server_->stopping;
        // As write() does, in this coroutine rather than in write()'s own, whose frame every request would pay.
        const auto wire = detail::http1_wire(std::move(*response), version, keep, head.method() == http::verb::head);
        std::array<asio::const_buffer, 2> rest{};
        if (!send_now(wire, rest)) co_await send_rest(rest);
        co_return keep;
    }

    // Watches for the client's leaving while the request is in handling. The end of the connection (or its
    // failure) cancels the handling; bytes sent ahead (the next request) end the watch. With nothing buffered the
    // watch is the read of the next request itself, left pending into the buffer: the bytes it brings are kept
    // for the next request, and the connection's next read is that read (next_bytes), so that a request costs
    // one read and no change of the socket's registration, as a wait for readability costs each time. With
    // bytes buffered already it is a wait for readability and a peek that takes nothing, so that a client
    // sending ahead never fills the buffer beyond one read past what it holds. A wait that outlives its request
    // serves the next one's watch.
    void watch_peer() {
        watching_ = true;
        if (watch_waiting_ || ahead_pending_) return;
        if (buffer_.size() == 0) {
            read_ahead();
        } else {
            wait_for_peer();
        }
    }

    // The read of the next request, begun while the one before is in handling. Its handler keeps what it read in
    // the buffer and hands the outcome to the connection's next read if that waits for it already, or else keeps
    // an end or failure for that read; an end or failure while a request is watched is the client's leaving. The
    // waiting read is held by the read's handler alone, so that a loop destroyed with the read pending takes it
    // along rather than keeping the connection and the coroutine alive through each other.
    void read_ahead() {
        ahead_pending_ = true;
        ahead_outcome_.reset();
        auto reader = std::make_shared<std::optional<asio::any_completion_handler<void(beast::error_code)>>>();
        ahead_reader_ = reader;
        socket_.async_read_some(buffer_.prepare(4096), [weak = weak_from_this(), reader = std::move(reader)](
                                                           const beast::error_code& ec, std::size_t n) {
            auto c = weak.lock();
            if (!c) return;
            c->ahead_pending_ = false;
            c->buffer_.commit(n);
            const beast::error_code outcome = !ec && n == 0 ? beast::error_code(asio::error::eof) : ec;
            if (c->watching_) {
                c->watching_ = false;
                if (outcome) c->leave();
            }
            if (*reader) {
                auto resume = std::move(**reader);
                reader->reset();
                std::move(resume)(outcome);
            } else if (outcome) {
                c->ahead_outcome_ = outcome;  // bytes read are in the buffer, which is what the next read looks at
            }
        });
    }

    // Bytes of the next request into the buffer: the read begun ahead where there is one, otherwise a read now.
    asio::awaitable<beast::error_code> next_bytes() {
        if (ahead_outcome_) co_return *std::exchange(ahead_outcome_, std::nullopt);
        if (ahead_pending_) {
            auto token = as_tuple(use_awaitable);
            auto [ec] = co_await asio::async_initiate<decltype(token), void(beast::error_code)>(
                [this](auto handler) {
                    if (auto reader = ahead_reader_.lock()) reader->emplace(std::move(handler));
                },
                token);
            co_return ec;
        }
        auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), as_tuple(use_awaitable));
        buffer_.commit(n);
        co_return ec;
    }

    void wait_for_peer() {
        watch_waiting_ = true;
        socket_.async_wait(tcp::socket::wait_read, [weak = weak_from_this()](const boost::system::error_code& ec) {
            auto c = weak.lock();
            if (!c) return;
            c->watch_waiting_ = false;
            if (!c->watching_) return;
            if (!ec) {
                std::uint8_t peeked = 0;
                beast::error_code peek_error;
                const std::size_t n =
                    c->socket_.receive(asio::buffer(&peeked, 1), tcp::socket::message_peek, peek_error);
                if (peek_error == asio::error::would_block || peek_error == asio::error::try_again) {
                    c->wait_for_peer();
                    return;
                }
                if (!peek_error && n > 0) {
                    c->watching_ = false;
                    return;
                }
            }
            c->watching_ = false;
            c->leave();
        });
    }

    void leave() {
        peer_gone_ = true;
        cancel_.emit(asio::cancellation_type::terminal);
    }

    std::shared_ptr<ServerState> server_;
    tcp::socket socket_;
    detail::ConnectionEnds ends_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::optional<std::uint64_t> body_left_;          // of a body of known length, read past the parser
    asio::steady_timer watch_;                        // the time limits: begin_wait
    std::chrono::steady_clock::time_point deadline_;  // of the wait under way
    std::chrono::steady_clock::time_point watch_at_;  // when the timer goes off
    Wait waiting_ = Wait::None;
    Wait timed_out_ = Wait::None;  // the wait under way, once past its deadline
    bool watch_armed_ = false;
    bool idle_ = false;
    bool reading_body_ = false;
    bool expects_continue_ = false;
    bool broken_ = false;
    BodyError broken_error_ = BodyError::Incomplete;
    asio::cancellation_signal cancel_;                // of the handler
    bool watching_ = false;                           // the request in handling, for the client's leaving
    bool watch_waiting_ = false;                      // a wait of the watch is pending
    bool ahead_pending_ = false;                      // the read of the next request is pending (read_ahead)
    std::optional<beast::error_code> ahead_outcome_;  // of that read, once it ended before anyone waited for it
    std::weak_ptr<std::optional<asio::any_completion_handler<void(beast::error_code)>>> ahead_reader_;
    bool peer_gone_ = false;
    bool evicted_ = false;
    std::unique_ptr<detail::ConnectionToken> token_;  // handed on to HTTP/2 with the socket
};

asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> Http1Body::next() {
    auto connection = connection_.lock();
    if (!connection) co_return commons::Err{BodyError::Incomplete};
    co_return co_await connection->read_piece();
}

}  // namespace

namespace detail {

asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> server, tcp::socket socket, ConnectionEnds ends,
                                  std::unique_ptr<ConnectionToken> token) {
    auto connection =
        std::make_shared<Http1Connection>(std::move(server), std::move(socket), std::move(ends), std::move(token));
    try {
        co_await connection->run();
    } catch (const std::exception&) {
        // A connection that fails ends alone; the server goes on.
    }
}

}  // namespace detail

}  // namespace morvik::websupport
