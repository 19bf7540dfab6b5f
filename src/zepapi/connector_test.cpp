/*
 * Tests the connector layer at two levels. Error texts, builders, credential texts and form
 * encoding are compared directly with expected strings. The request path runs through
 * get_server_keystore, because that call carries a key, a token and a password at once, against
 * loopback sockets that either queue a connection or refuse it. fetch_keystore drives the
 * coroutine to a plain result, and expect_no_secret then searches error texts and captured log
 * lines for the known secrets.
 */
#include "zepapi/connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"
#include "zepapi/api.h"
#include "zepapi/http.h"

namespace zepapi {
namespace {
using commons::Uuid;
using Kind = ConnectorError::Kind;

const Uuid kServer = *Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
constexpr std::string_view kApiKey = "api-key-0d9c1f";
constexpr std::string_view kToken = "token-77ab2e";
// The space, & and # all change under form encoding, so the raw and the encoded password are
// different texts and a leak of either has to be looked for.
constexpr std::string_view kPassword = "pass word&#1";

TEST(ConnectorError, DisplayAndDebugTexts) {
    struct Case {
        ConnectorError error;
        std::string_view display;
        std::string_view debug;
    };
    // One row per kind: the first three have fixed texts, the other four show the wrapped text
    // bare for display and quoted inside the kind's name for debug.
    const Case cases[] = {
        {ConnectorError::auth_error(), "Authentication error", "AuthError"},
        {ConnectorError::not_found(), "Not found", "NotFound"},
        {ConnectorError::not_allowed(), "Not allowed", "NotAllowed"},
        {ConnectorError::invalid_url("No host part in the URL"), "No host part in the URL",
         "InvalidUrl(\"No host part in the URL\")"},
        {ConnectorError::client_error("timed out"), "timed out", "ClientError(\"timed out\")"},
        {ConnectorError::json_error("missing field `errorCode`"), "missing field `errorCode`",
         "JsonError(\"missing field `errorCode`\")"},
        {ConnectorError::io_error("broken pipe"), "broken pipe", "IoError(\"broken pipe\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display_text(), c.display);
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
}

TEST(Connector, IsBuiltForAServerHost) {
    auto connector = set_account_domain(set_api_key(connector_for_host("print.example.com"), kApiKey), "example.com");
    EXPECT_EQ(connector.base_url, "https://print.example.com:7300/api/v1");
    EXPECT_EQ(connector.api_key, kApiKey);
    EXPECT_EQ(connector.account_domain, "example.com");
    EXPECT_FALSE(connector.token);
    EXPECT_FALSE(connector.log_errors);
    EXPECT_FALSE(connector.accept_invalid_certs);
    EXPECT_EQ(endpoint_url(connector, "server"), "https://print.example.com:7300/api/v1/server");
}

TEST(Connector, SendsTheDefaultKeyOfTheDeploymentWithoutOne) {
    const auto key = default_api_key();
    // The key's value depends on the deployment, so only its form is checked.
    ASSERT_EQ(key.size(), 36u);
    EXPECT_TRUE(Uuid::parse(key)) << key;
}

TEST(Credentials, DisplayNoSecret) {
    const std::pair<Credentials, std::string_view> cases[] = {
        {Credentials::None{}, "None"},
        {Credentials::Username{"anna"}, "Username(anna)"},
        {Credentials::UsernamePassword{"anna", "s3cret"}, "UsernamePassword(anna)"},
        {Credentials::ShortId{"4711"}, "ShortId(****)"},
        {Credentials::CardId{"0042", "s3cret"}, "CardId(****, ****)"},
        {Credentials::CardId{"0042", std::nullopt}, "CardId(****, ****)"},
        {Credentials::Email{"anna@example.com"}, "Email(anna@example.com)"},
        {Credentials::IDToken{"eyJhbGciOi"}, "IDToken(****)"},
    };
    for (const auto& [credentials, text] : cases) {
        EXPECT_EQ(credentials.display_text(), text);
        // The fmt formatter is a second way to print credentials and must hide the same secrets.
        EXPECT_EQ(fmt::format("{}", credentials), text);
    }
}

TEST(FormEncoding, KeepsUnreservedBytesAndEscapesTheRest) {
    EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_encode("pass word&#1"), "pass+word%26%231");
    // A literal plus has to become %2B, since a bare + stands for a space; the tilde is escaped as
    // well.
    EXPECT_EQ(form_encode("a+b=c/d?e%f~"), "a%2Bb%3Dc%2Fd%3Fe%25f%7E");
    // Escaping works on UTF-8 bytes, not characters: ü is C3 BC and gives two escapes, as does ß
    // with C3 9F.
    EXPECT_EQ(form_encode("Grüße"), "Gr%C3%BC%C3%9Fe");
    // The explicit length of 8 keeps the NUL and what follows; built from the literal alone, the
    // string would end after "nul".
    EXPECT_EQ(form_encode(std::string("nul\0byte", 8)), "nul%00byte");
    // A repeated name stays as separate pairs in the given order, which is how a list of services
    // is sent.
    EXPECT_EQ(form_body({{"service", "storage"}, {"service", "documentoutput"}, {"serviceprefix", "mac - "}}),
              "service=storage&service=documentoutput&serviceprefix=mac+-+");
    EXPECT_EQ(form_body({}), "");
}

// A loopback socket that is bound and listens but never accepts: whether a connection was attempted shows
// as a pending one.
class Listener {
public:
    // Non-blocking, so that accept in connection_pending returns at once when no connection is
    // waiting.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still zero here, so bind picks a free one and getsockname writes it back
        // into address. ADD_FAILURE is used because the fatal ASSERT macros cannot be used in a
        // constructor.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    // Takes one waiting connection off the queue and closes it, so a true answer uses up that
    // connection.
    bool connection_pending() const {
        const int accepted = ::accept(fd_, nullptr, nullptr);
        if (accepted >= 0) ::close(accepted);
        return accepted >= 0;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

Connector secret_connector(std::string base_url) {
    auto connector = set_api_key(new_connector(std::move(base_url)), kApiKey);
    connector.token = std::string(kToken);
    return connector;
}

commons::Result<std::string, ConnectorError> fetch_keystore(Connector connector) {
    // Stays in place if the coroutine never assigns an answer; its IoError kind matches none of
    // the kinds the tests expect.
    commons::Result<std::string, ConnectorError> answer = commons::Err{ConnectorError::io_error("not run")};
    // The lambda captures nothing and gets its data as parameters: those live in the coroutine
    // frame, while captures would live in the closure, a temporary that the coroutine does not
    // keep alive.
    runtime::testing::run_on_io(
        [](Connector c, commons::Result<std::string, ConnectorError>& out) -> boost::asio::awaitable<void> {
            auto call = get_server_keystore(std::move(c), kServer, std::string(kPassword));
            out = co_await std::move(call);
        }(std::move(connector), answer));
    return answer;
}

void expect_no_secret(std::string_view text) {
    // "pass+word" is how the password begins once form-encoded (pass+word%26%231), so a leaked
    // query is found too, which the raw password would miss.
    for (const std::string_view secret : {kApiKey, kToken, kPassword, std::string_view("pass+word")})
        EXPECT_EQ(text.find(secret), std::string_view::npos) << "'" << secret << "' in: " << text;
}

TEST(SendRequest, RefusesHeaderValuesThatWouldStartAnotherLine) {
    const Listener server;
    // Covers CR with LF, LF alone and NUL; the length of 4 keeps the NUL in the last value.
    const std::string bad_values[] = {"key\r\nX-Admin: yes", "key\nmore", std::string("key\0", 4)};
    for (const auto& bad : bad_values) {
        // The URL is valid and a listener stands behind it, so only the header check can keep the
        // request from connecting.
        auto connector = new_connector(fmt::format("https://127.0.0.1:{}/api/v1", server.port()));
        connector.api_key = bad;
        auto answer = fetch_keystore(std::move(connector));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), Kind::ClientError);
        EXPECT_NE(answer.error().display_text().find("X-Api-Key"), std::string::npos);
        EXPECT_FALSE(server.connection_pending()) << "nothing is sent";
    }
}

TEST(SendRequest, FailuresNameTheUrlButNoSecret) {
    // Must exist before the first request, so that the records of all three are captured.
    commons::testing::LogCapture log;

    // No host stands before the port, so the URL check fails before headers are built or a
    // connection is tried.
    auto invalid = fetch_keystore(secret_connector("https://:7300/api/v1"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), Kind::InvalidUrl);

    // Bound without listening: the connection is refused at once.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = fmt::format("https://127.0.0.1:{}/api/v1", ntohs(address.sin_port));

    // The bound socket is closed only after both requests, which keeps its port from being taken
    // by another listener in between.
    auto quiet = fetch_keystore(secret_connector(base));
    auto logging = secret_connector(base);
    logging.log_errors = true;
    auto logged = fetch_keystore(std::move(logging));
    ::close(closed);

    for (const auto* refused : {&quiet, &logged}) {
        ASSERT_FALSE(*refused);
        EXPECT_EQ(refused->error().kind(), Kind::ClientError);
        // The path with the server id must appear, while the query after it, which holds the
        // password, must not.
        EXPECT_NE(refused->error().display_text().find(base + "/server/" + kServer.to_string() + "/keystore"),
                  std::string::npos)
            << refused->error().display_text();
        expect_no_secret(refused->error().display_text());
        expect_no_secret(refused->error().debug_text());
    }
    const auto records = log.lines_of(kLogTarget);
    const auto errors = std::count_if(records.begin(), records.end(),
                                      [](const std::string& line) { return line.starts_with("error|"); });
    // Three requests failed, but the invalid URL and the quiet connector both ran with log_errors
    // off, which leaves one error record.
    EXPECT_EQ(errors, 1) << "only the connector with log_errors logs its failure";
    // Checks the captured lines without the target filter used for the count above.
    for (const auto& line : log.lines())
        expect_no_secret(line);
}

}  // namespace
}  // namespace zepapi
