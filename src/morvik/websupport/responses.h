// The response forms of the local web server, request bodies and forms, static files and the online check:
// what the router, the sign-in pages and the IPP endpoint share.
//
// Every response carries a Content-Type (texts: "text/plain; charset=utf-8") and "X-Content-Type-Options:
// nosniff", so that a browser never reads a text that echoes the request as a page of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include "commons/result.h"
#include "morvik/websupport/http.h"

namespace morvik::websupport {

inline constexpr std::string_view kLogTarget = "morvik::websupport";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
// The largest form body the pages accept.
inline constexpr std::size_t kMaxFormBody = 64 * 1024;

// status, the text as a plain-text body.
Response text_response(std::uint16_t status, std::string_view text);
// 200 with the given content type and bytes.
Response content_response(std::string_view content_type, std::span<const std::uint8_t> bytes);
Response content_response(std::string_view content_type, std::string_view text);
// 302 to the URL, empty body.
Response redirect_response(std::string_view url);

// The whole body, at most `limit` bytes. A body that ends early, runs over the limit or stalls is an error, never
// taken for the whole body.
boost::asio::awaitable<commons::Result<Bytes, BodyError>> read_body(Request& request, std::size_t limit = kMaxFormBody);

// "application/x-www-form-urlencoded" text as name and value pairs, in order ("+" is a blank, %XX decoded,
// invalid UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);

// A form decoded into a record by field name: the record's described std::string members are required once
// each; names it does not have are skipped.
//     struct LoginForm { std::string username; };
//     BOOST_DESCRIBE_STRUCT(LoginForm, (), (username))
//     auto form = co_await websupport::parse_form<LoginForm>(request);   // Result<LoginForm, std::string>
template <class Record>
commons::Result<Record, std::string> form_from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Record record{};
    std::string error;
    boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
        if (!error.empty()) return;
        std::size_t seen = 0;
        for (const auto& [name, value] : pairs) {
            if (name != member.name) continue;
            if (++seen > 1) break;
            record.*member.pointer = value;
        }
        if (seen == 0) error = std::string("missing field `") + member.name + "`";
        if (seen > 1) error = std::string("duplicate field `") + member.name + "`";
    });
    if (!error.empty()) return commons::Err{std::move(error)};
    return record;
}

template <class Record>
boost::asio::awaitable<commons::Result<Record, std::string>> parse_form(Request& request) {
    auto body = co_await read_body(request);
    if (!body) co_return commons::Err{std::string(to_string(body.error()))};
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    co_return form_from_pairs<Record>(decode_form(text));
}

// The content type of a file name by its extension: css, js, json, png; "application/octet-stream" otherwise,
// with a warning.
std::string_view get_mime_from_file_name(std::string_view name);
// The embedded asset's response, or 404 "Static file not found: <name>" with a warning.
Response static_file_response(std::string_view name);

// Whether the service counts as online, as the remoting actor says; false when it cannot be asked.
boost::asio::awaitable<bool> is_online();

}  // namespace morvik::websupport
