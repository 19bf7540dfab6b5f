// The connect step against a TLS server in the test, on loopback. The key stores made with openssl's own
// command line, and the print-server double, are the system tests' (tests/zepchannel/).
#include "zepchannel/connect.h"

#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"
#include "zepchannel/testing/tls_peer.h"

namespace zepchannel {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A TLS server for one connection per serve_one(), together with the client settings that fit it.
// Two separate CAs sign the two sides, so a test can drop trust in the server without touching the
// client's identity. It must outlive the running of its io_context, because serve_one() works on
// its members.
struct Server {
    testing::TestCA ca{"VORTA channel test CA"};
    testing::TestCA client_ca{"VORTA client test CA"};
    std::shared_ptr<ssl::context> context;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::filesystem::path keystore;
    bool handshake_ok = false;

    // A server presenting a certificate for `names`, asking for a client certificate of client_ca.
    Server(asio::io_context& io, const std::string& names, const std::filesystem::path& dir) {
        auto [cert, key] = ca.issue("server", names);
        context = testing::server_context(cert, key, client_ca.cert);
        // Port 0 lets the kernel choose a free port, which port() reads back. The socket listens
        // from here on, so a client can connect even before serve_one() has run.
        acceptor = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        auto [client_cert, client_key] = client_ca.issue("client", "DNS:client");
        const auto bytes = testing::pkcs12_bytes(client_cert, client_key, "secret", {client_ca.cert});
        keystore = dir / "client.p12";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before connect() reads it.
        std::ofstream(keystore, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    }

    std::uint16_t port() const { return acceptor->local_endpoint().port(); }

    // Accepts one client and records in handshake_ok whether the handshake succeeded. A failed
    // accept returns early and leaves the flag as it was.
    asio::awaitable<void> serve_one() {
        TlsStream stream(co_await asio::this_coro::executor, *context);
        auto [accept_error] = co_await acceptor->async_accept(stream.next_layer(), kTuple);
        if (accept_error) co_return;
        auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
        handshake_ok = !error;
        // Sends the TLS close and waits for the client's answer; the test ends this wait by
        // closing its socket.
        if (!error) (void)co_await stream.async_shutdown(kTuple);
    }

    // Settings that succeed if the certificate names the host; each test then spoils one thing in
    // its copy. The acceptor must still be open, since port() asks it.
    ConnectSettings settings(std::string host) const {
        ConnectSettings s;
        s.host = std::move(host);
        s.port = port();
        s.keystore = keystore;
        s.keystore_password = "secret";
        s.anchors = {ca.cert};
        s.timings.handshake = std::chrono::seconds(20);
        return s;
    }
};

// Returns -1 when the option cannot be read, which matches none of the values expected in these
// tests.
int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t n = sizeof value;
    if (getsockopt(fd, level, name, &value, &n) != 0) return -1;
    return value;
}

// Folds success and failure into one string, so a table needs a single expected column.
std::string outcome_text(const commons::Result<std::unique_ptr<TlsConnection>, ChannelError>& r) {
    return r ? std::string("connected") : r.error().display();
}

// Runs connect() against a fresh server for each row and compares the outcome seen by both sides:
// the client's text and the server's handshake_ok.
TEST(Connect, OpensTlsWithTheKeyStoresIdentityAndChecksTheServersName) {
    commons::testing::TempDir dir;
    struct Case {
        const char* what;
        std::string host;      // connected to
        std::string names;     // in the server's certificate
        bool trusted = true;   // the server's CA among the anchors
        std::string password = "secret";
        std::string expected;  // "connected" or the error's display
    };
    // The kind of host decides which check runs, hence the two mismatch texts: an address is
    // compared with the certificate's IP entries, a name with its DNS entries. The localhost rows
    // need that name to resolve to the IPv4 loopback first, as the server listens only there and
    // connect() tries one address.
    const Case cases[] = {
        {"an IP address named by the certificate", "127.0.0.1", "IP:127.0.0.1", true, "secret", "connected"},
        {"a host name named by the certificate", "localhost", "DNS:localhost", true, "secret", "connected"},
        {"a certificate for another name", "127.0.0.1", "DNS:elsewhere.example", true, "secret",
         "certificate verify failed: IP address mismatch"},
        {"a certificate for another host name", "localhost", "DNS:elsewhere.example", true, "secret",
         "certificate verify failed: hostname mismatch"},
        {"a certificate of an unknown CA", "127.0.0.1", "IP:127.0.0.1", false, "secret",
         "certificate verify failed: unable to get local issuer certificate"},
        {"the key store's wrong password", "127.0.0.1", "IP:127.0.0.1", true, "wrong", "mac verify failure"},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        Server server(io, c.names, dir.path());
        auto settings = server.settings(c.host);
        settings.keystore_password = c.password;
        if (!c.trusted) settings.anchors.clear();
        settings.anchors.push_back(server.client_ca.cert);  // harmless: anchors are only trusted more
        // Both sides share one io_context, so the server makes progress only while the client's
        // coroutine is being driven.
        asio::co_spawn(io, server.serve_one(), asio::detached);
        auto result = runtime::testing::run_until_done(io, connect(settings));
        EXPECT_EQ(outcome_text(result), c.expected) << c.what;
        if (c.expected == "connected") {
            // Requests go out as soon as written, not held for the acknowledgement of a message before them.
            tcp::no_delay no_delay;
            result.value()->stream.lowest_layer().get_option(no_delay);
            EXPECT_TRUE(no_delay.value()) << c.what;
            // A server gone silent is noticed: keep-alive while idle, the limit of unacknowledged data while
            // requests are out.
            const int fd = result.value()->stream.lowest_layer().native_handle();
            EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1) << c.what;
            // settings() overrides only the handshake limit, so 120, 10 and 90'000 are the
            // defaults of Timings as they reach the socket.
            EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 120) << c.what;
            EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10) << c.what;
            EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 90'000) << c.what;
            result.value()->stream.lowest_layer().close();
        }
        server.acceptor->close();
        // The client may return before the server has handled its last message or noticed the
        // close. This lets serve_one() finish before handshake_ok is read and the server is
        // destroyed.
        runtime::testing::run_ready(io);
        EXPECT_EQ(server.handshake_ok, c.expected == "connected") << c.what;
    }
}

// Walks through the failures that come before any TLS message, with one server for all of them.
// The order matters: the key store cases need the acceptor open, the refused one needs it closed.
TEST(Connect, FailsBeforeTheHandshakeWithTheStepsErrors) {
    commons::testing::TempDir dir;
    asio::io_context io;
    Server server(io, "IP:127.0.0.1", dir.path());

    auto no_keystore = server.settings("127.0.0.1");
    no_keystore.keystore.reset();
    // connect() looks at the key store only after TCP is up, so even this attempt reaches the
    // server, whose handshake then fails when the client drops the connection.
    asio::co_spawn(io, server.serve_one(), asio::detached);
    EXPECT_EQ(outcome_text(runtime::testing::run_until_done(io, connect(no_keystore))),
              "System identity is not supported yet on Unix platforms");

    auto missing = server.settings("127.0.0.1");
    missing.keystore = dir.path() / "none.p12";
    asio::co_spawn(io, server.serve_one(), asio::detached);
    auto unread = runtime::testing::run_until_done(io, connect(missing));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().kind(), ChannelError::Kind::TlsError);
    EXPECT_EQ(unread.error().display(), std::make_error_code(std::errc::no_such_file_or_directory).message());

    auto not_a_store = server.settings("127.0.0.1");
    not_a_store.keystore = dir.path() / "junk.p12";
    std::ofstream(*not_a_store.keystore) << "junk";
    asio::co_spawn(io, server.serve_one(), asio::detached);
    auto junk = runtime::testing::run_until_done(io, connect(not_a_store));
    ASSERT_FALSE(junk);
    // Only the kind is compared here, as the text for a malformed store is OpenSSL's.
    EXPECT_EQ(junk.error().tls_error()->kind(), TlsSetupError::Kind::SecurityError);

    // Built before the acceptor closes, because port() would throw afterwards. With nobody
    // listening on that port any more, loopback refuses the connection at once.
    auto refused = server.settings("127.0.0.1");
    server.acceptor->close();
    runtime::testing::run_ready(io);
    auto refusal = runtime::testing::run_until_done(io, connect(refused));
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().kind(), ChannelError::Kind::IoError);
    EXPECT_EQ(refusal.error().display(), std::make_error_code(std::errc::connection_refused).message());

    // Copied from the earlier settings, since the closed acceptor can no longer give a port. Names
    // under .invalid are reserved never to resolve, and only the kind is checked because the
    // resolver's text varies by system.
    auto unknown = refused;
    unknown.host = "no-such-host.invalid";
    auto unresolved = runtime::testing::run_until_done(io, connect(unknown));
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().kind(), ChannelError::Kind::IoError);
}

// TCP connects but the server stays silent, so the 200 ms timer wins the race and timed_out comes
// back in place of a handshake error.
TEST(Connect, AStalledHandshakeFailsAtItsLimit) {
    commons::testing::TempDir dir;
    asio::io_context io;
    Server server(io, "IP:127.0.0.1", dir.path());
    // Has to live until the result is in: closing it would end the handshake with a lost
    // connection before the limit.
    tcp::socket held(io);  // accepted, never answered
    server.acceptor->async_accept(held, [](boost::system::error_code) {});
    auto settings = server.settings("127.0.0.1");
    settings.timings.handshake = std::chrono::milliseconds(200);
    auto result = runtime::testing::run_until_done(io, connect(settings));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), std::make_error_code(std::errc::timed_out).message());
}

TEST(Keepalive, SetsIdleAndIntervalOnTheSocket) {
    asio::io_context io;
    // An open socket is enough, as these options can be set before it is connected.
    tcp::socket socket(io, tcp::v4());
    // An empty error code converts to false, so ASSERT_FALSE here means success.
    ASSERT_FALSE(set_keepalive(socket.native_handle(), std::chrono::seconds(120), std::chrono::seconds(10)));
    int on = 0, idle = 0, interval = 0;
    socklen_t n = sizeof(int);
    getsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &on, &n);
    getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
    getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 120);
    EXPECT_EQ(interval, 10);
    // No descriptor has the number -1, so the first setsockopt fails and its errno must come back.
    EXPECT_TRUE(set_keepalive(-1, std::chrono::seconds(120), std::chrono::seconds(10)));
}

// Reads the option back from the kernel, so rounding and clamping are checked on what the socket
// really holds.
TEST(UserTimeout, SetsTheLimitOfUnacknowledgedDataInWholeMilliseconds) {
    struct Case {
        const char* what;
        runtime::Duration limit;
        int expected;
    };
    // 2'500 microseconds are 2.5 ms and become 3. The last row is about 3.15 million million ms,
    // far above the 2'147'483'647 an int can hold, so it is cut to that.
    const Case cases[] = {
        {"the channel's own", Timings{}.user_timeout, 90'000},
        {"a part of a millisecond rounds up", std::chrono::microseconds(2'500), 3},
        {"none at all is still a limit, not the system's", runtime::Duration::zero(), 1},
        {"beyond what the socket takes", std::chrono::hours(24 * 365 * 100), std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        tcp::socket socket(io, tcp::v4());
        ASSERT_FALSE(set_user_timeout(socket.native_handle(), c.limit)) << c.what;
        EXPECT_EQ(socket_option(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT), c.expected) << c.what;
    }
    EXPECT_TRUE(set_user_timeout(-1, std::chrono::seconds(90)));
}

}  // namespace
}  // namespace zepchannel
