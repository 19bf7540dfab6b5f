/*
 * Builds throwaway certificates with OpenSSL and checks TrustedRoot from both sides: what it reads
 * must make a TLS context's store accept a leaf signed by that root, and malformed bytes must give
 * an error with a text. make_certificate supplies the certificates, der_of and pem_of turn them
 * into input for TrustedRoot::read, and accepted runs the chain verification without any
 * connection.
 */
#include "zepapi/root.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zepapi {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate for `subject`, signed by `issuer_key` under `issuer` (itself when null).
Cert make_certificate(const char* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new(), &X509_free);
    // Versions count from zero, so 2 is X.509 v3, the version that allows the extension added
    // below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
    // Validity starts a minute in the past and ends in an hour, so the certificate is current when
    // the test verifies it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()));
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* constraints =
        X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(cert.get(), constraints, -1);
    // X509_add_ext stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(constraints);
    // Signing comes last because the signature covers everything set above.
    X509_sign(cert.get(), issuer_key, EVP_sha256());
    return cert;
}

std::vector<unsigned char> der_of(X509* cert) {
    unsigned char* out = nullptr;
    // With a null out pointer i2d_X509 allocates the buffer itself, to be released with
    // OPENSSL_free.
    const int length = i2d_X509(cert, &out);
    std::vector<unsigned char> der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::vector<unsigned char> pem_of(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own memory; the bytes are copied before the BIO is freed on
    // return.
    return {data, data + length};
}

// Whether a context that trusts only the root (when given) accepts the leaf.
bool accepted(const TrustedRoot* root, X509* leaf) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (root) root->add_to(context.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context.get()), leaf, nullptr);
    return X509_verify_cert(check.get()) == 1;
}

TEST(TrustedRoot, ReadsDerOrPemAndVouchesForWhatItIssued) {
    const Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const Key leaf_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const Cert ca = make_certificate("print servers CA", ca_key.get(), nullptr, ca_key.get(), true);
    const Cert leaf = make_certificate("print.example.com", leaf_key.get(), ca.get(), ca_key.get(), false);
    const Cert stranger = make_certificate("self-signed", leaf_key.get(), nullptr, leaf_key.get(), true);

    // Shows that the leaf is refused without the root, so the acceptance below is due to add_to.
    EXPECT_FALSE(accepted(nullptr, leaf.get()));
    for (const auto& bytes : {der_of(ca.get()), pem_of(ca.get())}) {
        auto root = TrustedRoot::read(bytes);
        ASSERT_TRUE(root) << root.error();
        EXPECT_TRUE(accepted(&*root, leaf.get()));
        // The root vouches for what it signed and nothing more: this certificate signed itself
        // with another key.
        EXPECT_FALSE(accepted(&*root, stranger.get()));
    }
}

TEST(TrustedRoot, RefusesWhatIsNoCertificate) {
    auto der = [] {
        const Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        const Cert cert = make_certificate("x", key.get(), nullptr, key.get(), true);
        return der_of(cert.get());
    }();
    // One zero byte after a complete certificate is enough to be refused, and so is the loss of
    // its last byte.
    std::vector<unsigned char> followed = der;
    followed.push_back(0);
    std::vector<unsigned char> cut(der.begin(), der.end() - 1);
    // The markers are proper PEM, so the refusal has to come from the body.
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    const std::vector<std::vector<unsigned char>> cases = {
        {}, followed, cut, {garbage.begin(), garbage.end()}};
    for (const auto& bytes : cases) {
        auto root = TrustedRoot::read(bytes);
        ASSERT_FALSE(root) << bytes.size();
        EXPECT_FALSE(root.error().empty());
    }
    // This build embeds no root, or one that reads.
    EXPECT_TRUE(built_in_root()) << built_in_root().error();
}

}  // namespace
}  // namespace zepapi
