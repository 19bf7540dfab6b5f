// Sending one request of a REST call and checking its answer (libcurl), shared by the calls of api.h.
//
// Each request gets a client of its own built from the connector: its headers (zepapi/connector.h), the
// trusted roots, the connect time-out, the request's own time-out, TLS 1.2 or later, HTTP and HTTPS only,
// no redirects followed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepapi/connector.h"

namespace zepapi {

inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kRequestTimeoutSeconds = 120;
inline constexpr long kUploadTimeoutSeconds = 3600;

// A request body produced while it is sent, of a length not known beforehand: it goes out in chunks, one
// per read. read fills at most out.size() bytes and returns how many (0 at the end), or the text of an
// input/output error, which ends the request with IoError.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual commons::Result<std::size_t, std::string> read(std::span<char> out) = 0;
};

struct Request {
    std::string method;               // "GET", "PUT" ...
    std::string url;                  // without the query; what error texts may name
    std::string query;                // form-encoded, without "?"; may hold secrets and is never shown
    std::optional<std::string> form;  // an application/x-www-form-urlencoded body
    std::unique_ptr<BodyStream> stream;  // a streamed body instead, sent with the content type below
    std::string stream_type;
    long timeout_seconds = kRequestTimeoutSeconds;  // the whole request, from connecting to the answer's end
    bool check_url = true;  // a URL the URL parser refuses is InvalidUrl; unchecked, the send fails instead
};

// Sends the request and returns the whole body of an answer whose status is below 400; the body of an
// error status is not read. 401, 403 and 404 give AuthError, NotAllowed and NotFound, other error statuses,
// transport failures, time-outs, a body cut off and a connector whose header values cannot be sent a
// ClientError; a failing stream gives IoError. A failure before the answer's body is logged at error level
// first when the connector's log_errors is set; one while reading the body is not. Blocks the calling
// thread.
commons::Result<std::string, ConnectorError> send_request_blocking(const Connector& connector, Request request);

// The same on the process-wide blocking pool.
boost::asio::awaitable<commons::Result<std::string, ConnectorError>> send_request(Connector connector, Request request);

}  // namespace zepapi
