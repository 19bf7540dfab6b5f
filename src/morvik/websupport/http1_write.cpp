#include "morvik/websupport/http1_write.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

namespace morvik::websupport::detail {

boost::asio::awaitable<void> write_http1_response(boost::asio::ip::tcp::socket& socket, Response response,
                                                  unsigned version, bool keep_alive, bool head) {
    namespace http = boost::beast::http;
    http::response<http::vector_body<std::uint8_t>> message{static_cast<http::status>(response.status), version};
    for (const auto& f : response.headers.fields()) message.insert(f.name, f.value);
    const std::size_t length = response.body.size();
    if (!head) message.body() = std::move(response.body);
    message.keep_alive(keep_alive);
    message.prepare_payload();
    if (head) message.content_length(length);
    (void)co_await http::async_write(socket, message, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace morvik::websupport::detail
