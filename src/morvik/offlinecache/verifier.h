// Salted verifiers of sign-in secrets (passwords and card PINs): what the service keeps so that it can check
// an offline sign-in without ever storing the secret. PBKDF2-HMAC-SHA256 through OpenSSL, a random salt per
// verifier, compared in constant time.
//
//     SignInVerifier v = make_verifier(password);        // slow on purpose: run it off the actor threads
//     bool ok = matches(presented, v);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvik/offlinecache/entry.h"

namespace morvik::offlinecache {

// The work factor of new verifiers (the current recommendation for PBKDF2-HMAC-SHA256).
inline constexpr std::uint32_t kVerifierIterations = 600'000;
// Stored verifiers asking for more than this are refused rather than computed: a tampered cache row must
// not stall the service.
inline constexpr std::uint32_t kMaxVerifierIterations = 10'000'000;
inline constexpr std::size_t kVerifierSaltSize = 16;
inline constexpr std::size_t kVerifierHashSize = 32;

// A verifier of the secret with a fresh random salt. Throws std::runtime_error when OpenSSL cannot draw the
// salt or derive the key.
SignInVerifier make_verifier(std::string_view secret, std::uint32_t iterations = kVerifierIterations);

// Whether the secret is the one the verifier was made of; false for a verifier that is malformed or asks for
// more than kMaxVerifierIterations.
bool matches(std::string_view secret, const SignInVerifier& verifier);

}  // namespace morvik::offlinecache
