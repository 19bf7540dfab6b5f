// Sending one request of a REST call and checking its answer (libcurl), shared by the calls of connector.h.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepapi/connector.h"

namespace zepapi {

struct Request {
    std::string method;               // "GET", "PUT" ...
    std::string url;                  // without the query; what error texts may name
    std::string query;                // form-encoded, without "?"; may hold secrets and is never shown
    std::optional<std::string> form;  // an application/x-www-form-urlencoded body
};

// Sends the request with the connector's headers and options and returns the whole body of an answer whose
// status is below 400. 401, 403 and 404 give AuthError, NotAllowed and NotFound, other error statuses and
// every transport failure a ClientError; logged first when the connector's log_errors is set. Blocks the
// calling thread.
commons::Result<std::string, ConnectorError> send_request_blocking(const Connector& connector, const Request& request);

// The same on the process-wide blocking pool.
boost::asio::awaitable<commons::Result<std::string, ConnectorError>> send_request(Connector connector, Request request);

}  // namespace zepapi
