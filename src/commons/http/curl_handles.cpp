/*
 * Holds libcurl's process-wide start-up and the options shared by its handles; add_roots is called
 * back by libcurl during the transfer, once the TLS context exists.
 */
#include "commons/http/curl_handles.h"

#include <openssl/ssl.h>

#include <mutex>

namespace commons::http {
namespace {

CURLcode add_roots(CURL*, void* ssl_ctx, void* setup_ptr) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    const auto* more = static_cast<const TlsSetup*>(setup_ptr)->add_roots;
    // A null pointer and an empty std::function both mean no further roots; calling an empty one
    // would throw.
    if (more != nullptr && *more) (*more)(ssl_ctx);
    return CURLE_OK;
}

}  // namespace

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_base_setup(CURL* easy, const TlsSetup& setup) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Otherwise libcurl may use SIGALRM to time out name lookups, which does not suit a threaded
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &setup);
    if (!setup.verify_peer) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

}  // namespace commons::http
