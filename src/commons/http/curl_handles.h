// libcurl's handles as owned objects, its one global start-up, and the setup every handle of ours starts from,
// for each of the tree's libcurl users (this module's client and the IPP delivery, which streams its own
// request body).
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace commons::http {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// curl_global_init, once a process, before the first handle is made.
void init_curl_once();

// What a handle may reach and whom it trusts.
struct TlsSetup {
    bool verify_peer = true;  // off: any certificate and host name is taken
    // More trusted roots, added to the TLS context (an SSL_CTX*) after the platform's; it must outlive the
    // transfer.
    const std::function<void(void* ssl_context)>* add_roots = nullptr;
};

// HTTP and HTTPS only, no signals, TLS 1.2 or later, the platform's roots (which honour SSL_CERT_FILE and
// SSL_CERT_DIR) beside libcurl's CA bundle, then the caller's. `setup` must outlive the transfer: the TLS
// context is filled when a connection is made.
void apply_base_setup(CURL* easy, const TlsSetup& setup);

}  // namespace commons::http
