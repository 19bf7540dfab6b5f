/*
 * Reads one X.509 certificate with OpenSSL and adds it to the store of a TLS context.
 * TrustedRoot::read tries DER first and PEM second, and built_in_root runs the embedded bytes
 * through it once and keeps the outcome, error included. OpenSSL's error queue belongs to the
 * thread, so the functions here clear it around their calls.
 */
#include "zepapi/root.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#ifdef VORTA_HAS_SERVER_ROOT
#include "embedded/server_root.h"
#endif

namespace zepapi {
namespace {

std::string openssl_error() {
    // The latest error is taken, then the queue is emptied.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "not a certificate";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

commons::Result<TrustedRoot, std::string> TrustedRoot::read(std::span<const unsigned char> bytes) {
    ERR_clear_error();
    const unsigned char* der = bytes.data();
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(bytes.size()));
    // d2i_X509 moves der past what it parsed, so der short of the end means trailing bytes.
    if (certificate != nullptr && der != bytes.data() + bytes.size()) {
        X509_free(certificate);  // something follows the certificate
        certificate = nullptr;
    }
    if (certificate == nullptr) {
        // Drops the errors of the DER attempt, leaving those of the PEM attempt to report.
        ERR_clear_error();
        std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                      &BIO_free);
        if (pem) certificate = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr);
    }
    if (certificate == nullptr) return commons::Err{openssl_error()};
    return TrustedRoot(std::shared_ptr<x509_st>(certificate, &X509_free));
}

// The store takes its own reference, so the context may outlive this object.
void TrustedRoot::add_to(ssl_ctx_st* context) const {
    // Adding a certificate the store already holds fails harmlessly.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate_.get());
    ERR_clear_error();
}

const commons::Result<std::optional<TrustedRoot>, std::string>& built_in_root() {
    static const commons::Result<std::optional<TrustedRoot>, std::string> root =
        []() -> commons::Result<std::optional<TrustedRoot>, std::string> {
#ifdef VORTA_HAS_SERVER_ROOT
        const auto files = embedded::server_root::files();
        auto read = TrustedRoot::read(files.front().bytes);
        if (!read) return commons::Err{fmt::format("cannot read the built-in root certificate: {}", read.error())};
        return std::optional<TrustedRoot>(*std::move(read));
#else
        return std::optional<TrustedRoot>();
#endif
    }();
    return root;
}

}  // namespace zepapi
