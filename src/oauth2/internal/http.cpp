#include "oauth2/internal/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "oauth2/connector.h"
#include "runtime/task.h"

namespace oauth2::internal {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

struct Sink {
    std::string body;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink_ptr) {
    auto& sink = *static_cast<Sink*>(sink_ptr);
    const std::size_t bytes = size * count;
    if (sink.body.size() + bytes > kMaxAnswerBytes) {
        sink.too_large = true;
        return 0;
    }
    sink.body.append(data, bytes);
    return bytes;
}

// The platform's roots (which honour SSL_CERT_FILE and SSL_CERT_DIR) beside libcurl's CA bundle.
CURLcode add_default_roots(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

Outcome perform_blocking(const Exchange& exchange) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Outcome outcome;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        outcome.failure = fmt::format("error building the HTTP client for url ({})", exchange.url);
        return outcome;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (exchange.form) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
        if (headers) {
            if (curl_slist* more = curl_slist_append(headers.get(), "Expect:")) {
                (void)headers.release();
                headers.reset(more);
            }
        }
    }
    Sink sink;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_default_roots);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (exchange.form) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, exchange.form->c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.form->size()));
    }
    const CURLcode rc = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.body = std::move(sink.body);
    if (sink.too_large) {
        outcome.failure = fmt::format("error reading the answer body for url ({}): more than {} bytes", exchange.url,
                                      kMaxAnswerBytes);
    } else if (rc != CURLE_OK) {
        const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(rc);
        outcome.failure = outcome.status != 0
                              ? fmt::format("error reading the answer body for url ({}): {}", exchange.url, text)
                              : fmt::format("error sending request for url ({}): {}", exchange.url, text);
    }
    return outcome;
}

}  // namespace

boost::asio::awaitable<Outcome> perform(Exchange exchange) {
    const std::string url = exchange.url;
    auto sending = runtime::spawn_blocking([exchange = std::move(exchange)] { return perform_blocking(exchange); });
    auto outcome = co_await std::move(sending).join();
    if (outcome) co_return std::move(*outcome);
    Outcome failed;
    failed.failure = fmt::format("error sending request for url ({}): {}", url, runtime::to_string(outcome.error()));
    co_return failed;
}

}  // namespace oauth2::internal
