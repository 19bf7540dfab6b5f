/*
 * Signs and verifies the identity fields of a session with Ed25519 through OpenSSL. session_digest
 * is the one place where the signed bytes are laid out; sign_session signs its result and
 * verify_session recomputes it from the received fields, so a change there invalidates earlier
 * signatures. Keys are held as raw bytes, and OpenSSL key and context objects are built anew for
 * each operation and freed by the unique_ptr aliases. Text and generated keys both pass through
 * from_seed, which derives the public half from the private one.
 */
#include "zepipc/model/session_signature.h"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "commons/hex.h"

namespace zepipc::model {
namespace {

using commons::Err;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Must run right after the failed call, since it reads OpenSSL's per-thread error queue. It takes
// the oldest entry and then empties the queue, so leftovers cannot be blamed on a later operation.
// With an empty queue the result is `what` alone.
SignatureError openssl_error(std::string_view what) {
    char text[256] = {};
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return {std::string(what)};
    ERR_error_string_n(code, text, sizeof text);
    return {std::string(what) + ": " + text};
}

// The size of the array sets the length of key that the decoder has to fill; private and public
// keys share this path because both are 32 bytes.
std::optional<std::array<std::uint8_t, kSessionKeyLength>> key_from_hex(std::string_view text) {
    std::array<std::uint8_t, kSessionKeyLength> bytes{};
    if (!commons::hex::decode(text, bytes)) return std::nullopt;
    return bytes;
}

// The y coordinates of the points of small order, with the non-canonical encodings p and p + 1 of
// 0 and 1, little-endian with the sign bit of x (the top bit) cleared.
constexpr std::uint8_t kSmallOrderY[][kSessionKeyLength] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // order 4
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // identity
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // order 2
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // p: 0
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // p + 1: 1
};

bool has_small_order(const PublicKeyBytes& key) {
    for (const auto& y : kSmallOrderY) {
        // The first 31 bytes must match exactly, and the last is compared without its top bit, the
        // sign of x. A key of 01, thirty zeros and 80 therefore matches the identity row, because
        // 80 & 7f is 00.
        if (std::equal(key.begin(), key.end() - 1, y) && (key.back() & 0x7f) == y[kSessionKeyLength - 1]) return true;
    }
    return false;
}

}  // namespace

// An absent provider adds no bytes, while provider 0 adds four zero bytes, so the two give
// different digests.
SessionDigest session_digest(std::string_view user_name, std::optional<std::int32_t> provider_id,
                             std::string_view session_user) {
    std::string message(user_name);
    if (provider_id) {
        // The conversion to unsigned keeps the bit pattern and makes the shifts plain: 258 becomes
        // 00 00 01 02, and -1 becomes ff ff ff ff.
        const auto v = static_cast<std::uint32_t>(*provider_id);  // two's complement, big-endian
        for (int shift = 24; shift >= 0; shift -= 8)
            message.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    message.append(session_user);
    SessionDigest digest{};
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::optional<VerifyingKey> VerifyingKey::from_hex(std::string_view text) {
    auto bytes = key_from_hex(text);
    // Malformed text and a small-order key give the same empty result, so a caller cannot tell
    // them apart.
    if (!bytes || has_small_order(*bytes)) return std::nullopt;
    return VerifyingKey(*bytes);
}

std::string VerifyingKey::to_hex() const {
    return commons::hex::encode(bytes_);
}

// Each failure, whether a wrong length, a key OpenSSL will not load or a mismatch, comes back as
// false. Nothing is cached between calls.
bool VerifyingKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
    if (signature.size() != kSessionSignatureLength) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // The handles are tested before they are used. The digest type is null because Ed25519 does
    // its own hashing, which also calls for the one-shot verify instead of update calls. OpenSSL
    // can return zero or a negative number on failure, so only 1 counts as success.
    const bool ok =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    ERR_clear_error();  // a refused signature leaves an entry that is no concern of later OpenSSL users
    return ok;
}

commons::Result<SigningKey, SignatureError> SigningKey::generate() {
    std::array<std::uint8_t, kSessionKeyLength> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) return Err{openssl_error("No random bytes")};
    auto key = from_seed(seed);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again. The key already has its own copy by now, and the wipe also runs when from_seed
    // failed.
    OPENSSL_cleanse(seed.data(), seed.size());
    return key;
}

// Every 32-byte string is a valid seed, so the length is the only property of the input that is
// checked.
commons::Result<SigningKey, SignatureError> SigningKey::from_seed(std::span<const std::uint8_t> seed) {
    if (seed.size() != kSessionKeyLength) return Err{SignatureError{"An Ed25519 signing key has 32 bytes"}};
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    PublicKeyBytes public_key{};
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t length = public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1)
        return Err{openssl_error("Invalid Ed25519 signing key")};
    std::array<std::uint8_t, kSessionKeyLength> bytes{};
    std::copy(seed.begin(), seed.end(), bytes.begin());
    // The derived public key goes straight to VerifyingKey's private constructor, without the
    // small-order check that from_hex makes.
    SigningKey result(bytes, VerifyingKey(public_key));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return result;
}

commons::Result<SigningKey, SignatureError> SigningKey::from_hex(std::string_view text) {
    auto bytes = key_from_hex(text);
    if (!bytes) return Err{SignatureError{"An Ed25519 signing key is written as 64 hexadecimal digits"}};
    auto key = from_seed(*bytes);
    // Wiped only after from_seed has read it; the early return above has no decoded key to wipe.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

// Copies hold their own seed array, so each wipes its own. The class declares no move operations,
// so moving from a key copies it, and the source keeps its seed until it is destroyed.
SigningKey::~SigningKey() {
    OPENSSL_cleanse(seed_.data(), seed_.size());
}

// This is the private key in text form. The destructor wipes seed_ only, so the returned string is
// the caller's to guard.
std::string SigningKey::to_hex() const {
    return commons::hex::encode(seed_);
}

// Ed25519 is deterministic: the same key and message give the same 64 bytes each time.
commons::Result<Bytes, SignatureError> SigningKey::sign(std::span<const std::uint8_t> message) const {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    Bytes signature(kSessionSignatureLength);
    std::size_t length = signature.size();
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != kSessionSignatureLength)
        return Err{openssl_error("Ed25519 signing failed")};
    return signature;
}

// Set the three covered fields first, since changing one afterwards makes the signature stale. The
// old signature is not part of the digest, so signing again is harmless.
commons::Result<void, SignatureError> sign_session(SessionInfo& session, const SigningKey& key) {
    const auto digest = session_digest(session.user_name, session.provider_id, session.session_user);
    VORTA_TRY_ASSIGN(session.signature, key.sign(digest));
    return {};
}

bool verify_session(const SessionInfo& session, const VerifyingKey& key) {
    if (session.signature.size() != kSessionSignatureLength) return false;
    const auto digest = session_digest(session.user_name, session.provider_id, session.session_user);
    return key.verify(digest, session.signature);
}

}  // namespace zepipc::model
