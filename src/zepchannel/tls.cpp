/*
 * Prepares the client side of TLS: it reads the client's identity from a PKCS#12 store, decodes
 * trust anchors, and builds an Asio context from both. read_identity() reads the file and passes
 * its bytes to load_pkcs12(); the resulting identity and the anchors reach client_context()
 * through TlsSettings. The context checks the server's chain but knows no server name, so
 * set_peer_name() must be called on each session before its handshake. OpenSSL's error queue is
 * shared by all calls on a thread, so functions clear it before they start and last_error()
 * empties it when a failure is reported.
 */
#include "zepchannel/tls.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "commons/log.h"
#include "zepchannel/trust_anchors_data.h"

namespace zepchannel {
namespace {

inline constexpr std::string_view kLogTarget = kTlsLogTarget;

// Takes the newest error and drops the rest, so that a later failure is not reported with a stale
// code. The result is 0 when nothing was queued.
unsigned long last_error() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    return code;
}

OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

void load_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The default provider must be loaded by name once another one is, or it is no longer implied.
        g_default = OSSL_PROVIDER_load(nullptr, "default");
        if (g_default == nullptr) LOG_WARN("Cannot load the default provider");
        // Older key stores are encrypted with ciphers such as RC2 that OpenSSL 3 keeps in this
        // provider. Failing to load it is just logged, since stores with current ciphers can be
        // read without it.
        g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        if (g_legacy == nullptr) LOG_WARN("Cannot load the legacy provider");
        ERR_clear_error();
        // Unloaded before the library's own clean-up, which would leave the legacy provider's context behind.
        std::atexit([] {
            if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
            if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
            g_legacy = g_default = nullptr;
        });
    });
}

std::vector<std::uint8_t> der_of(x509_st* certificate) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(certificate, &out);
    // A failed encoding gives an empty vector, and out holds no buffer to free then.
    if (n <= 0) return {};
    std::vector<std::uint8_t> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

bool is_ip_address(const std::string& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (ip == nullptr) {
        // A host name is an ordinary answer here, so the parse error it leaves must not linger in
        // the queue.
        ERR_clear_error();
        return false;
    }
    ASN1_OCTET_STRING_free(ip);
    return true;
}

}  // namespace

commons::Result<ClientIdentity, TlsSetupError> load_pkcs12(std::span<const std::uint8_t> bytes,
                                                           std::string_view password) {
    load_providers();
    ERR_clear_error();
    // d2i_PKCS12() moves the pointer it is given past what it read, hence a copy.
    const unsigned char* p = bytes.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> store(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())),
                                                          &PKCS12_free);
    if (!store) return commons::Err{TlsSetupError::security(last_error())};
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* extra = nullptr;
    // PKCS12_parse() wants a null-terminated string, which a string_view does not promise.
    const std::string pass(password);
    if (PKCS12_parse(store.get(), pass.c_str(), &key, &certificate, &extra) != 1)
        return commons::Err{TlsSetupError::security(last_error())};
    ClientIdentity identity;
    // The parse hands over ownership of the key, the certificate and the extra certificates, so
    // each goes into an owner before any further return.
    identity.key.reset(key, &EVP_PKEY_free);
    identity.certificate.reset(certificate, &X509_free);
    // The store may list the client's own certificate among the extras; comparing DER bytes keeps
    // it out of the chain, where it would be sent twice.
    const auto own = certificate ? der_of(certificate) : std::vector<std::uint8_t>();
    while (extra != nullptr && sk_X509_num(extra) > 0) {
        Certificate c(sk_X509_shift(extra), &X509_free);
        if (der_of(c.get()) != own) identity.chain.push_back(std::move(c));
    }
    // The loop has moved each certificate out, so just the empty stack is left to free; a null one
    // is accepted.
    sk_X509_free(extra);
    // A store can parse well and still lack a key or a certificate, for instance one that holds CA
    // certificates alone.
    if (!identity.key || !identity.certificate)
        return commons::Err{TlsSetupError::identity("The key store holds no identity")};
    if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1)
        return commons::Err{TlsSetupError::security(last_error())};
    return identity;
}

commons::Result<ClientIdentity, TlsSetupError> read_identity(const std::filesystem::path& keystore,
                                                             std::string_view password) {
    std::ifstream in(keystore, std::ios::binary);
    // The stream itself gives no cause, so errno is used, with ENOENT standing in when it is 0
    // because an error code of 0 would read as success.
    if (!in) return commons::Err{TlsSetupError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()))};
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return commons::Err{TlsSetupError::io(std::error_code(EIO, std::generic_category()))};
    return load_pkcs12(bytes, password);
}

commons::Result<Certificate, std::string> read_der_certificate(std::span<const std::uint8_t> bytes) {
    ERR_clear_error();
    const unsigned char* p = bytes.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    // The decoder stops at the end of the certificate, so p falls short of the end when bytes
    // follow it: a 900-byte certificate in a 910-byte input is refused.
    if (certificate == nullptr || p != bytes.data() + bytes.size()) {
        X509_free(certificate);
        ERR_clear_error();
        return commons::Err{std::string("not a DER certificate")};
    }
    return Certificate(certificate, &X509_free);
}

const std::vector<Certificate>& built_in_anchors() {
    // Decoded on the first call and kept for the life of the process; C++ makes this
    // initialisation run once even when threads race for it. An anchor that cannot be decoded is
    // left out without failing the others.
    static const std::vector<Certificate> anchors = [] {
        std::vector<Certificate> out;
        for (auto der : embedded_trust_anchors()) {
            auto read = read_der_certificate(der);
            if (read) out.push_back(*std::move(read));
        }
        return out;
    }();
    return anchors;
}

commons::Result<std::shared_ptr<boost::asio::ssl::context>, TlsSetupError> client_context(const TlsSettings& settings) {
    load_providers();
    ERR_clear_error();
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return commons::Err{TlsSetupError::security(last_error())};
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Missing system roots do not stop the set-up: the error is dropped and the anchors below can
    // still vouch for the server.
    if (settings.system_roots && SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
    for (const auto& anchor : settings.anchors) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), anchor.get());  // a duplicate fails harmlessly
        ERR_clear_error();
    }
    if (settings.identity) {
        const auto& id = *settings.identity;
        if (SSL_CTX_use_certificate(ctx, id.certificate.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, id.key.get()) != 1)
            return commons::Err{TlsSetupError::security(last_error())};
        // The add1 form takes a reference of its own, so the context does not depend on the
        // settings staying alive.
        for (const auto& c : id.chain)
            if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return commons::Err{TlsSetupError::security(last_error())};
        if (SSL_CTX_check_private_key(ctx) != 1) return commons::Err{TlsSetupError::security(last_error())};
    }
    return context;
}

commons::Result<void, TlsSetupError> set_peer_name(ssl_st* session, const std::string& host) {
    ERR_clear_error();
    if (is_ip_address(host)) {
        X509_VERIFY_PARAM* param = SSL_get0_param(session);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return commons::Err{TlsSetupError::security(last_error())};
        return {};
    }
    if (SSL_set_tlsext_host_name(session, host.c_str()) != 1) return commons::Err{TlsSetupError::security(last_error())};
    if (SSL_set1_host(session, host.c_str()) != 1) return commons::Err{TlsSetupError::security(last_error())};
    return {};
}

}  // namespace zepchannel
