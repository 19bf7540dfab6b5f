#include "zepapi/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/http/client.h"
#include "commons/log.h"
#include "runtime/task.h"
#include "zepapi/root.h"

namespace zepapi {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A failed request: the error returned, and the HTTP client's text that a connector with log_errors logs,
// none for a failure that is not logged (the body of an answer that could not be read).
struct Failure {
    ConnectorError error;
    std::optional<std::string> logged;
};

Failure logged_failure(std::string text) {
    return {ConnectorError::client_error(text), std::move(text)};
}

// A header value must not be able to end its line and start another.
bool header_value_ok(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

commons::Result<std::vector<std::string>, Failure> headers_of(const Connector& connector, const Request& request) {
    std::vector<std::string> lines;
    const auto add = [&](std::string_view name, std::string_view prefix,
                         std::string_view value) -> commons::Result<void, Failure> {
        if (!header_value_ok(value))
            return commons::Err{
                logged_failure(fmt::format("invalid value of the header {} for url ({})", name, request.url))};
        // libcurl leaves out a header written "Name:" with nothing after it; "Name;" sends it empty.
        lines.push_back(prefix.empty() && value.empty() ? fmt::format("{};", name)
                                                        : fmt::format("{}: {}{}", name, prefix, value));
        return {};
    };
    VORTA_TRY(add("X-Api-Key", "", connector.api_key ? std::string_view(*connector.api_key) : default_api_key()));
    if (connector.token) VORTA_TRY(add("Authorization", "Bearer ", *connector.token));
    if (connector.account_domain) VORTA_TRY(add("X-Account-Domain", "", *connector.account_domain));
    if (request.form) VORTA_TRY(add("Content-Type", "", "application/x-www-form-urlencoded"));
    if (request.stream) VORTA_TRY(add("Content-Type", "", request.stream_type));
    lines.emplace_back("Expect:");  // left out: no 100-continue round trip before a body
    return lines;
}

commons::Result<void, Failure> check_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return commons::Err{logged_failure("out of memory")};
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return commons::Err{Failure{ConnectorError::invalid_url(fmt::format("{}: {}", curl_url_strerror(rc), url)), {}}};
    return {};
}

// A server that answers it cannot now (a failure of its own, a time-out, too many requests) may later.
bool not_now(long status) {
    return status >= 500 || status == 408 || status == 429;
}

Failure status_failure(long status, const std::string& url) {
    std::string text = fmt::format("HTTP status {} for url ({})", status, url);
    switch (status) {
        case 401: return {ConnectorError::auth_error(), std::move(text)};
        case 403: return {ConnectorError::not_allowed(), std::move(text)};
        case 404: return {ConnectorError::not_found(), std::move(text)};
        default:
            if (not_now(status))
                return {ConnectorError::client_error(text, {}, commons::Transient::ServerError), std::move(text)};
            return logged_failure(std::move(text));
    }
}

// libcurl's own words, without the query should it ever quote the URL whole.
std::string detail_of(std::string detail, const Request& request) {
    if (request.query.empty()) return detail;
    for (auto at = detail.find(request.query); at != std::string::npos; at = detail.find(request.query))
        detail.erase(at, request.query.size());
    return detail;
}

// The chain of causes under a failed send: libcurl's own words, then the system's text when a connection
// could not be made ("Connection refused", "No route to host"), which is what a person can act on.
std::vector<std::string> causes_of(const commons::http::Outcome& outcome, const Request& request) {
    std::vector<std::string> causes{detail_of(outcome.detail, request)};
    if (outcome.os_error != 0) causes.push_back(std::system_category().message(outcome.os_error));
    return causes;
}

commons::Result<std::string, Failure> perform(const Connector& connector, Request& request) {
    if (request.check_url) VORTA_TRY(check_url(request.url));
    VORTA_TRY_ASSIGN(std::vector<std::string> headers, headers_of(connector, request));
    const auto& root = built_in_root();
    if (!root) return commons::Err{logged_failure(root.error())};

    commons::http::Exchange exchange{
        .method = request.method == "GET" ? std::string() : request.method,
        .url = request.query.empty() ? request.url : request.url + "?" + request.query,
        .headers = std::move(headers),
        .form = request.form,
        .connect_timeout_seconds = kConnectTimeoutSeconds,
        .timeout_seconds = request.timeout_seconds,
    };
    if (request.stream)
        exchange.stream = [stream = request.stream.get()](std::span<char> out) { return stream->read(out); };
    if (root->has_value())
        exchange.add_roots = [trusted = &**root](void* ssl_ctx) { trusted->add_to(static_cast<SSL_CTX*>(ssl_ctx)); };
    if (connector.accept_invalid_certs) {
        LOG_WARN("Certificate validation is off for the connection to {}", request.url);
        exchange.verify_peer = false;
    }

    using Outcome = commons::http::Outcome;
    auto outcome = commons::http::perform(exchange);
    if (outcome.failure == Outcome::Failure::Stream)
        return commons::Err{Failure{ConnectorError::io_error(outcome.detail), outcome.detail}};
    if (outcome.status >= 400 && outcome.status <= 599)
        return commons::Err{status_failure(outcome.status, request.url)};
    if (outcome.failure == Outcome::Failure::ClientSetup)
        return commons::Err{logged_failure("cannot create an HTTP client")};
    if (outcome.failure) {
        auto causes = causes_of(outcome, request);
        // The server or the way to it failed: a later try may get through. An answer too large stays so.
        const std::optional<commons::Transient> transient = outcome.failure == Outcome::Failure::Transport
                                                                ? std::optional(commons::Transient::Unreachable)
                                                                : std::nullopt;
        if (outcome.status != 0)  // the answer's head came, its body did not
            return commons::Err{
                Failure{ConnectorError::client_error(
                            fmt::format("error reading the answer body for url ({}): {}", request.url, causes.front()),
                            std::move(causes), transient),
                        {}}};
        std::string text = fmt::format("error sending request for url ({}): {}", request.url, causes.front());
        return commons::Err{Failure{ConnectorError::client_error(text, std::move(causes), transient), std::move(text)}};
    }
    return std::move(outcome.body);
}

}  // namespace

commons::Result<std::string, ConnectorError> send_request_blocking(const Connector& connector, Request request) {
    auto answer = perform(connector, request);
    if (answer) return *std::move(answer);
    auto failure = std::move(answer).error();
    if (failure.logged && connector.log_errors) LOG_ERROR("{}", *failure.logged);
    return commons::Err{std::move(failure.error)};
}

boost::asio::awaitable<commons::Result<std::string, ConnectorError>> send_request(Connector connector,
                                                                                  Request request) {
    const std::string url = request.url;
    auto sending = runtime::spawn_blocking([connector = std::move(connector), request = std::move(request)]() mutable {
        return send_request_blocking(connector, std::move(request));
    });
    auto outcome = co_await std::move(sending).join();
    if (!outcome)
        co_return commons::Err{ConnectorError::client_error(
            fmt::format("error sending request for url ({}): {}", url, runtime::to_string(outcome.error())))};
    co_return std::move(outcome).value();
}

}  // namespace zepapi
