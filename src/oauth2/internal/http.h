// The one HTTP exchange of a discovery or token request (libcurl), for oauth2/connector.cpp only.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace oauth2::internal {

struct Exchange {
    std::string url;
    std::optional<std::string> form;  // a POST with this application/x-www-form-urlencoded body; GET without
};

// What came back: the status (0 when no answer came), the body read so far, and the HTTP client's text when
// the exchange failed (no connection, TLS, a time-out, a body cut off or too large).
struct Outcome {
    long status = 0;
    std::string body;
    std::optional<std::string> failure;
};

// Runs the exchange on the process-wide blocking pool with a client of its own.
boost::asio::awaitable<Outcome> perform(Exchange exchange);

}  // namespace oauth2::internal
