// TLS of the server channel on OpenSSL 3: the client identity read from a PKCS#12 key store, the trust
// anchors, and the client context with its settings.
//
// On macOS the identity is imported through a temporary keychain; here the key store is parsed in memory
// (PKCS12_parse), so nothing of it is ever written to disk. The legacy provider is loaded beside the default
// one, so that key stores sealed with the old algorithms (RC2, 3DES) still open.
//
// The client context offers TLS 1.2 and later, verifies the server's chain against the system's roots and
// the given anchors, and, per session, sends the host name as SNI (not for an IP address, which SNI cannot
// carry) and checks that the certificate names the host (its DNS name or IP address).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "commons/result.h"
#include "zepchannel/error.h"

struct x509_st;
struct evp_pkey_st;
struct ssl_st;

namespace zepchannel {

inline constexpr std::string_view kTlsLogTarget = "platform::tls";

using Certificate = std::shared_ptr<x509_st>;

struct ClientIdentity {
    std::shared_ptr<evp_pkey_st> key;
    Certificate certificate;
    std::vector<Certificate> chain;  // sent with the certificate, which it never repeats
};

// The identity of a key store's bytes under its password: SecurityError with the library's code when the
// store does not open (a wrong password is "mac verify failure"); IdentityError when it holds no key with
// its certificate.
commons::Result<ClientIdentity, TlsSetupError> load_pkcs12(std::span<const std::uint8_t> bytes, std::string_view password);
// The same from a file; IoError when it cannot be read.
commons::Result<ClientIdentity, TlsSetupError> read_identity(const std::filesystem::path& keystore,
                                                             std::string_view password);

// One DER certificate; an error text otherwise.
commons::Result<Certificate, std::string> read_der_certificate(std::span<const std::uint8_t> bytes);

// The anchors the build embeds (VORTA_CHANNEL_TRUST_ANCHORS, DER files; none by default), read once. A file
// that is no certificate fails the build's own tests, and is left out here.
const std::vector<Certificate>& built_in_anchors();

struct TlsSettings {
    std::optional<ClientIdentity> identity;
    std::vector<Certificate> anchors;
    bool system_roots = true;  // the roots the system trusts (OpenSSL's default paths, SSL_CERT_FILE)
};

commons::Result<std::shared_ptr<boost::asio::ssl::context>, TlsSetupError> client_context(const TlsSettings& settings);

// SNI and the host-name check of one session. SecurityError when the library refuses them.
commons::Result<void, TlsSetupError> set_peer_name(ssl_st* session, const std::string& host);

}  // namespace zepchannel
