/*
 * Checks the texts of registration errors in two ways. A table pairs built errors with the text
 * the user ends up seeing and the debug form for the log, covering each kind with and without
 * causes where it can carry them. A second test makes the REST client fail against a real local
 * port, which shows that the system's own error text survives the whole way from the socket to
 * deepest_text.
 */
#include "zepclient/register/error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/testing/support.h"
#include "zepapi/api.h"

namespace zepclient::register_ {
namespace {

namespace asio = boost::asio;
using zepapi::ConnectorError;

// The rows without causes fall back to the mapped message or the error's own text, while the rows
// with causes show the last one. With the causes "Failed to connect" and "No route to host", the
// user reads the second.
TEST(RegisterError, WhatTheUserSeesAndWhatTheLogGets) {
    struct Case {
        RegisterError error;
        std::string shown;  // the last element of the chain of causes
        std::string debug;
    };
    const Case cases[] = {
        {RegisterError::connector(ConnectorError::not_found()), "No account with this domain name!",
         "ConnectorError(NotFound)"},
        {RegisterError::connector(ConnectorError::not_allowed()),
         "Request is not allowed: incorrect API key or account domain!", "ConnectorError(NotAllowed)"},
        {RegisterError::connector(ConnectorError::auth_error()), "Cannot connect to server!",
         "ConnectorError(AuthError)"},
        // An error status carries no cause: the mapped message.
        {RegisterError::connector(ConnectorError::client_error("HTTP status 500 for url (u)")),
         "Cannot connect to server!", "ConnectorError(ClientError(\"HTTP status 500 for url (u)\"))"},
        // A failed send: the innermost cause, the system's text where there is one.
        {RegisterError::connector(ConnectorError::client_error("error sending request for url (u): Failed to connect",
                                                               {"Failed to connect", "No route to host"})),
         "No route to host", "ConnectorError(ClientError(\"error sending request for url (u): Failed to connect\"))"},
        {RegisterError::connector(ConnectorError::client_error(
             "error sending request for url (u): SSL certificate problem: self-signed certificate",
             {"SSL certificate problem: self-signed certificate"})),
         "SSL certificate problem: self-signed certificate",
         "ConnectorError(ClientError(\"error sending request for url (u): SSL certificate problem: self-signed "
         "certificate\"))"},
        {RegisterError::connector(ConnectorError::json_error("expected value", {"Input/output error"})),
         "Input/output error", "ConnectorError(JsonError(\"expected value\"))"},
        {RegisterError::connector(ConnectorError::invalid_url("No host part in the URL")), "Cannot connect to server!",
         "ConnectorError(InvalidUrl(\"No host part in the URL\"))"},
        {RegisterError::io({"Address resolution error", std::nullopt}), "Address resolution error",
         "IoError(\"Address resolution error\")"},
        {RegisterError::io({"cannot write client_config.json", "No space left on device"}), "No space left on device",
         "IoError(\"cannot write client_config.json\")"},
        {RegisterError::timeout(), "deadline has elapsed", "TimeoutError(Elapsed)"},
        {RegisterError::json("syntax error at line 1"), "syntax error at line 1",
         "JsonError(\"syntax error at line 1\")"},
        {RegisterError::json("cannot read client_config.json", "Input/output error"), "Input/output error",
         "JsonError(\"cannot read client_config.json\")"},
        {RegisterError::registration(), "Client registration failed!", "RegistrationError"},
        {RegisterError::service_install(), "Service installation failed!", "ServiceInstallError"},
        {RegisterError::startup_failed(), "Service startup failed!", "StartupFailed"},
    };
    // The debug form labels a failed comparison, since the rows have no names of their own.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.deepest_text(), c.shown) << c.debug;
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
}

// The REST client itself, against a port that takes no connection: the user reads the system's text, not
// the message every failure to connect would share.
TEST(RegisterError, ARefusedAccountCheckShowsTheSystemsText) {
    // The socket is bound but never put into listening, so connections to its port are refused. It
    // stays open until the request has ended, which keeps another process from taking the port and
    // answering there.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which lets the system pick a free one; getsockname then writes the
    // chosen port into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is in network byte order and needs ntohs before it is printed. The scheme is https,
    // but the TCP connection fails before any TLS exchange starts.
    auto connector = zepapi::new_connector(fmt::format("https://127.0.0.1:{}/api/v1", ntohs(address.sin_port)));

    std::optional<RegisterError> error;
    // The lambda captures nothing and takes its data as parameters: a coroutine keeps its
    // parameters in its own frame, whereas captures stay in the lambda object, which may be gone
    // when the coroutine resumes.
    runtime::testing::run_on_io([](zepapi::Connector c, std::optional<RegisterError>& out) -> asio::awaitable<void> {
        auto call = zepapi::get_account_info(std::move(c), "example.com");
        auto answer = co_await std::move(call);
        // An unexpected success leaves the optional empty, and the assertion after the run reports
        // it.
        if (!answer) out = RegisterError::connector(std::move(answer).error());
    }(std::move(connector), error));
    ::close(closed);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->display_text(), "Cannot connect to server!");
    // The expected text is asked of the system too, so the test does not depend on one platform's
    // wording of ECONNREFUSED. The display text above stays the general message, which is the
    // difference the test is about.
    EXPECT_EQ(error->deepest_text(), std::error_code(ECONNREFUSED, std::system_category()).message())
        << error->debug_text();
}

}  // namespace
}  // namespace zepclient::register_
