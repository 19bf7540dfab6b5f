// One HTTP exchange over libcurl, the client layer under the REST client (zepapi/http.h) and the OpenID client
// (oauth2/internal/http.h). Each exchange gets a client of its own: HTTP and HTTPS only, TLS 1.2 or later, the
// platform's roots (which honour SSL_CERT_FILE and SSL_CERT_DIR) beside libcurl's CA bundle, no redirects
// followed, no signals. What an answer means is the caller's: this layer reports what happened.
//
//     commons::http::Exchange exchange{.url = url, .form = "grant_type=...", .error_body = ErrorBody::Read};
//     const auto outcome = commons::http::perform(exchange);   // blocks the calling thread
//     if (outcome.failure) ...                                 // no answer, or a body cut off
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commons/result.h"

namespace commons::http {

// Whether the body of an answer whose status is 400 or above is read (an OpenID provider explains a refusal
// in it) or refused at its first byte (the status says all the caller wants; the exchange then ends as a
// Transport failure with the status known).
enum class ErrorBody : bool { Refused, Read };

struct Exchange {
    std::string method{};  // sent as it stands unless empty: then GET, or POST with a form
    std::string url{};
    std::vector<std::string> headers{};  // whole lines, "Name: value"
    std::optional<std::string> form{};   // a POST body sent as it stands; its content type is a header's
    // A body produced while it is sent, of a length not known beforehand: it goes out chunked, one chunk per
    // call. The call fills at most the span and returns how many bytes (0 at the end), or an error's text,
    // which ends the exchange.
    std::function<Result<std::size_t, std::string>(std::span<char>)> stream{};
    long connect_timeout_seconds = 10;
    long timeout_seconds = 120;  // the whole exchange, from connecting to the answer's end
    ErrorBody error_body = ErrorBody::Refused;
    std::optional<std::size_t> max_body{};  // a longer body ends the exchange
    bool verify_peer = true;                // off: any certificate and host name is taken
    // More trusted roots, added to the TLS context (an SSL_CTX*) after the platform's.
    std::function<void(void* ssl_context)> add_roots{};
};

struct Outcome {
    enum class Failure { ClientSetup, Transport, BodyTooLarge, Stream };

    long status = 0;     // 0 when no answer's head came
    std::string body{};  // what was read of it
    std::optional<Failure> failure{};
    std::string detail{};  // libcurl's words for a Transport failure, the stream's text for a Stream one
    int os_error = 0;      // the system's error number when a connection could not be made, else 0
};

Outcome perform(const Exchange& exchange);

}  // namespace commons::http
