/*
 * Turns one HTTP request into one response through a chain of tests on the path, tried from top to
 * bottom. The sign-in and IPP branches hand the request to a handler held in the shared Routes and
 * wait for its result; the other branches answer at once. Handler errors come back as values and
 * meet at the end of route_request, where they are logged and answered.
 */
#include "morvik/actor/web/routes.h"

#include <charconv>

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "morvik/websupport/responses.h"

namespace morvik::actor::web {
namespace {
namespace ws = morvik::websupport;
using ws::Request;
using ws::Response;

constexpr std::string_view kIppLogTarget = "morvik::serviceutil::ipp";
constexpr std::string_view kIppType = "application/ipp";

// The last "/" piece of the path as a signed 32-bit number: an optional sign, digits, nothing else.
std::optional<std::int32_t> port_id(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    // "/ipp/printers/12" yields "12"; "/ipp/12/" yields an empty piece, refused below.
    std::string_view last = path.substr(path.rfind('/') + 1);
    // from_chars reads a leading minus but no plus, so the plus is taken off by hand.
    const bool plus = !last.empty() && last[0] == '+';
    if (plus) last.remove_prefix(1);
    // Without the second test "+-5" would lose its plus and parse as -5.
    if (last.empty() || (plus && last[0] == '-')) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), value);
    // Both tests are needed: "2147483648" sets ec as out of range, while "1e3" parses as 1 and
    // stops before the "e".
    if (ec != std::errc() || end != last.data() + last.size()) return std::nullopt;
    return value;
}

// Puts a backslash before each quote and backslash, so that a"b\c is written as "a\"b\\c".
std::string quoted(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

Response unknown(const Request& request) {
    return ws::text_response(404, fmt::format("Unknown request: ({}, {})", request.method, quoted(request.path())));
}

bool is_ipp(const Request& request) {
    const auto type = request.headers.get("Content-Type");
    if (!type) return false;
    // Drops parameters: "application/ipp; charset=x" leaves "application/ipp". With no ";" find
    // gives npos and the whole value stays.
    std::string_view media = type->substr(0, type->find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    return commons::ascii_equals_lowered(media, kIppType);
}

boost::asio::awaitable<commons::Result<Response, std::string>> ipp_route(std::int32_t id, Request& request,
                                                                        DocumentInputAddr document_input,
                                                                        std::shared_ptr<const Routes> routes) {
    commons::log::emit(commons::log::Level::Trace, kIppLogTarget, "Port ID: {}", id);
    auto bytes = co_await routes->intake->handle(id, request, std::move(document_input));
    if (!bytes) co_return commons::Err{std::move(bytes).error()};
    co_return ws::content_response(kIppType, *bytes);
}

boost::asio::awaitable<commons::Result<Response, std::string>> sign_in_route(Request& request,
                                                                            std::shared_ptr<const Routes> routes) {
    const std::string_view path = request.path();
    const bool get = request.method == "GET";
    SignInPages& pages = *routes->sign_in;
    if (path == "/oidc/authorize" && get) co_return co_await pages.authorize(request);
    if (path == "/oidc/authorize" && request.method == "POST") co_return co_await pages.submit_user(request);
    if (path == "/oidc/callback" && get) co_return co_await pages.callback(request);
    if (path == "/oidc/login_succeeded" && get) co_return co_await pages.login_succeeded(request);
    // A known path with another method also ends here, so it is a 404 and, not being an error,
    // logs no warning.
    co_return unknown(request);
}

}  // namespace

// The request is taken by value and so lives in this coroutine's frame, which keeps the references
// given to the handlers valid while they are awaited.
boost::asio::awaitable<Response> route_request(Request request, DocumentInputAddr document_input,
                                               std::shared_ptr<const Routes> routes) {
    LOG_TRACE("{} {}", request.method, request.path());
    const std::string_view path = request.path();  // of the request's target, which outlives the routing
    commons::Result<Response, std::string> outcome = Response{};
    if (path.starts_with("/s/")) {
        co_return ws::static_file_response(path.substr(3));
    } else if (path.starts_with("/oidc/")) {
        outcome = co_await sign_in_route(request, routes);
    } else if (path.starts_with("/ipp/")) {
        const auto id = port_id(path);
        // The id is checked before the media type: "/ipp/abc" is a 404 whatever its Content-Type.
        if (!id) co_return ws::text_response(404, "Not Found");
        if (!is_ipp(request)) co_return ws::text_response(415, "Unsupported media type: IPP requests are application/ipp");
        outcome = co_await ipp_route(*id, request, std::move(document_input), routes);
    } else if (request.method == "GET" && path == "/assets/oidc_logo.png") {
        co_return ws::static_file_response("oidc_logo.png");
    } else {
        co_return unknown(request);
    }
    if (outcome) co_return std::move(*outcome);
    LOG_WARN("Internal error while handling request: {}", outcome.error());
    co_return ws::text_response(500, outcome.error());
}

}  // namespace morvik::actor::web
