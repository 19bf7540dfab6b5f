#include "morvik/websupport/http1_write.h"

#include <charconv>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/vector_body.hpp>

#include "commons/ascii.h"

namespace morvik::websupport::detail {

namespace {
namespace http = boost::beast::http;

// Beast's head of the response, whose body goes in and comes back out.
std::string head_by_fields(Response& response, unsigned version, bool keep_alive, bool head) {
    http::response<http::vector_body<std::uint8_t>> message{static_cast<http::status>(response.status), version};
    for (const auto& f : response.headers.fields()) message.insert(f.name, f.value);
    const std::size_t length = response.body.size();
    if (!head) message.body() = std::move(response.body);
    message.keep_alive(keep_alive);
    message.prepare_payload();  // throws for a body where the status allows none, as Beast's write did
    if (head) message.content_length(length);
    http::fields::writer writer(message.base(), message.version(), message.result_int());
    const auto buffers = writer.get();
    std::string text(boost::asio::buffer_size(buffers), '\0');
    boost::asio::buffer_copy(boost::asio::buffer(text), buffers);
    if (!head) response.body = std::move(message.body());
    return text;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Whether Beast's fields would write the response's head as it stands: it carries a body and no framing
// header, no name twice (Beast groups a name's fields), no value with a blank at either end (Beast trims it).
bool plain(const Response& response) {
    if (response.status < 200 || response.status > 599 || response.status == 204 || response.status == 304)
        return false;
    const auto& fields = response.headers.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& name = fields[i].name;
        const auto& value = fields[i].value;
        if (commons::ascii_equals_lowered(name, "content-length") ||
            commons::ascii_equals_lowered(name, "transfer-encoding") ||
            commons::ascii_equals_lowered(name, "connection"))
            return false;
        if (!value.empty() && (blank(value.front()) || blank(value.back()))) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (commons::ascii_iequals(fields[j].name, name)) return false;
    }
    return true;
}

}  // namespace

Http1Wire http1_wire(Response response, unsigned version, bool keep_alive, bool head) {
    Http1Wire wire;
    if (!plain(response)) {
        wire.head = head_by_fields(response, version, keep_alive, head);
        if (!head) wire.body = std::move(response.body);
        return wire;
    }
    const std::string_view reason = http::obsolete_reason(static_cast<http::status>(response.status));
    char length[24];
    const auto length_end = std::to_chars(length, length + sizeof(length), response.body.size()).ptr;
    std::size_t size = 13 + reason.size() + 2 + 16 + static_cast<std::size_t>(length_end - length) + 2 + 24 + 2;
    for (const auto& f : response.headers.fields())
        size += f.name.size() + 2 + f.value.size() + 2;
    std::string& out = wire.head;
    out.reserve(size);
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    const unsigned status = response.status;
    out += static_cast<char>('0' + status / 100);
    out += static_cast<char>('0' + status / 10 % 10);
    out += static_cast<char>('0' + status % 10);
    out += ' ';
    out += reason;
    out += "\r\n";
    for (const auto& f : response.headers.fields()) {
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
    }
    // The order Beast's keep_alive and prepare_payload give: Connection, then Content-Length.
    if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
    if (version != 10 && !keep_alive) out += "Connection: close\r\n";
    out += "Content-Length: ";
    out.append(length, length_end);
    out += "\r\n\r\n";
    if (!head) wire.body = std::move(response.body);
    return wire;
}

std::string http1_head_by_fields(const Response& response, unsigned version, bool keep_alive, bool head) {
    Response copy = response;
    return head_by_fields(copy, version, keep_alive, head);
}

}  // namespace morvik::websupport::detail
