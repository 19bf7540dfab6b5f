// Cleartext HTTP/2 on nghttp2's server session, driven by Asio on the connection's executor. Flow control is
// ours: a request body's window opens only as the handler takes its pieces, so a slow reader holds the client
// back instead of filling memory. One watch per connection keeps HTTP/1's time limits: a header block must end
// within the head time-out, a write must be taken within the idle time-out, and a connection with no request
// in handling that moves nothing of its streams for the idle time-out is closed.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "commons/ascii.h"
#include "morvik/websupport/responses.h"
#include "morvik/websupport/server_internal.h"

namespace morvik::websupport::detail {
namespace {

using asio::as_tuple;
using asio::use_awaitable;

// Announced to the client in start(). It also bounds what one connection can pile up, since each
// open stream may hold unread body pieces and a whole response body.
constexpr std::uint32_t kMaxConcurrentStreams = 100;

// The state of one request and its answer. The connection's map, the handle() coroutine and the
// Http2Body share it, so it outlives its entry in the map: after the stream has closed, a handler
// can still read the pieces already queued and find out from `closed` that no more will come.
struct Stream {
    explicit Stream(std::int32_t stream_id, const asio::any_io_executor& executor) : id(stream_id), wake(executor) {}

    std::int32_t id;
    Request request;
    // Grows with each field, trailers included, by name, value and 32 bytes more; see on_header.
    std::size_t head_bytes = 0;
    bool head_too_large = false;
    // The client has ended its body. Pieces may still be queued at that point, so a reader must
    // empty `pieces` before it takes this as the end.
    bool body_ended = false;
    bool closed = false;
    // Set once a response has been submitted, or a reset in place of one after the handler failed.
    // From then on arriving body data is dropped, closing the stream cancels nothing, and the
    // stream no longer holds off the idle limit.
    bool answered = false;
    std::deque<BodyPiece> pieces;
    asio::steady_timer wake;  // a body reader waits on it; cancelled when something arrives
    asio::cancellation_signal cancel;
    Bytes response_body;
    // How much of response_body nghttp2 has taken so far; it runs from 0 up to the body's size.
    std::size_t sent = 0;
    std::vector<std::string> response_fields;  // names and values, kept alive while nghttp2 sends them
};

// One connection, run by three coroutines: run() reads and feeds nghttp2, writer() sends what
// nghttp2 has ready, watch() enforces the time limits. Each request adds a handle() of its own.
// They share the session and the flags without a lock, so they rely on the executor running them
// one at a time, and state may change only across a co_await. Each holds a shared_ptr, so the
// session lives until the last has ended.
class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(std::shared_ptr<ServerState> server, tcp::socket socket, ConnectionEnds ends,
                    std::unique_ptr<ConnectionToken> token)
        : server_(std::move(server)),
          socket_(std::move(socket)),
          ends_(std::move(ends)),
          token_(std::move(token)),
          write_wake_(socket_.get_executor()),
          watch_timer_(socket_.get_executor()),
          writer_done_(socket_.get_executor()) {}

    // The session is freed here and not at the end of run(), because a handle() still waiting for
    // its handler may look at it later.
    ~Http2Connection() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(Bytes initial) {
        auto self = shared_from_this();
        // The connection owns the token, so the callbacks hold only weak pointers; a shared one
        // would make a cycle and the connection would not be freed. The first callback lets open
        // requests finish, the second cuts the connection off.
        token_->react(
            [weak = weak_from_this()] {
                if (auto c = weak.lock()) c->go_away();
            },
            [weak = weak_from_this()] {
                if (auto c = weak.lock()) {
                    boost::system::error_code ignored;
                    c->socket_.close(ignored);
                }
            });
        if (!start()) co_return;
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, writer(self), asio::detached);
        asio::co_spawn(executor, watch(self), asio::detached);
        // go_away() does nothing before there is a session, so a stop that had already begun is
        // looked up here, once start() has made one.
        if (server_->stopping) go_away();
        bool ok = receive(initial.data(), initial.size());
        std::vector<std::uint8_t> buffer(16 * 1024);
        // nghttp2 stops wanting to read after a fatal error, or once a GOAWAY is out and no stream
        // is left. A read already waiting at that moment is ended by the writer, which cancels the
        // socket.
        while (ok && nghttp2_session_want_read(session_) != 0) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
            if (ec) break;
            ok = receive(buffer.data(), n);
        }
        // The writer sends what is left (a GOAWAY, the last responses), then the connection closes.
        finished_reading_ = true;
        // The writer may be asleep with nothing to send; it has to wake to see finished_reading_.
        // It empties nghttp2's queue before it looks at the flag, so what can be sent still goes
        // out.
        signal_write();
        // The flag is tested first because cancelling a timer wakes only a wait that has already
        // begun: had the writer finished earlier, this wait would not end.
        if (!writer_finished_) {
            writer_done_.expires_at(std::chrono::steady_clock::time_point::max());
            (void)co_await writer_done_.async_wait(as_tuple(use_awaitable));
        }
        // Cancels the handlers still at work and wakes their body readers. close_stream() leaves
        // the map alone, so the loop may walk it, and a later handle() sees `closed` and submits
        // nothing.
        for (auto& [id, stream] : streams_) close_stream(*stream);
        streams_.clear();
        watch_timer_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    // Takes a body piece of the stream, opening its window by that much.
    void consumed(const Stream& stream, std::size_t size) {
        if (session_ == nullptr) return;
        nghttp2_session_consume(session_, stream.id, size);
        signal_write();
    }

    const ServerLimits& limits() const { return server_->limits; }

private:
    // Makes the session and queues the SETTINGS frame, which must be the first frame a server
    // sends. When it returns false nothing has been spawned yet, and the destructor frees whatever
    // session there is.
    bool start() {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_option* option = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
        nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
        nghttp2_option_new(&option);
        // Without this nghttp2 would reopen the windows by itself as data arrives. With it they
        // open only through nghttp2_session_consume, so each byte received must be reported there
        // once it is done with.
        nghttp2_option_set_no_auto_window_update(option, 1);
        const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
        // The session keeps its own copy of the callbacks and options, so both can go whether or
        // not it was created.
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) {
            session_ = nullptr;
            return false;
        }
        // The header list size is only advice to the client; on_header does the counting that
        // enforces it.
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(server_->limits.max_head)},
        };
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
    }

    // Runs the on_... callbacks below from inside nghttp2_session_mem_recv. The writer is woken
    // whatever the result, since input can queue output such as a SETTINGS acknowledgement. False
    // means the session cannot go on.
    bool receive(const std::uint8_t* data, std::size_t size) {
        const auto read = nghttp2_session_mem_recv(session_, data, size);
        signal_write();
        return read >= 0;
    }

    // Starts a graceful end: streams the client has already opened are still answered, and the
    // reading and writing loops stop once those are done. It can be called from several places,
    // and going_away_ keeps it to one GOAWAY.
    void go_away() {
        if (session_ == nullptr || going_away_) return;
        going_away_ = true;
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0);
        signal_write();
    }

    // Wakes the writer instead of sending here, as nghttp2 does not allow its send function to be
    // called from within its callbacks, and several of the callers run inside one.
    void signal_write() { write_wake_.cancel(); }

    // The only place that writes to the socket, so writes cannot interleave. A signal that comes
    // during a write finds nobody waiting and is lost, but the loop goes back to nghttp2 after
    // each write; between finding nothing to send and starting to wait there is no suspension, so
    // no signal falls in that gap.
    static asio::awaitable<void> writer(std::shared_ptr<Http2Connection> self) {
        std::vector<std::uint8_t> out;
        while (true) {
            out.clear();
            while (true) {
                const std::uint8_t* data = nullptr;
                const auto n = nghttp2_session_mem_send(self->session_, &data);
                if (n <= 0) break;
                // The bytes belong to nghttp2 and are good only until its next call, so they are
                // copied. Gathering them also sends many small frames in one write.
                out.insert(out.end(), data, data + n);
            }
            if (!out.empty()) {
                // Set before rewatch(), so that the watch counts this write when it works out its
                // deadline anew. The limit covers the whole batch, not each part the socket takes.
                self->writing_since_ = std::chrono::steady_clock::now();
                self->rewatch();
                auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(out), as_tuple(use_awaitable));
                self->writing_since_.reset();
                if (ec) break;
                continue;
            }
            const bool done = nghttp2_session_want_read(self->session_) == 0 &&
                              nghttp2_session_want_write(self->session_) == 0;
            if (done || self->finished_reading_) break;
            self->write_wake_.expires_at(std::chrono::steady_clock::time_point::max());
            (void)co_await self->write_wake_.async_wait(as_tuple(use_awaitable));
        }
        // Set before the cancellations: run() and watch() test this flag to tell whether the
        // writer is still there.
        self->writer_finished_ = true;
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);  // ends the read loop too
        self->writer_done_.cancel();
    }

    // Closes the connection once a deadline() has passed.
    static asio::awaitable<void> watch(std::shared_ptr<Http2Connection> self) {
        while (!self->writer_finished_) {
            self->watch_timer_.expires_at(self->deadline());
            (void)co_await self->watch_timer_.async_wait(as_tuple(use_awaitable));
            if (self->writer_finished_) break;
            // Woken early to look again, or a deadline that has moved on meanwhile.
            if (std::chrono::steady_clock::now() < self->deadline()) continue;
            // The GOAWAY is queued first. Cancelling the socket then ends the read loop, which
            // leads run() to let the writer send it before closing; a write that is stuck fails
            // instead and ends the writer.
            self->go_away();
            boost::system::error_code ignored;
            self->socket_.cancel(ignored);  // a write that is not taken ends too
            break;
        }
    }

    // The earliest time limit that applies now: the open header block's, the pending write's, and the idle
    // one's while no request is in handling.
    std::chrono::steady_clock::time_point deadline() const {
        const ServerLimits& limits = server_->limits;
        auto at = std::chrono::steady_clock::time_point::max();
        if (header_block_since_) at = std::min(at, *header_block_since_ + limits.head_timeout);
        if (writing_since_) at = std::min(at, *writing_since_ + limits.idle_timeout);
        // A new request's stream is in the map, unanswered, from the start of its header block.
        // Say the idle limit is 60 s, the head limit 10 s and a block opens 55 s after the last
        // activity: the idle deadline at 60 s no longer counts and the block has until 65 s.
        const bool handling =
            std::any_of(streams_.begin(), streams_.end(), [](const auto& entry) { return !entry.second->answered; });
        if (!handling) at = std::min(at, last_activity_ + limits.idle_timeout);
        return at;
    }

    // Has the watch look again at once: a change that may bring its deadline nearer.
    void rewatch() { watch_timer_.cancel(); }

    // What moves the streams counts as activity; PINGs, SETTINGS and PRIORITY frames do not.
    void active() { last_activity_ = std::chrono::steady_clock::now(); }

    static Http2Connection& of(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

    // Null for stream 0, which carries the connection's own frames, and for a stream that has
    // already closed; the callbacks must expect both.
    std::shared_ptr<Stream> find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& self = of(user_data);
        // Until the block's end (HEADERS and its CONTINUATIONs) the connection carries nothing else.
        self.header_block_since_ = std::chrono::steady_clock::now();
        self.header_block_stream_ = frame->hd.stream_id;
        self.rewatch();
        // Trailers come through here too. They start the clock for the header block but belong to
        // a stream that exists already.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto stream = std::make_shared<Stream>(frame->hd.stream_id, self.socket_.get_executor());
        stream->request.version = Version::Http2;
        stream->request.local = self.ends_.local;
        stream->request.remote = self.ends_.remote;
        self.streams_.emplace(frame->hd.stream_id, std::move(stream));
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
        auto& self = of(user_data);
        auto stream = self.find(frame->hd.stream_id);
        if (!stream) return 0;
        // HTTP/2 counts a field as its name, its value and 32 bytes: ":method" with "GET" makes 7
        // + 3 + 32 = 42. The total only grows, so once it is over the limit every later field is
        // dropped as well, and the request is kept only to be answered with 431.
        stream->head_bytes += namelen + valuelen + 32;
        if (stream->head_bytes > self.server_->limits.max_head) {
            stream->head_too_large = true;
            return 0;
        }
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":method") {
            stream->request.method = std::move(v);
        } else if (n == ":path") {
            stream->request.target = std::move(v);
        } else if (n == ":authority") {
            // The authority takes the place of HTTP/1's Host field, and is stored under that name
            // so that code reading the headers need not know the version.
            stream->request.headers.add("Host", std::move(v));
        } else if (!n.starts_with(':')) {
            // Other pseudo-headers, such as :scheme, are left out, so that no name with a colon in
            // front gets among the request's headers.
            stream->request.headers.add(std::string(n), std::move(v));
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& self = of(user_data);
        // Any complete frame means no header block is open any more.
        self.header_block_since_.reset();
        switch (frame->hd.type) {
            case NGHTTP2_HEADERS:
            case NGHTTP2_DATA:
            case NGHTTP2_WINDOW_UPDATE:
            case NGHTTP2_RST_STREAM: self.active(); break;
            default: break;
        }
        auto stream = self.find(frame->hd.stream_id);
        if (!stream) return 0;
        const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        // nghttp2 reports a HEADERS frame only after its whole block, so on_header has seen all
        // the fields. body_ended is set before the request begins, so a request without a body
        // reads as ended at once and does not wait for the time-out.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            if (ends) stream->body_ended = true;
            self.begin_request(stream);
            return 0;
        }
        if (frame->hd.type == NGHTTP2_DATA && ends) {
            stream->body_ended = true;
            stream->wake.cancel();
        }
        return 0;
    }

    static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                  const std::uint8_t* data, std::size_t len, void* user_data) {
        auto& self = of(user_data);
        self.active();
        auto stream = self.find(stream_id);
        if (!stream || stream->answered) {
            // Nobody will read it: let the window open again at once.
            nghttp2_session_consume(session, stream_id, len);
            return 0;
        }
        // The bytes are not reported as consumed here. They count against the window until
        // Http2Body::next() hands them out, which is what keeps this queue from growing past the
        // window.
        stream->pieces.emplace_back(data, data + len);
        stream->wake.cancel();
        return 0;
    }

    // Responses going out count as activity, the acknowledgements of PINGs and SETTINGS do not.
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) of(user_data).active();
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
        auto& self = of(user_data);
        // A block that nghttp2 gave up on (too large, malformed) ends with its stream.
        if (self.header_block_since_ && self.header_block_stream_ == stream_id) self.header_block_since_.reset();
        auto it = self.streams_.find(stream_id);
        if (it == self.streams_.end()) return 0;
        // This copy keeps the stream alive: the map may hold the last reference, and
        // close_stream() needs the object after the erase.
        auto stream = it->second;
        self.streams_.erase(it);
        self.close_stream(*stream);
        return 0;
    }

    // Reached from on_stream_close and from the end of run(); `closed` makes a second call
    // harmless. It is set before the reader is woken, as next() looks at it to tell an aborted
    // body from one that is merely slow.
    void close_stream(Stream& stream) {
        if (stream.closed) return;
        stream.closed = true;
        stream.wake.cancel();
        // A request still waiting for its answer is given up: its client has gone.
        if (!stream.answered) stream.cancel.emit(asio::cancellation_type::terminal);
    }

    void begin_request(const std::shared_ptr<Stream>& stream) {
        // This test has to come first. Fields past the limit were dropped, so the method, path or
        // host may be missing, and the tests below would then give the wrong answer.
        if (stream->head_too_large) {
            respond(*stream, text_response(431, "Request header fields too large"));
            return;
        }
        if (stream->request.method.empty() || stream->request.target.empty()) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_PROTOCOL_ERROR);
            return;
        }
        if (!host_allowed(stream->request, server_->port)) {
            respond(*stream, misdirected());
            return;
        }
        // The handler gets a coroutine of its own, so a slow one holds up neither the reading nor
        // the other streams.
        asio::co_spawn(socket_.get_executor(), handle(shared_from_this(), stream), asio::detached);
    }

    static asio::awaitable<void> handle(std::shared_ptr<Http2Connection> self, std::shared_ptr<Stream> stream);

    // Called by nghttp2 while the writer collects output, as often as windows and frame size
    // require. With a body of 20000 bytes and room for 16384, the first call copies 16384 and the
    // second 3616, which reaches the end. An empty body, as for HEAD, copies nothing and ends on
    // the first call.
    static ssize_t read_body(nghttp2_session* session, std::int32_t, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& stream = *static_cast<Stream*>(source->ptr);
        const std::size_t n = std::min(length, stream.response_body.size() - stream.sent);
        std::copy_n(stream.response_body.data() + stream.sent, n, buf);
        stream.sent += n;
        if (stream.sent == stream.response_body.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            // The answer is complete; a body the handler left unread is not wanted any more.
            if (!stream.body_ended) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR);
        }
        return static_cast<ssize_t>(n);
    }

    // Submits the answer; the body follows later through read_body. The length is noted before the
    // body is dropped for HEAD, so a HEAD answer still tells the size a GET would have. The stream
    // must be open and not yet answered.
    void respond(Stream& stream, Response response) {
        stream.answered = true;
        stream.response_fields.clear();
        stream.response_fields.push_back(fmt::format("{}", response.status));
        for (const auto& f : response.headers.fields()) {
            stream.response_fields.push_back(commons::ascii_lower(f.name));
            stream.response_fields.push_back(f.value);
        }
        stream.response_fields.push_back(fmt::format("{}", response.body.size()));
        const bool head = stream.request.method == "HEAD";
        stream.response_body = head ? Bytes() : std::move(response.body);
        // These entries point into the strings, so response_fields has to be complete before the
        // first is made: a later push_back could move the strings away.
        auto nv = [](const std::string& name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        static const std::string kStatus = ":status", kLength = "content-length";
        std::vector<nghttp2_nv> fields;
        fields.push_back(nv(kStatus, stream.response_fields.front()));
        // The list holds the status, then names and values in turn, then the length. With one
        // header it is "200", "content-type", "text/css", "4": the pair at 1 and 2 is taken, and
        // at 3 the condition 4 < 4 stops the loop before the length.
        for (std::size_t i = 1; i + 1 < stream.response_fields.size(); i += 2) {
            fields.push_back(nv(stream.response_fields[i], stream.response_fields[i + 1]));
        }
        fields.push_back(nv(kLength, stream.response_fields.back()));
        nghttp2_data_provider provider{};
        // nghttp2 keeps this bare pointer until the body is sent. It stays good because the map
        // holds the stream until on_stream_close, after which nghttp2 no longer asks for data.
        provider.source.ptr = &stream;
        provider.read_callback = &read_body;
        nghttp2_submit_response(session_, stream.id, fields.data(), fields.size(), &provider);
        signal_write();
    }

    std::shared_ptr<ServerState> server_;
    // Must stay declared ahead of the timers, which take their executor from it when they are
    // built.
    tcp::socket socket_;
    ConnectionEnds ends_;
    std::unique_ptr<ConnectionToken> token_;
    nghttp2_session* session_ = nullptr;
    // The streams nghttp2 has open, from the start of their header block until on_stream_close.
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    // This timer and writer_done_ serve as signals, not clocks: they are set to the far end of
    // time and a cancel() is the wake-up. Only watch_timer_ is meant to expire.
    asio::steady_timer write_wake_;
    asio::steady_timer watch_timer_;
    asio::steady_timer writer_done_;
    // Starts at construction, so a client that connects and sends no request falls under the idle
    // limit too.
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> header_block_since_;
    // Means something only while header_block_since_ is set.
    std::int32_t header_block_stream_ = 0;
    std::optional<std::chrono::steady_clock::time_point> writing_since_;
    bool going_away_ = false;
    bool finished_reading_ = false;
    bool writer_finished_ = false;

    friend class Http2Body;
};

// The request body as the handler reads it, fed by on_data_chunk_recv through the stream's queue.
// It holds the connection weakly, so a handler that keeps the body around does not keep the
// connection open.
class Http2Body final : public BodySource {
public:
    Http2Body(std::weak_ptr<Http2Connection> connection, std::shared_ptr<Stream> stream)
        : connection_(std::move(connection)), stream_(std::move(stream)) {}

    // Gives the next piece, an empty optional at the end of the body, or an error. The order of
    // the tests matters: queued pieces come before the end, and the end before `closed`, so a body
    // that arrived whole is still read whole after its stream has closed. Only one call may wait
    // at a time, since setting the timer cancels an earlier wait.
    asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next() override {
        while (true) {
            auto connection = connection_.lock();
            if (!stream_->pieces.empty()) {
                BodyPiece piece = std::move(stream_->pieces.front());
                stream_->pieces.pop_front();
                if (connection && !stream_->closed) connection->consumed(*stream_, piece.size());
                co_return std::optional<BodyPiece>(std::move(piece));
            }
            if (stream_->body_ended) co_return std::optional<BodyPiece>();
            if (stream_->closed || !connection) co_return commons::Err{BodyError::Incomplete};
            const auto timeout = connection->limits().body_timeout;
            // Let go before the wait, or a reader waiting for data would keep the connection
            // alive.
            connection.reset();
            // The limit starts anew with each wait. With 30 s, pieces that come at 25 s and 50 s
            // are both in time, though the body as a whole takes longer.
            stream_->wake.expires_after(timeout);
            auto [ec] = co_await stream_->wake.async_wait(as_tuple(use_awaitable));
            // No error means that the timer ran out. An error means that it was cancelled, either
            // because something changed on the stream, and the loop looks again, or because this
            // coroutine itself is being cancelled, which the next test tells apart.
            if (!ec) co_return commons::Err{BodyError::TimedOut};
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return commons::Err{BodyError::Incomplete};
        }
    }

private:
    std::weak_ptr<Http2Connection> connection_;
    std::shared_ptr<Stream> stream_;
};

// Runs one request from handler to answer. The connection may end while the handler works, so
// after the wait nothing is submitted before `closed` has been looked at.
asio::awaitable<void> Http2Connection::handle(std::shared_ptr<Http2Connection> self, std::shared_ptr<Stream> stream) {
    Request request = std::move(stream->request);
    stream->request = Request{};
    // The request has moved on to the handler, but respond() still needs the method to recognise
    // HEAD.
    stream->request.method = request.method;
    request.body = Body(std::make_shared<Http2Body>(self, stream));
    std::optional<Response> response;
    {
        RequestInHandling handling(*self->token_);
        try {
            auto answering = await_answer(self->server_->handler(std::move(request)), stream->cancel.slot());
            response = co_await std::move(answering);
        } catch (const std::exception&) {
            // No response could be had from the handler; the stream is reset below with an
            // internal error, and the connection and its other streams go on.
            response.reset();
        }
    }
    // The watch resumes only after this coroutine has given way, and by then `answered` is set
    // below, so its new deadline includes the idle limit.
    self->rewatch();  // with no request left in handling, the idle limit applies again
    if (stream->closed || self->session_ == nullptr) co_return;
    if (!response) {
        stream->answered = true;
        nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
        self->signal_write();
        co_return;
    }
    self->respond(*stream, std::move(*response));
}

}  // namespace

// Serves the connection until it is closed. `initial` holds the bytes already read from the
// socket; they go to nghttp2 ahead of any new read, as the session has to see the client's stream
// from its beginning.
asio::awaitable<void> serve_http2(std::shared_ptr<ServerState> server, tcp::socket socket, ConnectionEnds ends,
                                  Bytes initial, std::unique_ptr<ConnectionToken> token) {
    auto connection =
        std::make_shared<Http2Connection>(std::move(server), std::move(socket), std::move(ends), std::move(token));
    co_await connection->run(std::move(initial));
}

}  // namespace morvik::websupport::detail
