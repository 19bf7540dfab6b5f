/*
 * Runs the web actor on a real system with real loopback sockets: once through start, request and
 * stop, and once with its port already taken. The scenarios are lambdas without captures, as
 * run_until_stopped takes a plain function pointer, so their inputs reach them through
 * namespace-scope variables set before each run. Log lines and the exit code are checked after the
 * system has ended.
 */
#include "morvik/actor/web/web.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/test_support.h"
#include "morvik/actor/web/test_support.h"
#include "morvik/websupport/server.h"
#include "morvik/websupport/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::web {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using websupport::testing::RawClient;

std::uint16_t listening_port(const LogCapture& log) {
    for (const auto& line : log.lines_of(kLogTarget)) {
        const std::string prefix = "debug|Web server listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    }
    return 0;
}

// Points at the LogCapture on the running test's stack, so it is valid only during that test.
LogCapture* capture;
std::shared_ptr<testing::Recorder> recorder;

// Follows one actor from start to stop; the recorder shows who was told the port, and the client
// sees the server from outside.
TEST(WebActor, ServesUntilStoppedAndStopsDocumentInputBeforeItAnswers) {
    LogCapture log;
    capture = &log;
    recorder = std::make_shared<testing::Recorder>();
    const int code = morvik::testing::run_until_stopped([](runtime::System& system) -> asio::awaitable<void> {
        auto input = system.new_arbiter("documentinput").start(documentinput::DocumentInputActor{});
        const Listening listening = [](std::uint16_t port) {
            recorder->calls.push_back(fmt::format("listening {}", port));
        };
        // Port 0 lets the operating system choose a free port, so the test cannot collide with a
        // service on the default one.
        runtime::Recipient<Stop> web = starter(0, testing::fake_routes(recorder), listening)(input);
        std::uint16_t port = 0;
        // The actor starts on an arbiter of its own, so the port is polled for: 500 pauses of 10
        // ms, about five seconds.
        for (int i = 0; i < 500 && port == 0; ++i) {
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
            port = listening_port(*capture);
        }
        CO_ASSERT_TRUE(port != 0);
        auto client = co_await RawClient::connect(port);
        // Without a "Connection: close" header HTTP/1.1 keeps the connection open, which leaves an
        // idle one for the stop to close.
        co_await client.send(fmt::format("GET /s/login.css HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port));
        const std::string answer = co_await client.receive(std::chrono::milliseconds(300));
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        // The exact list also shows that the static file request reached no handler.
        EXPECT_EQ(recorder->calls,
                  (std::vector<std::string>{fmt::format("listening_on {}", port), fmt::format("listening {}", port)}))
            << "the sign-in pages and the program learn the bound port before the first request";

        auto stopping = web.send(Stop{});
        auto stopped = co_await std::move(stopping);
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(input.connected()) << "document input stopped before the answer";
        (void)co_await client.receive(std::chrono::seconds(2));
        EXPECT_TRUE(client.closed) << "the idle connection closes on the stop";
        // Stopping the web actor leaves the system running; without this call the run would last
        // until its one-minute deadline and fail.
        runtime::System::current().stop(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log.lines_of(kLogTarget).front(), "debug|Starting web server on port 0");
}

// A port held by another listener for the life of the object.
struct TakenPort {
    // The zeroed sin_port asks for any free port, and getsockname writes the chosen one back into
    // the address. The || chain keeps the calls in order and ends at the first failure.
    TakenPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ADD_FAILURE() << "no port to take";
        }
        // Socket addresses hold the port in network byte order.
        port = ntohs(a.sin_port);
    }
    ~TakenPort() { ::close(fd); }
    int fd;
    std::uint16_t port;
};

std::uint16_t taken_port;

// The scenario never stops the system itself, so the exit code must come from the actor's failed
// start.
TEST(WebActor, AListenerThatCannotBeCreatedStopsTheServiceWithAFailureCode) {
    LogCapture log;
    TakenPort taken;
    taken_port = taken.port;
    const int code = morvik::testing::run_until_stopped([](runtime::System& system) -> asio::awaitable<void> {
        auto input = system.new_arbiter("documentinput").start(documentinput::DocumentInputActor{});
        runtime::Recipient<Stop> web = starter(taken_port, testing::fake_routes(std::make_shared<testing::Recorder>()))(input);
        // A stop after the failed start stops document input alone.
        auto stopping = web.send(Stop{});
        (void)co_await std::move(stopping);
        EXPECT_FALSE(input.connected());
    });
    EXPECT_EQ(code, kListenerFailedExitCode);
    const auto lines = log.lines_of(kLogTarget);
    // Just the starting line and the error: no line may claim that the server listens.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "error|Web server error: error creating server listener: Address already in use (os error 98)");
}

}  // namespace
}  // namespace morvik::actor::web
