// The signature that proves a SessionInfo was made by the app.
//
// Digest: SHA-256 over user_name, then provider_id as 4 big-endian bytes when present, then the
// desktop user's login name (session_user), with no separators. Signature: plain Ed25519 (RFC 8032)
// of the 32-byte digest taken as the message, 64 bytes (R then S). session_id, storage_type, gateway
// and account_domain are not covered.
//
// The app holds the 32-byte signing key and the service the matching public key, each a setting of
// its installation. No key is built in: an installation generates its pair (SigningKey::generate)
// and stores the text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/model/records.h"

namespace zepipc::model {

inline constexpr std::size_t kSessionKeyLength = 32;
inline constexpr std::size_t kSessionSignatureLength = 64;

using SessionDigest = std::array<std::uint8_t, 32>;
using PublicKeyBytes = std::array<std::uint8_t, kSessionKeyLength>;

struct SignatureError {
    std::string message;
};

SessionDigest session_digest(std::string_view user_name, std::optional<std::int32_t> provider_id,
                             std::string_view session_user);

// The service's half: checks signatures.
class VerifyingKey {
public:
    // 64 hexadecimal digits. Nothing for any other text, and for a point of small order (the identity,
    // the all-zero key and the others of order 2, 4 and 8, in any encoding): a signature made of small
    // order points can verify with such a key without the signing key.
    static std::optional<VerifyingKey> from_hex(std::string_view text);

    const PublicKeyBytes& bytes() const noexcept { return bytes_; }
    std::string to_hex() const;

    // Standard Ed25519 verification of `signature` over `message`.
    bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;

    friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

private:
    friend class SigningKey;  // derives the key of its own seed, never of small order
    explicit VerifyingKey(const PublicKeyBytes& bytes) : bytes_(bytes) {}

    PublicKeyBytes bytes_;
};

// The app's half: a 32-byte Ed25519 private key (the RFC 8032 seed). Its bytes are wiped when it goes.
class SigningKey {
public:
    static commons::Result<SigningKey, SignatureError> generate();
    static commons::Result<SigningKey, SignatureError> from_seed(std::span<const std::uint8_t> seed);
    // 64 hexadecimal digits, as the installation's setting holds it.
    static commons::Result<SigningKey, SignatureError> from_hex(std::string_view text);

    SigningKey(const SigningKey& other) = default;
    SigningKey& operator=(const SigningKey& other) = default;
    ~SigningKey();

    std::string to_hex() const;
    const VerifyingKey& verifying_key() const noexcept { return public_key_; }

    commons::Result<Bytes, SignatureError> sign(std::span<const std::uint8_t> message) const;

private:
    SigningKey(const std::array<std::uint8_t, kSessionKeyLength>& seed, const VerifyingKey& public_key)
        : seed_(seed), public_key_(public_key) {}

    std::array<std::uint8_t, kSessionKeyLength> seed_;
    VerifyingKey public_key_;
};

// Sets `session.signature` from its user_name, provider_id and session_user.
commons::Result<void, SignatureError> sign_session(SessionInfo& session, const SigningKey& key);

// True when the signature is 64 bytes and verifies over the digest of the received fields; a
// service refuses the session otherwise.
bool verify_session(const SessionInfo& session, const VerifyingKey& key);

}  // namespace zepipc::model
