#include "morvik/websupport/server.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "morvik/websupport/responses.h"
#include "morvik/websupport/test_support.h"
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
};

struct Fixture {
    Seen seen;
    std::uint16_t port = 0;
    std::optional<runtime::ReplySlot<void>> stop;
    bool served = false;
};

ServerLimits short_limits() {
    ServerLimits l;
    l.head_timeout = 300ms;
    l.idle_timeout = 300ms;
    l.body_timeout = 300ms;
    l.max_head = 1024;
    return l;
}

// Handler: "/read" reads the whole body, "/wait" waits 2 s (noticing cancellation), anything else answers at once.
Handler handler_for(Seen* seen) {
    return [seen](Request request) -> asio::awaitable<std::optional<Response>> {
        ++seen->requests;
        if (request.path() == "/read") {
            auto body = co_await read_body(request, 1 << 20);
            if (body) {
                seen->body.assign(body->begin(), body->end());
            } else {
                seen->body_error = std::string(to_string(body.error()));
            }
        } else if (request.path() == "/wait") {
            asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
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
    static Fixture* fixture;
    static asio::awaitable<void> (*test_body)(Fixture&);
    static ServerLimits server_limits;
    fixture = &f;
    test_body = body;
    server_limits = limits;
    runtime::testing::run_on_io([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto listener = Listener::bind_loopback(executor, 0);
        CO_ASSERT_TRUE(listener);
        fixture->port = listener->port();
        auto [slot, receiver] = runtime::reply_channel<void>();
        fixture->stop.emplace(std::move(slot));
        asio::co_spawn(executor,
                       [](Listener l, Handler h, runtime::ReplyReceiver<void> r, ServerLimits s) -> asio::awaitable<void> {
                           co_await serve(std::move(l), std::move(h), std::move(r), s);
                           fixture->served = true;
                       }(std::move(*listener), handler_for(&fixture->seen), std::move(receiver), server_limits),
                       asio::detached);
        co_await test_body(*fixture);
        if (fixture->stop) fixture->stop->send();
    }());
    EXPECT_TRUE(f.served) << "the server ended after its stop";
}

std::string get(std::uint16_t port, std::string_view path, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", path, port, extra);
}

bool starts_with(const std::string& s, std::string_view p) {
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
            {"Host: 127.0.0.1\r\n", false},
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
        EXPECT_EQ(f.seen.requests, 2);
    });
}

TEST(Server, LimitsAndTimeOutsOfHeadsAndIdleConnections) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        auto idle = co_await RawClient::connect(f.port);
        (void)co_await idle.receive(2s);
        EXPECT_TRUE(idle.closed) << "a connection that sends nothing is closed";

        auto slow = co_await RawClient::connect(f.port);
        co_await slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        const std::string timed_out = co_await slow.receive(2s);
        EXPECT_EQ(timed_out, "");
        EXPECT_TRUE(slow.closed) << "a head that does not arrive in time ends its connection";

        auto big = co_await RawClient::connect(f.port);
        co_await big.send(get(f.port, "/", "X-Big: " + std::string(2000, 'x') + "\r\n"));
        const std::string too_large = co_await big.receive(2s);
        EXPECT_TRUE(starts_with(too_large, "HTTP/1.1 431")) << too_large;

        auto kept = co_await RawClient::connect(f.port);
        co_await kept.send(get(f.port, "/a") + get(f.port, "/b"));
        const std::string two = co_await kept.receive(1s);
        EXPECT_EQ(std::count(two.begin(), two.end(), 'k'), 2) << "both pipelined requests answered: " << two;
        EXPECT_TRUE(kept.closed) << "then idle, then closed";
        EXPECT_EQ(f.seen.requests, 2);
    });
}

TEST(Server, ABodyCutShortIsAnErrorAndAnUnreadBodyEndsTheConnection) {
    Fixture f;
    with_server(f, [](Fixture& f) -> asio::awaitable<void> {
        auto cut = co_await RawClient::connect(f.port);
        co_await cut.send(fmt::format("POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 20\r\n\r\nusername=a", f.port));
        cut.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        (void)co_await cut.receive(1s);
        EXPECT_EQ(f.seen.body_error, "Request body ended early");
        EXPECT_EQ(f.seen.body, "");

        auto stalled = co_await RawClient::connect(f.port);
        co_await stalled.send(fmt::format("POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", f.port));
        (void)co_await stalled.receive(1s);
        EXPECT_EQ(f.seen.body_error, "Request body timed out");

        auto chunked = co_await RawClient::connect(f.port);
        co_await chunked.send(fmt::format(
            "POST /read HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", f.port));
        const std::string go_on = co_await chunked.receive(200ms);
        EXPECT_EQ(go_on, "HTTP/1.1 100 Continue\r\n\r\n");
        co_await chunked.send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
        const std::string answer = co_await chunked.receive(200ms);
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200")) << answer;
        EXPECT_EQ(f.seen.body, "abcde");

        auto unread = co_await RawClient::connect(f.port);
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
        client.socket.close();
        pause.expires_after(300ms);
        co_await pause.async_wait(asio::use_awaitable);
        EXPECT_TRUE(f.seen.cancelled);
    });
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
            f.stop.reset();
            (void)co_await idle.receive(1s);
            EXPECT_TRUE(idle.closed);
            const std::string answer = co_await busy.receive(4s);
            EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200")) << answer;
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
            EXPECT_TRUE(busy.closed);
            boost::system::error_code refused;
            asio::ip::tcp::socket late(co_await asio::this_coro::executor);
            co_await late.async_connect({asio::ip::make_address_v4("127.0.0.1"), f.port},
                                        asio::redirect_error(asio::use_awaitable, refused));
            EXPECT_TRUE(refused) << "no connection is accepted after the stop";
        },
        limits);
}

}  // namespace
}  // namespace morvik::websupport
