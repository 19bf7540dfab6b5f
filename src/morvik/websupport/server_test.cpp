/*
 * Runs the web server on a real loopback port and checks its answers, limits and closings byte by
 * byte through raw clients. Most tests go through with_server, which spawns the server and the
 * test's coroutine on one io loop, hands the test the port in a Fixture, and afterwards sends the
 * stop and checks that serving ended. The handler records what it saw in the Fixture's Seen, which
 * the test reads between its own waits. As client and server share the loop, a test must suspend
 * before it can see an effect on the server's side. The actor test starts its own server inside an
 * actor system, and the last test only computes limits.
 */
#include "morvik/websupport/server.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "commons/testing/support.h"
#include "morvik/websupport/responses.h"
#include "morvik/websupport/test_support.h"
#include "runtime/actor.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::websupport {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RawClient;

// What the test's handler saw.
struct Seen {
    int requests = 0;
    std::string body;
    std::string body_error;
    bool cancelled = false;
    std::vector<asio::steady_timer*> held;            // the "/hold" requests, until release()
    std::vector<std::pair<Endpoint, Endpoint>> ends;  // each request's local and remote end

    // Cancelling only queues the waits' completions, so no handler erases itself from held while
    // this loop walks it. The list empties, and the answers go out, once the caller next suspends.
    void release() {
        for (auto* timer : held)
            timer->cancel();
    }
};

// The handler and the server coroutine write into this by pointer, so it must outlive the server.
// A test that stops the server itself sends on stop and then resets it, which tells with_server
// not to send again.
struct Fixture {
    Seen seen;
    std::uint16_t port = 0;
    std::optional<runtime::ReplySlot<void>> stop;
    bool served = false;
};

ServerLimits short_limits() {
    ServerLimits l;
    // The tests' own waits are measured against these 300 ms: a receive of 1 s or 2 s sees the
    // server close a connection, while pauses of 100 ms or 150 ms stay within the limit.
    l.head_timeout = 300ms;
    l.idle_timeout = 300ms;
    l.body_timeout = 300ms;
    l.max_head = 1024;
    return l;
}

// Handler: "/read" reads the whole body, "/wait" waits 2 s (noticing cancellation), "/hold" waits until the test
// releases it, "/big" answers kBigAnswer bytes, more than the sockets' buffers hold; anything else answers at once.
constexpr std::size_t kBigAnswer = 32 << 20;
// The returned handler keeps a raw pointer, so the Seen must live as long as any request. The
// coroutine reads that pointer through the closure even after a suspension, so the handler object
// must also outlive the coroutines it started.
Handler handler_for(Seen* seen) {
    return [seen](Request request) -> asio::awaitable<std::optional<Response>> {
        // Counted before anything is awaited, so the number tells how many requests reached the
        // handler, answered or not. Requests the server turns down by itself leave it unchanged.
        ++seen->requests;
        seen->ends.emplace_back(request.local, request.remote);
        if (request.path() == "/read") {
            // At most 1,048,576 bytes, well above the 200,000 of the largest body sent here. On
            // failure only body_error is written and the request is still answered with 200, so
            // tests have to look at body_error.
            auto body = co_await read_body(request, 1 << 20);
            if (body) {
                seen->body.assign(body->begin(), body->end());
            } else {
                seen->body_error = std::string(to_string(body.error()));
            }
        } else if (request.path() == "/hold") {
            // A deadline at the end of the clock's range does not come, so this wait ends by
            // cancellation only, either from release() or because the request itself is cancelled.
            asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
            seen->held.push_back(&hold);
            (void)co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
            // The list points at a timer living in this coroutine's frame, so the entry has to go
            // before the frame does. The wait hands back its error as a value instead of throwing,
            // which is why this line is reached after a cancel.
            std::erase(seen->held, &hold);
        } else if (request.path() == "/big") {
            // 32 << 20 is 33,554,432 bytes.
            co_return content_response("text/plain", std::string(kBigAnswer, 'x'));
        } else if (request.path() == "/wait") {
            asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // An error here means the wait was cancelled before its 2 s were over. Without one,
            // control falls through to the 200 at the end.
            if (ec) {
                seen->cancelled = true;
                co_return std::nullopt;
            }
        }
        co_return text_response(200, "ok");
    };
}

// Starts a server on a free port, runs the test body, then stops the server and waits for it.
void with_server(Fixture& f, asio::awaitable<void> (*body)(Fixture&), ServerLimits limits = short_limits()) {
    // The coroutine below captures nothing and takes its inputs from these statics. Each call
    // overwrites them, so two calls must not overlap.
    static Fixture* fixture;
    static asio::awaitable<void> (*test_body)(Fixture&);
    static ServerLimits server_limits;
    fixture = &f;
    test_body = body;
    server_limits = limits;
    // The check of served after this call holds only if the loop runs until the detached server
    // coroutine has finished too, not just the coroutine passed in.
    runtime::testing::run_on_io([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
        // number is read back from the listener.
        auto listener = Listener::bind_loopback(executor, 0);
        CO_ASSERT_TRUE(listener);
        fixture->port = listener->port();
        auto [slot, receiver] = runtime::reply_channel<void>();
        fixture->stop.emplace(std::move(slot));
        // Everything the server needs is passed as a parameter, because parameters are moved into
        // the coroutine's frame. Captures would stay in the lambda object, a temporary that is
        // gone after this statement while the server still runs.
        asio::co_spawn(executor,
                       [](Listener l, Handler h, runtime::ReplyReceiver<void> r, ServerLimits s) -> asio::awaitable<void> {
                           co_await serve(std::move(l), std::move(h), std::move(r), s);
                           // Set only when serve returns normally, so a server that hangs or
                           // throws leaves it false.
                           fixture->served = true;
                       }(std::move(*listener), handler_for(&fixture->seen), std::move(receiver), server_limits),
                       asio::detached);
        co_await test_body(*fixture);
        // Skipped when the test has already sent the stop and emptied the slot.
        if (fixture->stop) fixture->stop->send();
    }());
    EXPECT_TRUE(f.served) << "the server ended after its stop";
}

std::string get(std::uint16_t port, std::string_view path, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", path, port, extra);
}

bool starts_with(const std::string& s, std::string_view p) {
    // Searching backwards from position 0 can match only at the very start, so a long answer is
    // not scanned.
    return s.rfind(p, 0) == 0;
}

TEST(Server, OnlyRequestsForThisServerAreAnswered) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        struct Case {
            std::string host;
            bool allowed;
        } cases[] = {
            {fmt::format("Host: 127.0.0.1:{}\r\n", f.port), true},
            {fmt::format("Host: LocalHost:{}\r\n", f.port), true},
            {"Host: localhost:0\r\n", true},
            {"Host: 127.0.0.1\r\n", false},
            {"Host: 127.0.0.1:0\r\n", false},
            {fmt::format("Host: evil.example:{}\r\n", f.port), false},
            {fmt::format("Host: 127.0.0.1:{}\r\nHost: evil.example\r\n", f.port), false},
            {"", false},
        };
        for (const auto& c : cases) {
            auto client = co_await RawClient::connect(f.port);
            co_await client.send(fmt::format("GET /s/x HTTP/1.1\r\n{}\r\n", c.host));
            const std::string answer = co_await client.receive(500ms);
            EXPECT_TRUE(starts_with(answer, c.allowed ? "HTTP/1.1 200" : "HTTP/1.1 421")) << c.host << answer;
        }
        // Three of the eight cases are allowed. The other five get their 421 without the handler
        // being called.
        EXPECT_EQ(f.seen.requests, 3);
    });
}

TEST(Server, LimitsAndTimeOutsOfHeadsAndIdleConnections) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        // Connected but silent: the wait of 2 s is far longer than the idle limit of 300 ms, so
        // the server's close falls within it.
        auto idle = co_await RawClient::connect(f.port);
        (void)co_await idle.receive(2s);
        EXPECT_TRUE(idle.closed) << "a connection that sends nothing is closed";

        auto slow = co_await RawClient::connect(f.port);
        // The blank line that ends a head is missing, so the request is never complete. The
        // connection then ends without a single byte of answer.
        co_await slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        const std::string timed_out = co_await slow.receive(2s);
        EXPECT_EQ(timed_out, "");
        EXPECT_TRUE(slow.closed) << "a head that does not arrive in time ends its connection";

        auto big = co_await RawClient::connect(f.port);
        // A header of 2000 characters passes the 1024 bytes allowed for a head, so the answer is
        // 431 although the request is otherwise well formed.
        co_await big.send(get(f.port, "/", "X-Big: " + std::string(2000, 'x') + "\r\n"));
        const std::string too_large = co_await big.receive(2s);
        EXPECT_TRUE(starts_with(too_large, "HTTP/1.1 431")) << too_large;

        auto not_taking = co_await RawClient::connect(f.port);
        co_await not_taking.send(get(f.port, "/big"));
        // Reading nothing for 1 s fills the socket buffers and stalls the server's write for
        // longer than its 300 ms. The later receive then gets only what was buffered, followed by
        // the close.
        asio::steady_timer away(co_await asio::this_coro::executor, 1s);
        (void)co_await away.async_wait(asio::as_tuple(asio::use_awaitable));
        const std::string taken = co_await not_taking.receive(2s);
        EXPECT_TRUE(not_taking.closed);
        EXPECT_LT(taken.size(), kBigAnswer) << "a response not taken in time ends its connection";

        auto kept = co_await RawClient::connect(f.port);
        // Both requests go out in one write, so the second is already in the server's hands while
        // it answers the first.
        co_await kept.send(get(f.port, "/a") + get(f.port, "/b"));
        const std::string two = co_await kept.receive(1s);
        // Each "ok" body brings one lower-case k, so two of them mean two answers. This count
        // depends on no response header containing that letter.
        EXPECT_EQ(std::count(two.begin(), two.end(), 'k'), 2) << "both pipelined requests answered: " << two;
        EXPECT_TRUE(kept.closed) << "then idle, then closed";
        // The three are /big, /a and /b. The silent, the unfinished and the oversized heads did
        // not reach the handler.
        EXPECT_EQ(f.seen.requests, 3);
    });
}

TEST(Server, ABodyOfKnownLengthArrivesWholeAndOnlyAStallCutsItOff) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        std::string large(200'000, '\0');
        // The letters repeat every 23 bytes, and 23 divides no power of two, so buffer-sized
        // blocks that were lost or swapped would break the pattern.
        for (std::size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>('a' + i % 23);
        const auto post = [&f](std::size_t length) {
            return fmt::format("POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n", f.port,
                               length);
        };
        // The second case has three gaps of 150 ms, 450 ms in all, which is over the 300 ms limit
        // though no single gap is: the limit runs from the last progress, not from the start. The
        // third sends 3 of 8 bytes and then nothing, so reading fails, yet the handler still
        // answers once.
        struct Case {
            std::string what;
            std::vector<std::string> pieces;  // sent 150 ms apart: half the body limit
            std::string body;
            std::string error;
            int answers;
        } cases[] = {
            {"a body of many pieces, the next request sent behind it",
             {post(large.size()) + large + get(f.port, "/a")},
             large,
             "",
             2},
            {"a body in pieces that takes longer than the limit in all",
             {post(8) + "ab", "cd", "ef", "gh"},
             "abcdefgh",
             "",
             1},
            {"a body that stops", {post(8) + "abc"}, "", "Request body timed out", 1},
        };
        for (const auto& c : cases) {
            // All cases share one Seen, and a failed read does not touch body, so without
            // clearing, the last case would find the bytes of the one before.
            f.seen.body.clear();
            f.seen.body_error.clear();
            auto client = co_await RawClient::connect(f.port);
            for (std::size_t i = 0; i < c.pieces.size(); ++i) {
                if (i > 0) {
                    asio::steady_timer pause(co_await asio::this_coro::executor, 150ms);
                    (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                }
                co_await client.send(c.pieces[i]);
            }
            const std::string answers = co_await client.receive(1s);
            // Sizes are compared first and contents as a plain truth value, so a failure prints
            // two numbers rather than 200,000 characters.
            EXPECT_EQ(f.seen.body.size(), c.body.size()) << c.what;
            EXPECT_TRUE(f.seen.body == c.body) << c.what;
            EXPECT_EQ(f.seen.body_error, c.error) << c.what;
            int answered = 0;
            for (auto at = answers.find("HTTP/1.1 200"); at != std::string::npos;
                 at = answers.find("HTTP/1.1 200", at + 1))
                ++answered;
            EXPECT_EQ(answered, c.answers) << c.what << ": " << answers;
        }
    });
}

TEST(Server, ABodyCutShortIsAnErrorAndAnUnreadBodyEndsTheConnection) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        auto cut = co_await RawClient::connect(f.port);
        // Only 10 of the 20 promised bytes are sent. Shutting down the sending side then shows the
        // server the end of the stream, while the client can still receive.
        co_await cut.send(fmt::format("POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 20\r\n\r\nusername=a", f.port));
        cut.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        (void)co_await cut.receive(1s);
        EXPECT_EQ(f.seen.body_error, "Request body ended early");
        EXPECT_EQ(f.seen.body, "");

        auto stalled = co_await RawClient::connect(f.port);
        // One whole chunk arrives but not the closing chunk of size 0, so the body is still open
        // when the limit passes.
        co_await stalled.send(fmt::format("POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", f.port));
        (void)co_await stalled.receive(1s);
        EXPECT_EQ(f.seen.body_error, "Request body timed out");

        auto chunked = co_await RawClient::connect(f.port);
        // The client holds back its body until it is told to go on. Its 200 ms of listening stay
        // below the body limit of 300 ms, so the chunks sent afterwards still arrive in time.
        co_await chunked.send(fmt::format(
            "POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", f.port));
        const std::string go_on = co_await chunked.receive(200ms);
        EXPECT_EQ(go_on, "HTTP/1.1 100 Continue\r\n\r\n");
        // Chunks of 3 and 2 bytes and the final empty one make up "abcde", with the framing
        // removed.
        co_await chunked.send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
        const std::string answer = co_await chunked.receive(200ms);
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200")) << answer;
        EXPECT_EQ(f.seen.body, "abcde");

        auto unread = co_await RawClient::connect(f.port);
        // The handler does not read this body, and only 2 of its 5 bytes are sent. The connection
        // cannot be reused, since the missing bytes would otherwise be read as the start of the
        // next request.
        co_await unread.send(fmt::format("POST /other HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 5\r\n\r\nab", f.port));
        const std::string closing = co_await unread.receive(1s);
        EXPECT_NE(closing.find("Connection: close"), std::string::npos) << closing;
        EXPECT_TRUE(unread.closed) << "the rest of the body is never taken for a request";
    });
}

TEST(Server, AClientThatLeavesCancelsTheWaitForItsAnswer) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        auto client = co_await RawClient::connect(f.port);
        co_await client.send(get(f.port, "/wait"));
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(asio::use_awaitable);
        // The client goes about 100 ms into a wait of 2 s. The check comes some 300 ms later, long
        // before the timer would have ended by itself.
        client.socket.close();
        pause.expires_after(300ms);
        co_await pause.async_wait(asio::use_awaitable);
        EXPECT_TRUE(f.seen.cancelled);
    });
}

// An actor that answers requests, and that a request can be held up behind: Hold blocks its thread until the
// test opens the gate.
class Answering {
public:
    struct Hold {
        // Not owned: the gate must stay alive until the actor has come out of its wait.
        runtime::testing::Gate* gate;
    };
    struct Ask {
        using Reply = Response;
    };
    struct Asked {
        using Reply = int;
    };

    void handle(Hold hold, runtime::Context<Answering>&) {
        // Reports that the actor's thread is now blocked, so that messages sent from here on queue
        // up behind this one. The promise can be set once only, so each Hold needs a gate of its
        // own.
        hold.gate->entered.set_value();
        hold.gate->opened.wait();
    }
    Response handle(Ask, runtime::Context<Answering>&) {
        // Counts the requests really handled, which is how a test tells a skipped one from one
        // whose answer was merely lost.
        ++asked_;
        return text_response(200, "answered");
    }
    int handle(Asked, runtime::Context<Answering>&) { return asked_; }

private:
    int asked_ = 0;
};

// A cancelled pause ends early without throwing, as the error comes back as a value and is
// dropped.
asio::awaitable<void> pause_for(std::chrono::milliseconds time) {
    asio::steady_timer pause(co_await asio::this_coro::executor, time);
    (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A handler may answer with an actor's reply: the connection awaits it, and a client that leaves while its
// request still waits in the actor's mailbox withdraws the request, which the actor then skips.
TEST(Server, AnActorsReplyAnswersAndAClientThatLeavesWithdrawsItsQueuedRequest) {
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto answering = system.new_arbiter("answering").start(Answering{});
        auto listener = Listener::bind_loopback(executor, 0);
        CO_ASSERT_TRUE(listener);
        const std::uint16_t port = listener->port();
        auto [stop, stopped] = runtime::reply_channel<void>();
        // Shared between this coroutine and the detached server, either of which may end last.
        auto served = std::make_shared<bool>(false);
        // Not a coroutine: it returns the pending reply itself, and the connection does the
        // waiting.
        Handler handler = [answering](Request) -> Answer { return answering.request(Answering::Ask{}); };
        asio::co_spawn(executor,
                       [](Listener l, Handler h, runtime::ReplyReceiver<void> r, std::shared_ptr<bool> done)
                           -> asio::awaitable<void> {
                           co_await serve(std::move(l), std::move(h), std::move(r), short_limits());
                           *done = true;
                       }(std::move(*listener), std::move(handler), std::move(stopped), served),
                       asio::detached);

        auto client = co_await RawClient::connect(port);
        co_await client.send(get(port, "/a"));
        const std::string answer = co_await client.receive(500ms);
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_NE(answer.find("answered"), std::string::npos) << answer;

        runtime::testing::Gate gate;
        // The future is polled with a zero timeout between short pauses. Blocking on it would stop
        // the loop that the server runs on.
        auto entered = gate.entered.get_future();
        answering.do_send(Answering::Hold{&gate});
        while (entered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_await pause_for(5ms);
        auto leaving = co_await RawClient::connect(port);
        co_await leaving.send(get(port, "/b"));
        // Gives the request time to pass through the server and into the mailbox, behind the
        // blocked Hold. Closing earlier could test a request that was never queued.
        co_await pause_for(100ms);
        leaving.socket.close();
        co_await pause_for(300ms);  // the server sees the client go
        gate.open.set_value();
        // Queued after the request for /b, so once this is answered that request has been either
        // handled or skipped. A count of 1 is /a alone, 2 would mean /b was handled as well, and
        // -1 stands for no reply.
        auto asking = answering.send(Answering::Asked{});
        const auto asked = co_await std::move(asking);
        EXPECT_EQ(asked.value_or(-1), 1) << "the request of the client that left is skipped";

        stop.send();
        // At most 200 steps of 5 ms, about one second, so a server that does not end fails the
        // test instead of hanging it.
        for (int i = 0; i < 200 && !*served; ++i) co_await pause_for(5ms);
        EXPECT_TRUE(*served) << "the server ended after its stop";
    });
    EXPECT_EQ(code, 0);
}

// While a request is in handling its connection reads on: bytes of the next request that arrive meanwhile are
// kept for it (they are no leave), the wait for a request after an answer keeps the idle limit rather than the
// head's, and a client that leaves during a later request of its connection cancels that one.
TEST(Server, AKeptConnectionReadsOnWhileARequestIsInHandling) {
    Fixture f;
    ServerLimits limits = short_limits();
    // The two limits are set far apart, so that the length of a quiet spell shows which of them
    // the server applied.
    limits.head_timeout = 150ms;
    limits.idle_timeout = 900ms;
    with_server(
        f,
        [](Fixture& f) -> asio::awaitable<void> {
            const auto answers = [](const std::string& s) {
                int n = 0;
                for (auto at = s.find("HTTP/1.1 200"); at != std::string::npos; at = s.find("HTTP/1.1 200", at + 1))
                    ++n;
                return n;
            };
            auto ahead = co_await RawClient::connect(f.port);
            co_await ahead.send(get(f.port, "/hold"));
            co_await pause_for(50ms);
            const std::string next = get(f.port, "/b");
            // The first ten characters are "GET /b HTT", so the next request is cut inside its
            // request line while the first is still being handled.
            co_await ahead.send(next.substr(0, 10));
            co_await pause_for(50ms);
            co_await ahead.send(next.substr(10));
            co_await pause_for(50ms);
            EXPECT_EQ(f.seen.requests, 1) << "the next request waits for the one in handling";
            EXPECT_FALSE(f.seen.held.empty()) << "bytes sent ahead do not cancel the request in handling";
            f.seen.release();
            const std::string both = co_await ahead.receive(300ms);
            EXPECT_EQ(answers(both), 2) << both;
            EXPECT_FALSE(ahead.closed);

            co_await pause_for(400ms);  // past the head limit, within the idle limit
            // The connection has been quiet for about 700 ms by now: 300 ms at the end of the last
            // receive and the 400 ms pause. That is over the 150 ms head limit and under the 900
            // ms idle limit.
            co_await ahead.send(get(f.port, "/c"));
            const std::string later = co_await ahead.receive(300ms);
            EXPECT_EQ(answers(later), 1) << "an idle connection is kept for its idle limit: " << later;

            const bool cancelled_before = f.seen.cancelled;
            co_await ahead.send(get(f.port, "/wait"));
            co_await pause_for(100ms);
            ahead.socket.close();
            co_await pause_for(300ms);
            EXPECT_FALSE(cancelled_before);
            EXPECT_TRUE(f.seen.cancelled) << "a client that leaves during a later request cancels it";
            // These are /hold, /b, /c and /wait, all on the same connection.
            EXPECT_EQ(f.seen.requests, 4);
        },
        limits);
}

TEST(Server, AStopLetsTheRequestInProgressFinishAndClosesTheRest) {
    Fixture f;
    ServerLimits limits;  // long idle time-out: the stop, not the time-out, must close the idle connection
    with_server(
        f,
        [](Fixture& f) -> asio::awaitable<void> {
            auto idle = co_await RawClient::connect(f.port);
            auto busy = co_await RawClient::connect(f.port);
            co_await busy.send(get(f.port, "/wait"));
            asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
            co_await pause.async_wait(asio::use_awaitable);
            f.stop->send();
            // Emptied so that with_server does not send a second stop when this body returns.
            f.stop.reset();
            (void)co_await idle.receive(1s);
            EXPECT_TRUE(idle.closed);
            // The request still has most of its 2 s to run after the stop, so the wait has to be
            // longer than that.
            const std::string answer = co_await busy.receive(4s);
            EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200")) << answer;
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
            EXPECT_TRUE(busy.closed);
            boost::system::error_code refused;
            asio::ip::tcp::socket late(co_await asio::this_coro::executor);
            // A refused connection is the expected outcome, so its error goes into a variable
            // instead of being thrown out of the test.
            co_await late.async_connect({asio::ip::make_address_v4("127.0.0.1"), f.port},
                                        asio::redirect_error(asio::use_awaitable, refused));
            EXPECT_TRUE(refused) << "no connection is accepted after the stop";
        },
        limits);
}

// An HTTP/2 connection, with the preface and the client's SETTINGS sent.
asio::awaitable<RawClient> h2_connection(std::uint16_t port, std::string settings = testing::h2::settings(),
                                         std::string_view from = "127.0.0.1") {
    // The address is only a view, so its text must outlive the connect; the callers here pass
    // literals. The settings are taken by value and live in this coroutine's frame.
    auto client = co_await RawClient::connect(port, from);
    co_await client.send(std::string(testing::h2::kPreface) + settings);
    co_return client;
}

TEST(Server, Http2KeepsTheTimeLimitsOfHttp1) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        namespace h2 = testing::h2;
        const std::string get = h2::request_block("GET", "/a", f.port);

        // A header block that never ends: nothing else can travel on the connection.
        auto unended = co_await h2_connection(f.port);
        // Without the EndHeaders flag the block stays open, and HTTP/2 allows nothing but its
        // continuation to follow.
        co_await unended.send(h2::frame(h2::Headers, h2::EndStream, 1, get.substr(0, 10)));
        (void)co_await unended.receive(2s);
        EXPECT_TRUE(unended.closed) << "a header block not ended in time ends its connection";

        // An answer the client gives no window for holds no place.
        const std::string no_window = h2::settings({{0x4, 0}});  // outside the co_await: GCC 12 cannot build it in one
        auto windowless = co_await h2_connection(f.port, no_window);
        co_await windowless.send(h2::frame(h2::Headers, h2::EndStream | h2::EndHeaders, 1, get));
        (void)co_await windowless.receive(2s);
        EXPECT_TRUE(windowless.closed) << "an answer that cannot go out counts as idle";

        // PINGs alone do not keep an idle connection.
        auto pinging = co_await h2_connection(f.port);
        // Twenty rounds of at least 100 ms cover 2 s, well past the idle limit of 300 ms. A PING
        // payload must be exactly 8 bytes, as here.
        for (int i = 0; i < 20 && !pinging.closed; ++i) {
            co_await pinging.send(h2::frame(h2::Ping, 0, 0, "12345678"));
            (void)co_await pinging.receive(100ms);
        }
        EXPECT_TRUE(pinging.closed) << "an HTTP/2 connection without requests is idle, PINGs or not";

        // A body that stalls while the handler reads it fails as in HTTP/1.
        auto stalled = co_await h2_connection(f.port);
        // Neither frame carries EndStream, so after "abc" the server has to expect more of the
        // body.
        co_await stalled.send(h2::frame(h2::Headers, h2::EndHeaders, 1, h2::request_block("POST", "/read", f.port)) +
                              h2::frame(h2::Data, 0, 1, "abc"));
        (void)co_await stalled.receive(1s);
        EXPECT_EQ(f.seen.body_error, "Request body timed out");

        // A request in handling keeps its connection past the idle limit.
        auto holding = co_await h2_connection(f.port);
        co_await holding.send(
            h2::frame(h2::Headers, h2::EndStream | h2::EndHeaders, 1, h2::request_block("GET", "/hold", f.port)));
        (void)co_await holding.receive(1s);
        EXPECT_FALSE(holding.closed);
        f.seen.release();
        const std::string answer = co_await holding.receive(100ms);
        // A body travels in DATA frames as plain bytes, so it can be searched for without decoding
        // the frames.
        EXPECT_NE(answer.find("ok"), std::string::npos) << "the held request is answered";
    });
}

TEST(Server, EachRequestCarriesTheTwoEndsOfItsConnectionOverBothProtocols) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        namespace h2 = testing::h2;
        const Endpoint server{asio::ip::make_address("127.0.0.1"), f.port};
        // Asks the client's own socket, which works only while that socket is open on this side,
        // even if the server has already closed its end.
        const auto client_end = [](RawClient& client) {
            const auto end = client.socket.local_endpoint();
            return Endpoint{end.address(), end.port()};
        };
        auto http1 = co_await RawClient::connect(f.port, "127.0.0.2");
        co_await http1.send(get(f.port, "/a") + get(f.port, "/b"));
        (void)co_await http1.receive(300ms);
        auto http2 = co_await h2_connection(f.port, testing::h2::settings(), "127.0.0.3");
        // Streams opened by a client have odd, rising numbers, hence 1 and 3 on the one
        // connection.
        co_await http2.send(
            h2::frame(h2::Headers, h2::EndStream | h2::EndHeaders, 1, h2::request_block("GET", "/c", f.port)) +
            h2::frame(h2::Headers, h2::EndStream | h2::EndHeaders, 3, h2::request_block("GET", "/d", f.port)));
        (void)co_await http2.receive(300ms);
        using Ends = std::pair<Endpoint, Endpoint>;
        // The server's end comes first in each pair. The two clients connect from different
        // addresses, so ends swapped between connections would show.
        EXPECT_EQ(f.seen.ends, (std::vector<Ends>{{server, client_end(http1)},
                                                  {server, client_end(http1)},
                                                  {server, client_end(http2)},
                                                  {server, client_end(http2)}}));
    });
}

// Until the condition holds (the server runs on the same thread), for at most two seconds.
template <class Condition>
asio::awaitable<void> until(Condition condition) {
    // Up to 200 steps of 10 ms. The condition is evaluated once more at the end, so running out of
    // time is reported as a failure, though the test goes on.
    asio::steady_timer step(co_await asio::this_coro::executor);
    for (int i = 0; i < 200 && !condition(); ++i) {
        step.expires_after(10ms);
        co_await step.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(condition());
}

// Three connections at most from one address, four in all.
ServerLimits capped_limits() {
    ServerLimits l = short_limits();
    // Far longer than the test runs, so any connection that closes does so because of the caps and
    // not a time-out.
    l.head_timeout = l.idle_timeout = l.body_timeout = 30s;
    l.max_connections = 4;
    l.max_connections_per_peer = 3;
    return l;
}

TEST(Server, AtItsCapsTheLongestUnusedConnectionMakesRoom) {
    Fixture f;
    // Created before the server starts, so that it is in place for the warning counted at the end.
    commons::testing::LogCapture log;
    with_server(
        f,
        [](Fixture& f) -> asio::awaitable<void> {
            namespace h2 = testing::h2;
            // Three without a request in handling: idle, half an HTTP/1 head, an unended HTTP/2 header block.
            auto first = co_await RawClient::connect(f.port);
            auto half_head = co_await RawClient::connect(f.port);
            co_await half_head.send("GET /hold HTTP/1.1\r\n");
            auto unended = co_await h2_connection(f.port);
            co_await unended.send(h2::frame(h2::Headers, 0, 1, h2::request_block("GET", "/a", f.port).substr(0, 10)));
            (void)co_await first.receive(100ms);
            EXPECT_FALSE(first.closed);

            // The peer at its cap: its longest unused connection goes, the newcomer is served.
            auto fourth = co_await RawClient::connect(f.port);
            co_await fourth.send(get(f.port, "/a"));
            EXPECT_TRUE(starts_with(co_await fourth.receive(200ms), "HTTP/1.1 200"));
            (void)co_await first.receive(100ms);
            EXPECT_TRUE(first.closed) << "the oldest idle connection made room";
            (void)co_await half_head.receive(100ms);
            EXPECT_FALSE(half_head.closed);

            // Connections with requests in handling keep their places: the next one of that peer is refused.
            co_await half_head.send(fmt::format("Host: 127.0.0.1:{}\r\n\r\n", f.port));
            co_await fourth.send(get(f.port, "/hold"));
            // Both requests must be in the handler before the next client connects. Otherwise one
            // of their connections could still count as unused and be closed in place of the
            // unended one.
            co_await until([&] { return f.seen.held.size() == 2; });
            auto third = co_await RawClient::connect(f.port);
            co_await third.send(get(f.port, "/hold"));
            (void)co_await unended.receive(100ms);
            EXPECT_TRUE(unended.closed) << "the unended header block was the oldest one without a request";
            auto refused = co_await RawClient::connect(f.port);
            (void)co_await refused.receive(200ms);
            EXPECT_TRUE(refused.closed) << "every connection of the peer has a request in handling";

            // Another address still gets the fourth place.
            auto other = co_await RawClient::connect(f.port, "127.0.0.2");
            co_await other.send(get(f.port, "/a"));
            EXPECT_TRUE(starts_with(co_await other.receive(200ms), "HTTP/1.1 200"));
            // Still three: neither the refused client nor the one from the other address cost a
            // held request its place.
            EXPECT_EQ(f.seen.held.size(), 3u);
            f.seen.release();
            for (auto* client : {&half_head, &fourth, &third})
                EXPECT_TRUE(starts_with(co_await client->receive(200ms), "HTTP/1.1 200"));
        },
        capped_limits());
    // The peer's cap was met three times, by the fourth, third and refused clients, yet a single
    // warning is expected.
    std::size_t warnings = 0;
    for (const auto& line : log.lines_of(kLogTarget))
        warnings += line.starts_with("warn|Web connections at their limit");
    EXPECT_EQ(warnings, 1u) << "said once while at the caps";
}

TEST(Server, ConnectionCapsLeaveDescriptorsToTheRestOfTheService) {
    // The largest value must not overflow and ends at the same 1024 as 20000 does. With 256 or 200
    // descriptors, 128 are left over; with 10 the count stops at a fixed minimum instead of
    // wrapping below zero. The share of one peer is three quarters, as in 72 and 54.
    struct Case {
        std::uint64_t descriptors;
        std::size_t all, per_peer;
    } cases[] = {
        {std::numeric_limits<std::uint64_t>::max(), 1024, 768},
        {20000, 1024, 768},
        {1024, 768, 576},
        {256, 128, 96},
        {200, 72, 54},
        {10, kFewestConnections, 6},
    };
    for (const auto& c : cases) {
        const ServerLimits limits = fit_to_descriptors({}, c.descriptors);
        EXPECT_EQ(limits.max_connections, c.all) << c.descriptors;
        EXPECT_EQ(limits.max_connections_per_peer, c.per_peer) << c.descriptors;
    }
}

}  // namespace
}  // namespace morvik::websupport
