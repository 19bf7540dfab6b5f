/*
 * Builds the web server's responses, reads and decodes request bodies, and answers whether the
 * remoting actor counts as online. The public response forms go through with_type, which sets the
 * status and the two common headers, and then add their own body or Location. A form travels from
 * read_body, which gathers the pieces under a limit, to decode_form, which splits the text and
 * hands each name and value to percent_decode. The functions keep no state between calls.
 */
#include "morvik/websupport/responses.h"

#include "commons/ascii.h"
#include "commons/log.h"
#include "commons/utf8.h"
#include "morvik/actor/remoting.h"
#include "morvik/assets/assets.h"
#include "runtime/system.h"

namespace morvik::websupport {
namespace {

constexpr std::string_view kNoSniff = "nosniff";

Response with_type(std::uint16_t status, std::string_view content_type) {
    Response r;
    r.status = status;
    r.headers.add("Content-Type", std::string(content_type));
    r.headers.add("X-Content-Type-Options", std::string(kNoSniff));
    return r;
}

// Returns -1 for a character that is no hex digit, so that percent_decode can test both digits
// before it combines them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works on bytes first and repairs UTF-8 only at the end, because one character may span several
// escapes: "%C3%A9" must become two bytes before it can be judged as one letter. An escape with a
// bad or missing digit stays as written, so "%zz%4" comes out unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%40" gives 4 * 16 + 0 = 64, which is "@". The loop's own step passes the last
            // digit, so only two characters are skipped here.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return commons::utf8::to_text_lossy(out);
}

}  // namespace

Response text_response(std::uint16_t status, std::string_view text) {
    Response r = with_type(status, kTextContentType);
    r.body.assign(text.begin(), text.end());
    return r;
}

Response content_response(std::string_view content_type, std::span<const std::uint8_t> bytes) {
    Response r = with_type(200, content_type);
    r.body.assign(bytes.begin(), bytes.end());
    return r;
}

Response content_response(std::string_view content_type, std::string_view text) {
    Response r = with_type(200, content_type);
    r.body.assign(text.begin(), text.end());
    return r;
}

Response redirect_response(std::string_view url) {
    Response r = with_type(302, kTextContentType);
    r.headers.add("Location", std::string(url));
    return r;
}

boost::asio::awaitable<commons::Result<Bytes, BodyError>> read_body(Request& request, std::size_t limit) {
    Bytes out;
    while (true) {
        auto piece = co_await request.body.next();
        if (!piece) co_return commons::Err{piece.error()};
        if (!*piece) break;
        // Checked before the piece is appended, so the buffer never grows past the limit. A body
        // of exactly `limit` bytes passes.
        if (out.size() + (*piece)->size() > limit) co_return commons::Err{BodyError::TooLarge};
        out.insert(out.end(), (*piece)->begin(), (*piece)->end());
    }
    co_return out;
}

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // "<=" lets the search run once more when start equals the size, as after a trailing "&"; that
    // pair is empty and is dropped. The last pass sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            // The text is split before it is decoded, so an escaped separator stays data:
            // "a=x%26y" gives the value "x&y". Only the first "=" divides, and a pair without one
            // is a name with an empty value.
            out.emplace_back(percent_decode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::string_view get_mime_from_file_name(std::string_view name) {
    const std::string_view component = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    const std::size_t dot = component.rfind('.');
    // The extension is looked for after the last "/", so the dot in "dir.d/README" does not count.
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) {
        LOG_WARN("get_mime_from_file_name, no file extension in file: {}", name);
        return "application/octet-stream";
    }
    const std::string extension = commons::ascii_lower(component.substr(dot + 1));
    if (extension == "css") return "text/css";
    if (extension == "js") return "text/javascript";
    if (extension == "json") return "application/json";
    if (extension == "png") return "image/png";
    LOG_WARN("get_mime_from_file_name, unknown file extension '{}' in file: {}", extension, name);
    return "application/octet-stream";
}

Response static_file_response(std::string_view name) {
    // The asset is looked up before the type is worked out, so a missing name logs the 404 warning
    // alone and none about its extension.
    if (auto bytes = assets::get(name)) return content_response(get_mime_from_file_name(name), *bytes);
    const std::string text = "Static file not found: " + std::string(name);
    LOG_WARN("{}", text);
    return text_response(404, text);
}

boost::asio::awaitable<bool> is_online() {
    // After the system's end there is nobody to ask: offline.
    auto remoting = runtime::from_registry<actor::remoting::RemotingActor>();
    if (!remoting) co_return false;
    auto asking = remoting->send(actor::remoting::IsOnline{});
    auto online = co_await std::move(asking);
    // A send that brings back no answer counts as offline, the same as an answer of false.
    co_return online && *online;
}

}  // namespace morvik::websupport
