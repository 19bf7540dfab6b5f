// Test helpers: a certificate authority made in memory and the server side of a TLS connection on loopback,
// for the tests of the I/O task and the connect step. Header-only and included by tests alone.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "zepchannel/tls.h"

namespace zepchannel::testing {

using Key = std::shared_ptr<EVP_PKEY>;

inline Key new_key() {
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Some extension values are worked out from the issuer and subject certificates, so both are
    // put in the context before the text is parsed.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The certificate takes a copy, appended at the end because of -1, so the extension made here
    // must still be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate of `subject` for `key`, signed by the issuer (self-signed when none); `alt_names` as in
// openssl's configuration ("IP:127.0.0.1,DNS:localhost"), empty for a CA.
inline Certificate make_certificate(const std::string& subject, const Key& key, X509* issuer, const Key& issuer_key,
                                    const std::string& alt_names, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starts an hour in the past to tolerate small clock differences, and ends 172,800 seconds
    // (two days) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key.get());
    // This points into the certificate, so the entry added below changes the subject in place and
    // nothing is to be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (alt_names.empty()) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert, signer, NID_subject_alt_name, alt_names.c_str());
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    // Signing comes last because the signature covers the fields and extensions set above; a
    // change after it would make the signature invalid.
    X509_sign(cert, (issuer ? issuer_key : key).get(), EVP_sha256());
    return Certificate(cert, &X509_free);
}

struct TestCA {
    explicit TestCA(const std::string& name = "VORTA channel test CA")
        : cert(make_certificate(name, key, nullptr, nullptr, "", 1)) {}

    // Must stay declared before cert: members are initialised in declaration order, and the
    // constructor signs the CA's certificate with this key.
    Key key = new_key();
    Certificate cert;
    // The CA's own certificate has serial 1, so the first one issued gets 2 and the next 3, which
    // keeps serials distinct within one CA.
    long serial = 2;

    std::pair<Certificate, Key> issue(const std::string& subject, const std::string& alt_names) {
        Key k = new_key();
        return {make_certificate(subject, k, cert.get(), key, alt_names, serial++), k};
    }
};

inline std::vector<std::uint8_t> pkcs12_bytes(const Certificate& cert, const Key& key, const std::string& password,
                                              const std::vector<Certificate>& chain = {}) {
    // The stack borrows the chain's certificates without taking references, so sk_X509_free()
    // below releases the stack alone and the callers' certificates stay alive.
    STACK_OF(X509)* ca = sk_X509_new_null();
    for (const auto& c : chain)
        sk_X509_push(ca, c.get());
    PKCS12* p12 = PKCS12_create(password.c_str(), "client", key.get(), cert.get(), ca, 0, 0, 0, 0, 0);
    sk_X509_free(ca);
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the output itself, hence the copy and OPENSSL_free() that
    // follow.
    const int n = i2d_PKCS12(p12, &out);
    std::vector<std::uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    PKCS12_free(p12);
    return bytes;
}

// A server context presenting the certificate; asking for a client certificate from the CA when given.
inline std::shared_ptr<boost::asio::ssl::context> server_context(const Certificate& cert, const Key& key,
                                                                 const Certificate& client_ca = nullptr) {
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    // The context takes its own references to the certificate and the key, so the caller may drop
    // its own once this returns.
    SSL_CTX_use_certificate(ctx->native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(ctx->native_handle(), key.get());
    if (client_ca) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx->native_handle()), client_ca.get());
        // With the second flag a client that presents no certificate fails the handshake;
        // SSL_VERIFY_PEER alone would ask for one and let the client go on without it.
        SSL_CTX_set_verify(ctx->native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return ctx;
}

}  // namespace zepchannel::testing
