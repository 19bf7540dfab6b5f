// The write of an HTTP/1 response (http1_write.cpp), compiled apart from the connection's reads (http1.cpp):
// Beast's serializer and its write operation are a unit's worth of templates of their own. Internal to this library.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "morvik/websupport/http.h"

namespace morvik::websupport::detail {

// Writes the response with its framing headers; the connection keeps the time limit of the write. A response to
// HEAD keeps its length and leaves its body out.
boost::asio::awaitable<void> write_http1_response(boost::asio::ip::tcp::socket& socket, Response response,
                                                  unsigned version, bool keep_alive, bool head);

}  // namespace morvik::websupport::detail
