#include "zepapi/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "runtime/task.h"

namespace zepapi {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kRequestTimeoutSeconds = 120;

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

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The roots OpenSSL trusts by default, on top of libcurl's CA bundle: the system's, or those SSL_CERT_FILE
// and SSL_CERT_DIR name.
CURLcode add_default_roots(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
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

commons::Result<HeaderList, ConnectorError> headers_of(const Connector& connector, const Request& request) {
    HeaderList list;
    const auto add = [&](std::string_view name, std::string_view prefix,
                         const std::string& value) -> commons::Result<void, ConnectorError> {
        if (!header_value_ok(value))
            return commons::Err{ConnectorError::client_error(
                fmt::format("invalid value of the header {} for url ({})", name, request.url))};
        const std::string line = fmt::format("{}: {}{}", name, prefix, value);
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return commons::Err{ConnectorError::client_error("out of memory")};
        (void)list.release();
        list.reset(grown);
        return {};
    };
    if (connector.api_key) VORTA_TRY(add("X-Api-Key", "", *connector.api_key));
    if (connector.token) VORTA_TRY(add("Authorization", "Bearer ", *connector.token));
    if (connector.account_domain) VORTA_TRY(add("X-Account-Domain", "", *connector.account_domain));
    if (request.form) VORTA_TRY(add("Content-Type", "", "application/x-www-form-urlencoded"));
    VORTA_TRY(add("Expect", "", ""));  // no 100-continue round trip for the small bodies sent here
    return list;
}

commons::Result<void, ConnectorError> check_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return commons::Err{ConnectorError::client_error("out of memory")};
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return commons::Err{ConnectorError::invalid_url(fmt::format("{}: {}", curl_url_strerror(rc), url))};
    return {};
}

ConnectorError status_error(long status, const std::string& url) {
    switch (status) {
        case 401: return ConnectorError::auth_error();
        case 403: return ConnectorError::not_allowed();
        case 404: return ConnectorError::not_found();
        default: return ConnectorError::client_error(fmt::format("HTTP status {} for url ({})", status, url));
    }
}

commons::Result<std::string, ConnectorError> perform(const Connector& connector, const Request& request) {
    VORTA_TRY(check_url(request.url));
    VORTA_TRY_ASSIGN(const HeaderList headers, headers_of(connector, request));
    init_curl_once();
    Easy easy(curl_easy_init());
    if (!easy) return commons::Err{ConnectorError::client_error("cannot create an HTTP client")};

    const std::string url = request.query.empty() ? request.url : request.url + "?" + request.query;
    std::string body;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_default_roots);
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

    if (const CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
        return commons::Err{ConnectorError::client_error(fmt::format(
            "error sending request for url ({}): {}", request.url, detail[0] ? detail : curl_easy_strerror(rc)))};
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) return commons::Err{status_error(status, request.url)};
    return body;
}

}  // namespace

commons::Result<std::string, ConnectorError> send_request_blocking(const Connector& connector, const Request& request) {
    auto answer = perform(connector, request);
    if (!answer && connector.log_errors) LOG_ERROR("{}", answer.error().display_text());
    return answer;
}

boost::asio::awaitable<commons::Result<std::string, ConnectorError>> send_request(Connector connector,
                                                                                  Request request) {
    const std::string url = request.url;
    auto sending = runtime::spawn_blocking([connector = std::move(connector), request = std::move(request)] {
        return send_request_blocking(connector, request);
    });
    auto outcome = co_await std::move(sending).join();
    if (!outcome)
        co_return commons::Err{ConnectorError::client_error(
            fmt::format("error sending request for url ({}): {}", url, runtime::to_string(outcome.error())))};
    co_return std::move(outcome).value();
}

}  // namespace zepapi
