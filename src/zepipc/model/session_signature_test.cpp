/*
 * Checks the session signature at three levels: Ed25519 itself against known vectors, the digest
 * layout against fixed hashes, and the sign and verify pair against altered sessions. The fixed
 * values matter because signing and verifying share session_digest, so a mistake in its layout
 * would leave the two in agreement. The remaining tests cover which key texts and public keys are
 * refused.
 */
#include "zepipc/model/session_signature.h"

#include <gtest/gtest.h>

#include "zepipc/test_support.h"

namespace zepipc::model {
namespace {

// Reads two digits at a time; writing the bound as i + 1 avoids an unsigned underflow on empty
// text. A last odd digit is dropped, and std::stoi throws on a pair that does not start with a hex
// digit, so use it for well-formed literals only.
Bytes from_hex_text(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(SessionSignature, PlainEd25519OfRfc8032) {
    // Adjacent literals join, so each split signature is one text of 128 digits. The first vector
    // signs an empty message, which must work like any other.
    const struct {
        std::string_view secret, public_key, message, signature;
    } vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e"
         "24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "a"
         "eeb00d291612bb0c00"},
    };
    for (const auto& v : vectors) {
        const auto key = SigningKey::from_hex(v.secret).value();
        EXPECT_EQ(key.to_hex(), v.secret);
        EXPECT_EQ(key.verifying_key().to_hex(), v.public_key);
        const auto message = from_hex_text(v.message);
        // Comparing whole signatures is possible because Ed25519 uses no random input when
        // signing.
        EXPECT_EQ(key.sign(message).value(), from_hex_text(v.signature));
        EXPECT_TRUE(VerifyingKey::from_hex(v.public_key)->verify(message, from_hex_text(v.signature)));
    }
}

// 258 has two different non-zero bytes, so a reversed byte order would change the hash. The absent
// provider shows that no filler is written, and -1 that negative numbers keep all four bytes.
TEST(SessionSignature, DigestCoversUserNameProviderAndLoginName) {
    // SHA-256 of "alice" 00 00 01 02 "bob", of "alicebob", and of "alice" ff ff ff ff "bob".
    const auto with = session_digest("alice", 258, "bob");
    EXPECT_EQ(Bytes(with.begin(), with.end()),
              from_hex_text("da47ebb677a667978512f6874a6421258d1a0fe277e0a76ade60eb26ebe72def"));
    const auto without = session_digest("alice", std::nullopt, "bob");
    EXPECT_EQ(Bytes(without.begin(), without.end()),
              from_hex_text("a83ab2505ace9a8705ea2f0f4187087dc38947110596cf40cdd906d2cd3a9e6a"));
    const auto negative = session_digest("alice", -1, "bob");
    EXPECT_EQ(Bytes(negative.begin(), negative.end()),
              from_hex_text("4813164b081ac55d560df97aec8b5c70b527f46fefd83c0a6109332b9b7cbff0"));
}

TEST(SessionSignature, ServiceAcceptsOnlyWhatTheAppSigned) {
    const auto app_key = SigningKey::generate().value();
    // The public key travels as text, the way the two sides exchange it, so this also checks that
    // to_hex and from_hex fit together.
    const auto service_key = VerifyingKey::from_hex(app_key.verifying_key().to_hex()).value();
    SessionInfo signed_session{"jdoe", "john", 258, 501, 1, "print.example", "acme", {}};
    ASSERT_TRUE(sign_session(signed_session, app_key));
    ASSERT_EQ(signed_session.signature.size(), kSessionSignatureLength);
    EXPECT_TRUE(verify_session(signed_session, service_key));

    // Rows marked false alter a signed field or the signature itself; rows marked true alter
    // fields outside the digest, which pins what the signature does not protect. The lambdas
    // capture nothing and so convert to plain function pointers.
    const struct {
        std::string_view change;
        void (*apply)(SessionInfo&);
        bool accepted;
    } changes[] = {
        {"user_name", [](SessionInfo& s) { s.user_name = "mallory"; }, false},
        {"provider_id", [](SessionInfo& s) { s.provider_id = 259; }, false},
        {"provider_id absent", [](SessionInfo& s) { s.provider_id.reset(); }, false},
        {"session_user", [](SessionInfo& s) { s.session_user = "root"; }, false},
        {"signature byte", [](SessionInfo& s) { s.signature[10] ^= 1; }, false},
        {"63-byte signature", [](SessionInfo& s) { s.signature.pop_back(); }, false},
        {"gateway", [](SessionInfo& s) { s.gateway = "other.example"; }, true},
        {"session_id", [](SessionInfo& s) { s.session_id = 0; }, true},
    };
    for (const auto& c : changes) {
        // Each row starts from a fresh copy, so a refusal comes from that row's change alone.
        SessionInfo changed = signed_session;
        c.apply(changed);
        EXPECT_EQ(verify_session(changed, service_key), c.accepted) << c.change;
    }
    // A second generated pair must differ from the first, and its public key must refuse a session
    // that is otherwise intact.
    const auto other_key = SigningKey::generate().value();
    EXPECT_NE(other_key.to_hex(), app_key.to_hex());
    EXPECT_FALSE(verify_session(signed_session, other_key.verifying_key()));
}

TEST(SessionSignature, KeyTextsAreChecked) {
    EXPECT_FALSE(SigningKey::from_hex("abc"));
    // The length is right here, so it is the digit g that is refused.
    EXPECT_FALSE(SigningKey::from_hex(std::string(64, 'g')));
    EXPECT_FALSE(SigningKey::from_seed(Bytes(31, 1)));
    EXPECT_FALSE(VerifyingKey::from_hex(std::string(63, '0')));
    // Upper-case digits are accepted, and so is this repeated pattern, as any 32 bytes can serve
    // as a seed.
    EXPECT_TRUE(SigningKey::from_hex(std::string(64, 'A')));
}

TEST(SessionSignature, SmallOrderPublicKeysAreRefused) {
    // The points of order 1, 2, 4 and 8, each y also in its non-canonical form where there is one,
    // with either sign bit. With such a key a forged signature can verify: with the identity, R = the
    // identity and S = 0 verify for every message.
    const std::string_view y_values[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const auto y : y_values) {
        std::string negative(y);
        // Digit 62 is the high half of the last byte. It is turned into its value, given bit 8,
        // which is the byte's top bit, and written back as a digit: 05 becomes 85 and 7f becomes
        // ff.
        negative[62] = "0123456789abcdef"[(negative[62] - (negative[62] >= 'a' ? 'a' - 10 : '0')) | 8];
        EXPECT_FALSE(VerifyingKey::from_hex(y)) << y;
        EXPECT_FALSE(VerifyingKey::from_hex(negative)) << negative;
    }
    // Runs only if the identity key was accepted, to show in the failure what that would allow.
    // With R and the key both the identity and S = 0, the equation S·B = R + k·A holds whatever
    // the digest.
    if (const auto identity = VerifyingKey::from_hex(y_values[1])) {
        Bytes forged = from_hex_text(y_values[1]);  // R, then S = 0
        forged.resize(kSessionSignatureLength);
        ADD_FAILURE() << "the identity loaded; a forged signature verifies: "
                      << identity->verify(session_digest("john", std::nullopt, "jdoe"), forged);
    }
    // An ordinary key still loads.
    const auto key = SigningKey::generate().value();
    // Without this check, a from_hex that refused everything would pass the test.
    EXPECT_TRUE(VerifyingKey::from_hex(key.verifying_key().to_hex()));
}

}  // namespace
}  // namespace zepipc::model
