/*
 * Both entry points run the same key derivation: make_verifier over a freshly drawn salt to fill a
 * new verifier, matches over the stored salt and iteration count to compare the result with the
 * stored hash.
 */
#include "morvik/offlinecache/verifier.h"

#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace morvik::offlinecache {
namespace {

bool derive(std::string_view secret, const std::vector<std::uint8_t>& salt, std::uint32_t iterations,
            std::vector<std::uint8_t>& out) {
    // The size set here is also the key length asked of PBKDF2 below.
    out.assign(kVerifierHashSize, 0);
    return PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(), static_cast<int>(salt.size()),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

}  // namespace

SignInVerifier make_verifier(std::string_view secret, std::uint32_t iterations) {
    if (iterations == 0 || iterations > kMaxVerifierIterations) throw std::invalid_argument("verifier iterations");
    SignInVerifier v;
    v.iterations = iterations;
    v.salt.assign(kVerifierSaltSize, 0);
    if (RAND_bytes(v.salt.data(), static_cast<int>(v.salt.size())) != 1) throw std::runtime_error("RAND_bytes failed");
    if (!derive(secret, v.salt, iterations, v.hash)) throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return v;
}

bool matches(std::string_view secret, const SignInVerifier& verifier) {
    // Checked before any derivation, so a bad row costs no work; the hash size check also keeps
    // the comparison below, which reads derived.size() bytes, inside verifier.hash.
    if (verifier.iterations == 0 || verifier.iterations > kMaxVerifierIterations || verifier.salt.empty() ||
        verifier.hash.size() != kVerifierHashSize)
        return false;
    std::vector<std::uint8_t> derived;
    if (!derive(secret, verifier.salt, verifier.iterations, derived)) return false;
    return CRYPTO_memcmp(derived.data(), verifier.hash.data(), derived.size()) == 0;
}

}  // namespace morvik::offlinecache
