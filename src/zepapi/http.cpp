#include "zepapi/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"
#include "runtime/task.h"
#include "zepapi/root.h"

namespace zepapi {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A failed request: the error returned, and the HTTP client's text that a connector with log_errors logs,
// none for a failure that is not logged (the body of an answer that could not be read).
struct Failure {
    ConnectorError error;
    std::optional<std::string> logged;
};

Failure logged_failure(std::string text) {
    return {ConnectorError::client_error(text), std::move(text)};
}

// What the answer's body goes into; the body of an error status is refused at its first byte.
struct Answer {
    CURL* easy = nullptr;
    std::string body;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* answer_ptr) {
    auto& answer = *static_cast<Answer*>(answer_ptr);
    if (answer.body.empty()) {
        long status = 0;
        curl_easy_getinfo(answer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) return 0;
    }
    answer.body.append(data, size * count);
    return size * count;
}

struct Upload {
    BodyStream* stream = nullptr;
    std::optional<std::string> error;
};

std::size_t feed_body(char* buffer, std::size_t size, std::size_t count, void* upload_ptr) {
    auto& upload = *static_cast<Upload*>(upload_ptr);
    auto read = upload.stream->read(std::span<char>(buffer, size * count));
    if (!read) {
        upload.error = std::move(read).error();
        return CURL_READFUNC_ABORT;
    }
    return *read;
}

// The platform's roots (the system's, or those SSL_CERT_FILE and SSL_CERT_DIR name) on top of libcurl's CA
// bundle, and the built-in root.
CURLcode add_roots(CURL*, void* ssl_ctx, void* root) {
    auto* context = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_default_verify_paths(context);
    if (root != nullptr) static_cast<const TrustedRoot*>(root)->add_to(context);
    return CURLE_OK;
}

// A header value must not be able to end its line and start another.
bool header_value_ok(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

commons::Result<HeaderList, Failure> headers_of(const Connector& connector, const Request& request) {
    HeaderList list;
    const auto append = [&](const std::string& line) -> commons::Result<void, Failure> {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return commons::Err{logged_failure("out of memory")};
        (void)list.release();
        list.reset(grown);
        return {};
    };
    const auto add = [&](std::string_view name, std::string_view prefix,
                         std::string_view value) -> commons::Result<void, Failure> {
        if (!header_value_ok(value))
            return commons::Err{
                logged_failure(fmt::format("invalid value of the header {} for url ({})", name, request.url))};
        // libcurl leaves out a header written "Name:" with nothing after it; "Name;" sends it empty.
        return append(prefix.empty() && value.empty() ? fmt::format("{};", name)
                                                       : fmt::format("{}: {}{}", name, prefix, value));
    };
    VORTA_TRY(add("X-Api-Key", "", connector.api_key ? std::string_view(*connector.api_key) : default_api_key()));
    if (connector.token) VORTA_TRY(add("Authorization", "Bearer ", *connector.token));
    if (connector.account_domain) VORTA_TRY(add("X-Account-Domain", "", *connector.account_domain));
    if (request.form) VORTA_TRY(add("Content-Type", "", "application/x-www-form-urlencoded"));
    if (request.stream) VORTA_TRY(add("Content-Type", "", request.stream_type));
    VORTA_TRY(append("Expect:"));  // left out: no 100-continue round trip before a body
    return list;
}

commons::Result<void, Failure> check_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return commons::Err{logged_failure("out of memory")};
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return commons::Err{Failure{ConnectorError::invalid_url(fmt::format("{}: {}", curl_url_strerror(rc), url)), {}}};
    return {};
}

Failure status_failure(long status, const std::string& url) {
    std::string text = fmt::format("HTTP status {} for url ({})", status, url);
    switch (status) {
        case 401: return {ConnectorError::auth_error(), std::move(text)};
        case 403: return {ConnectorError::not_allowed(), std::move(text)};
        case 404: return {ConnectorError::not_found(), std::move(text)};
        default: return logged_failure(std::move(text));
    }
}

// libcurl's own words, without the query should it ever quote the URL whole.
std::string detail_of(const char* buffer, CURLcode rc, const Request& request) {
    std::string detail = buffer[0] != '\0' ? buffer : curl_easy_strerror(rc);
    if (request.query.empty()) return detail;
    for (auto at = detail.find(request.query); at != std::string::npos; at = detail.find(request.query))
        detail.erase(at, request.query.size());
    return detail;
}

// The chain of causes under a failed send: libcurl's own words, then the system's text when a connection
// could not be made ("Connection refused", "No route to host"), which is what a person can act on.
std::vector<std::string> causes_of(CURL* easy, const char* buffer, CURLcode rc, const Request& request) {
    std::vector<std::string> causes{detail_of(buffer, rc, request)};
    long os_error = 0;
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
        os_error != 0)
        causes.push_back(std::system_category().message(static_cast<int>(os_error)));
    return causes;
}

commons::Result<std::string, Failure> perform(const Connector& connector, Request& request) {
    if (request.check_url) VORTA_TRY(check_url(request.url));
    VORTA_TRY_ASSIGN(const HeaderList headers, headers_of(connector, request));
    const auto& root = built_in_root();
    if (!root) return commons::Err{logged_failure(root.error())};
    init_curl_once();
    Easy easy(curl_easy_init());
    if (!easy) return commons::Err{logged_failure("cannot create an HTTP client")};

    const std::string url = request.query.empty() ? request.url : request.url + "?" + request.query;
    Answer answer{easy.get(), {}};
    Upload upload{request.stream.get(), {}};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_roots);
    const void* trusted_root = root->has_value() ? &**root : nullptr;
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trusted_root);
    if (request.stream) {
        // No length is set: HTTP/1.1 sends the body chunked, one chunk per read.
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, feed_body);
        curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    }
    if (request.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.form) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.form->c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form->size()));
    }
    if (connector.accept_invalid_certs) {
        LOG_WARN("Certificate validation is off for the connection to {}", request.url);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    const CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (upload.error) return commons::Err{Failure{ConnectorError::io_error(*upload.error), *upload.error}};
    if (status >= 400 && status <= 599) return commons::Err{status_failure(status, request.url)};
    if (rc != CURLE_OK) {
        auto causes = causes_of(e, detail, rc, request);
        if (status != 0)  // the answer's head came, its body did not
            return commons::Err{
                Failure{ConnectorError::client_error(
                            fmt::format("error reading the answer body for url ({}): {}", request.url, causes.front()),
                            std::move(causes)),
                        {}}};
        std::string text = fmt::format("error sending request for url ({}): {}", request.url, causes.front());
        return commons::Err{Failure{ConnectorError::client_error(text, std::move(causes)), std::move(text)}};
    }
    return std::move(answer.body);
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
