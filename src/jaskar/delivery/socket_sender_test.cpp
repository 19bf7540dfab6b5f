// The raw socket sender and the shared connect and readiness probe, against printers on loopback sockets.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "jaskar/delivery/connect.h"
#include "jaskar/delivery/sender.h"
#include "jaskar/delivery/test_support.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using commons::testing::TempDir;
using namespace std::chrono_literals;

// What a printer on the other end does once it has read the whole job.
enum class AtEnd { Close, StayOpen };

// A printer on a loopback port, driven by the same io_context as the sender under test. serve()
// works on the members while the context runs, so the object must live until that run has ended.
struct Printer {
    // Port 0 lets the system choose a free port, which url() then reads back from the acceptor.
    // The acceptor listens from here on, so a sender can connect before serve() has started.
    explicit Printer(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    std::string url() const { return fmt::format("socket://127.0.0.1:{}", acceptor.local_endpoint().port()); }

    // Takes one connection, reads until the sender half-closes (optionally talking back meanwhile), then
    // closes or keeps the connection.
    asio::awaitable<void> serve(AtEnd at_end, std::size_t talk_back = 0) {
        // Shared, because the talk-back write and, with StayOpen, the member kept may hold the
        // socket after this coroutine has ended.
        auto socket = std::make_shared<tcp::socket>(co_await acceptor.async_accept(asio::use_awaitable));
        if (talk_back > 0) {
            auto chatter = std::make_shared<std::string>(talk_back, 'b');
            // The write holds the socket too: it may still be under way when serve() has closed it and ended.
            asio::async_write(*socket, asio::buffer(*chatter), [chatter, socket](auto, auto) {});
        }
        std::array<char, 65536> buffer;
        for (;;) {
            auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            // Appended before the error is looked at, so bytes that arrive with the last read are
            // not lost. Any error ends the loop, not just end of file.
            received.append(buffer.data(), n);
            if (ec) break;
        }
        // Recorded when the read loop ends, so a test can compare this moment with the end of the
        // send.
        events.push_back("printer read to the end");
        if (at_end == AtEnd::StayOpen) {
            // Without this reference the last owner could go as serve() returns, and destroying
            // the socket would close the connection that the test needs open.
            kept = socket;
            co_return;
        }
        // A while before it closes: the send must still be waiting then.
        asio::steady_timer pause(acceptor.get_executor(), 50ms);
        co_await pause.async_wait(asio::use_awaitable);
        events.push_back("printer closes");
        socket->close();
    }

    // Also used directly by tests that accept connections themselves or check that none came.
    tcp::acceptor acceptor;
    std::string received;
    // Filled by serve() and by the test's own coroutine, so the order of entries shows which side
    // finished first.
    std::vector<std::string> events;
    std::shared_ptr<tcp::socket> kept;
};

// Each test gets its own io_context. testing::run restarts it after each run, so one test can run
// several operations on it in turn.
class SocketSenderTest : public ::testing::Test {
protected:
    // The silence limit is short for the tests that wait for it and long for those that must not meet it,
    // however loaded the machine is.
    DeliveryTarget target(const std::string& url, std::chrono::milliseconds io_timeout = 30s) {
        DeliveryTarget target = testing::target_for(url);
        // Applies to connecting alone; the silence limit below is separate.
        target.timeout = 2s;
        target.settings.io_timeout = io_timeout;
        return target;
    }

    TempDir dir_{"jaskar-socket"};
    asio::io_context io_;
};

TEST_F(SocketSenderTest, SendsEveryByteAndEndsWhenThePrinterHasClosed) {
    // 5 * 8192 + 123 = 41,083 bytes: a size that is no multiple of 8,192, so the last block is a
    // short one and its length has to be respected.
    const std::string bytes = testing::write_random_file(dir_ / "job.prn", 5 * 8192 + 123);
    // The second round has the printer send 4 << 20 = 4,194,304 bytes back while the job is coming
    // in, which drain has to read and drop.
    for (const std::size_t talk_back : {std::size_t{0}, std::size_t{4 << 20}}) {
        SCOPED_TRACE(talk_back ? "a printer that talks back a lot" : "a quiet printer");
        Printer printer(io_);
        asio::co_spawn(io_, printer.serve(AtEnd::Close, talk_back), asio::detached);
        commons::testing::LogCapture log;
        SocketSender sender(target(printer.url()));
        // The reference captures hold because run() returns after the context has finished, while
        // the lambda and these locals are still alive.
        auto sent = testing::run(io_, [&]() -> asio::awaitable<Outcome> {
            auto outcome = co_await sender.send(dir_ / "job.prn");
            printer.events.push_back("send done");
            co_return outcome;
        });
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_EQ(printer.received, bytes);
        // The exact order is the point: had the send returned right after its half-close, "send
        // done" would stand before "printer closes", which comes 50 ms later.
        EXPECT_EQ(printer.events,
                  (std::vector<std::string>{"printer read to the end", "printer closes", "send done"}));
        const auto lines = log.lines_of("jaskar");
        // Stops the test here if there are fewer than two lines, since size() - 2 would wrap
        // around below.
        ASSERT_GE(lines.size(), 2u);
        // The count equals the size of the file written above. These two lines come last because
        // the writer logs before its half-close and the printer closes after seeing it.
        EXPECT_EQ(lines[lines.size() - 2], "debug|Sent 41083 bytes, shutting down channel");
        EXPECT_EQ(lines.back(), "debug|Remote channel closed");
    }
}

TEST_F(SocketSenderTest, APrinterThatNeverClosesEndsTheSendAtTheTimeLimit) {
    const std::string bytes = testing::write_random_file(dir_ / "job.prn", 1000);
    Printer printer(io_);
    asio::co_spawn(io_, printer.serve(AtEnd::StayOpen), asio::detached);
    // The printer reads everything and then stays silent, so the 300 ms run out in the wait after
    // the half-close, not while the job is being written.
    SocketSender sender(target(printer.url(), 300ms));
    auto sent = testing::run(io_, [&] { return sender.send(dir_ / "job.prn"); });
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().debug(), "Io(TimedOut: Timed out waiting for the printer to close the connection)");
    EXPECT_EQ(printer.received, bytes) << "the job itself was handed over";
}

TEST_F(SocketSenderTest, APrinterThatHangsUpFailsTheSend) {
    // 8 << 20 = 8,388,608 bytes, large enough that the job is unlikely to be gone before the
    // printer resets the connection.
    testing::write_random_file(dir_ / "job.prn", 8 << 20);
    Printer printer(io_);
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await printer.acceptor.async_accept(asio::use_awaitable);
            socket.set_option(asio::socket_base::linger(true, 0));  // a reset, not an orderly close
            socket.close();
        },
        asio::detached);
    SocketSender sender(target(printer.url()));
    auto sent = testing::run(io_, [&] { return sender.send(dir_ / "job.prn"); });
    ASSERT_FALSE(sent);
    ASSERT_NE(sent.error().io(), nullptr);
    // The reset may show up in a read or in a write, so the test checks the kind of error and
    // leaves its text open.
    EXPECT_EQ(sent.error().io()->kind(), IoErrorKind::Os) << sent.error().debug();
}

TEST_F(SocketSenderTest, AMissingDocumentFailsBeforeAnyConnection) {
    Printer printer(io_);
    SocketSender sender(target(printer.url()));
    auto sent = testing::run(io_, [&] { return sender.send(dir_ / "missing.prn"); });
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "No such file or directory");
    // A connection would wait in the listen queue even though serve() was never started.
    // Non-blocking mode makes accept report an empty queue at once instead of waiting for someone.
    printer.acceptor.non_blocking(true);
    boost::system::error_code ec;
    (void)printer.acceptor.accept(ec);
    EXPECT_EQ(ec, asio::error::would_block) << "nobody connected";
}

TEST_F(SocketSenderTest, ReadinessProbeAndConnectErrors) {
    Printer printer(io_);
    const std::uint16_t port = printer.acceptor.local_endpoint().port();
    // Borrows a free port and gives it back, which leaves a number where a connection should be
    // refused.
    tcp::acceptor closed(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t closed_port = closed.local_endpoint().port();
    closed.close();
    const struct {
        std::string url;
        std::string outcome;
    } cases[] = {
        {printer.url(), "ok"},
        // localhost may resolve to ::1 first, where nothing listens: the next address is tried.
        {fmt::format("socket://localhost:{}", port), "ok"},
        {fmt::format("lpr://127.0.0.1:{}/q", port), "ok"},
        {fmt::format("ipp://127.0.0.1:{}/ipp/print", port), "ok"},
        {fmt::format("socket://127.0.0.1:{}", closed_port), "Receiver not ready"},
        {fmt::format("ipps://[::1]:{}/ipp", closed_port), "Receiver not ready"},
        {"socket:///x", "No host name in the URL"},
        {"socket:/x", "No host name in the URL"},
    };
    // SocketSender is used for every scheme here, since its check_ready goes straight to
    // check_connect. No serve() runs: the system completes connections to a listening port before
    // they are accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SocketSender sender(target(c.url));
        auto probed = testing::run(io_, [&] { return sender.check_ready(); });
        EXPECT_EQ(probed ? "ok" : probed.error().message(), c.outcome);
        boost::system::error_code ec;
        // Empties the listen queue after each case; the loop below ends with would_block once
        // nothing is left.
        printer.acceptor.non_blocking(true);
        while (!ec) (void)printer.acceptor.accept(ec);  // the probes' connections, closed unread
    }

    auto no_port = testing::run(io_, [&]() -> asio::awaitable<Outcome> {
        // Calls connect directly with a scheme that default_port does not know and a URL without a
        // port, so there is no number to fall back on.
        auto connected = co_await connect(Url::parse("foo://127.0.0.1/x").value(), 1s);
        if (connected) co_return Outcome{};
        co_return commons::Err{std::move(connected).error()};
    });
    ASSERT_FALSE(no_port);
    EXPECT_EQ(no_port.error().debug(), "Io(InvalidData: No port number in the URL)");
}

TEST_F(SocketSenderTest, AnAddressThatNeverAnswersIsNotReadyAtTheDeadline) {
    // A documentation address (RFC 5737): nothing answers there, or the network says so at once.
    DeliveryTarget target = testing::target_for("socket://192.0.2.1:9100");
    target.timeout = 200ms;
    SocketSender sender(std::move(target));
    auto probed = testing::run(io_, [&] { return sender.check_ready(); });
    ASSERT_FALSE(probed);
    // A timeout and an immediate network error must both give this message, so the test holds on
    // either kind of network.
    EXPECT_EQ(probed.error().message(), "Receiver not ready");
}

}  // namespace
}  // namespace jaskar
