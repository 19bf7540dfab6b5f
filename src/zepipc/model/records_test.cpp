/*
 * Pins the MessagePack form of the request and session records, byte for byte where output is
 * compared, together with the exact texts of refused input. Cases are mostly hex strings in which
 * a quoted run stands for its characters: hex turns them into bytes, decode and decode_error run
 * them through the readers, and encode gives the writers' output. Encoded output is usually
 * compared through to_hex, so that a mismatch prints as readable bytes. The last test leaves the
 * wire and checks what the records show in log text.
 */
#include "zepipc/model/records.h"

#include <gtest/gtest.h>

#include "zepipc/test_support.h"

namespace zepipc::model {
namespace {

using testing::decode;
using testing::decode_error;
using testing::encode;
using testing::hex;
using testing::pack;
using testing::to_hex;

// Writing gives the array form, while reading also takes a map whose entries come in either order.
// A map key may be the field's name, its index (0 is gateway_address, 1 is account_domain) or the
// name as bin.
TEST(Records, ArrayAndMapFormsReadAlike) {
    const GetAccountRequest expected{"print.example", "acme"};
    // 92 opens an array of two; ad is a0 plus 13, the length of 'print.example', and a4 is a0 plus
    // 4 for 'acme'.
    EXPECT_EQ(to_hex(encode(expected)), to_hex(hex("92 ad 'print.example' a4 'acme'")));
    const Bytes forms[] = {
        hex("92 ad 'print.example' a4 'acme'"),
        hex("82 ae 'account_domain' a4 'acme' af 'gateway_address' ad 'print.example'"),
        hex("82 01 a4 'acme' 00 ad 'print.example'"),
        hex("82 c4 0e 'account_domain' a4 'acme' c4 0f 'gateway_address' ad 'print.example'"),  // names as bin
        // Keys naming no field are skipped with their whole value, nesting included.
        hex("84 a5 'extra' 91 81 a1 'k' 92 01 02 07 c3 01 a4 'acme' 00 ad 'print.example'"),
    };
    for (const auto& bytes : forms) {
        auto decoded = decode<GetAccountRequest>(bytes);
        // ASSERT rather than EXPECT, because the next line dereferences the result. The streamed
        // operands run only on failure, so error() is not called on a good result.
        ASSERT_TRUE(decoded) << to_hex(bytes) << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, expected);
    }
}

// An array with too many elements gets a different text from one with too few, which names the
// count found. When several fields are missing from a map, the first in declaration order is
// reported: the empty map 80 names gateway_address. The misspelt 'Gateway_address' counts as an
// unknown key and is skipped, so it surfaces as a missing field. An index key must be in unsigned
// form: 00 is taken, d0 00 is not.
TEST(Records, FormErrorsCarryTheirFixedTexts) {
    const struct {
        std::string_view bytes;
        std::string_view error;
    } cases[] = {
        {"93 a1 'a' a1 'b' a1 'c'", "array had incorrect length, expected 2"},
        {"91 a1 'a'", "invalid length 1, expected struct GetAccountRequest with 2 elements"},
        {"90", "invalid length 0, expected struct GetAccountRequest with 2 elements"},
        {"83 00 a1 'a' 01 a1 'b' 00 a1 'c'", "duplicate field `gateway_address`"},
        {"81 00 a1 'a'", "missing field `account_domain`"},
        {"80", "missing field `gateway_address`"},
        {"a1 'a'", "invalid type: string, expected struct GetAccountRequest with 2 elements"},
        {"c0", "invalid type: unit value, expected struct GetAccountRequest with 2 elements"},
        {"c1", "wrong msgpack marker Reserved"},
        {"81 d0 00 a1 'a'", "invalid type: integer `0`, expected field identifier"},  // signed form
        {"81 c0 a1 'a'", "invalid type: unit value, expected field identifier"},
        {"81 91 00 a1 'a'", "invalid type: sequence, expected field identifier"},
        {"82 a3 'Gateway_address' a1 'a' 01 a1 'b'", "missing field `gateway_address`"},  // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error<GetAccountRequest>(hex(c.bytes)), c.error) << c.bytes;

    // A repeated key is refused even though both values are valid; neither the first nor the last
    // one wins.
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("82 aa 'session_id' 01 aa 'session_id' 02")),
              "duplicate field `session_id`");
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("81 a1 'x' 01")), "missing field `session_id`");
    // With a single field the text says "1 element", not "1 elements".
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("90")),
              "invalid length 0, expected struct SessionIdRequest with 1 element");
}

// A map names its fields, so a reader can tell which one is absent; an array goes by position, so
// each optional field needs its own nil (c0) to hold its place.
TEST(Records, OptionalFieldsMayBeMissingFromTheMapButNotFromTheArray) {
    const auto from_map = decode<SyncPrintersRequest>(hex("81 aa 'session_id' 05")).value();
    EXPECT_EQ(from_map, (SyncPrintersRequest{5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(decode<SyncPrintersRequest>(hex("95 05 c0 c0 c0 c0")).value(), from_map);
    EXPECT_EQ(decode_error<SyncPrintersRequest>(hex("91 05")),
              "invalid length 1, expected struct SyncPrintersRequest with 5 elements");

    const SyncPrintersRequest full{501, true, false, "A4", true};
    // 501 is 0x01f5, too large for one byte, hence the cd prefix of a 16-bit integer; c3 is true
    // and c2 is false.
    EXPECT_EQ(to_hex(encode(full)), to_hex(hex("95 cd 01 f5 c3 c2 a2 'A4' c3")));
    EXPECT_EQ(decode<SyncPrintersRequest>(encode(full)).value(), full);

    EXPECT_EQ(decode_error<Token>(hex("81 a8 'id_token' a1 'x'")), "missing field `access_token`");
    // Both optional tokens are left out here. The byte fb is a negative fixint: 251 - 256 = -5.
    EXPECT_EQ(decode<Token>(hex("82 ac 'access_token' a1 'a' aa 'expires_in' fb")).value(),
              (Token{"a", std::nullopt, std::nullopt, -5}));
}

TEST(Records, FieldValuesAreCheckedAgainstTheirTypes) {
    // The value decides, not the width it was sent in: cf carries 64 bits, but 7 fits a u32 and is
    // taken.
    EXPECT_EQ(decode<SessionIdRequest>(hex("91 cf 00 00 00 00 00 00 00 07")).value().session_id, 7u);
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("91 ff")), "invalid value: integer `-1`, expected u32");
    // 4294967296 is 2^32, one past the largest u32. It is refused, not truncated to 0.
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("91 cf 00 00 00 01 00 00 00 00")),
              "invalid value: integer `4294967296`, expected u32");
    // The eight bytes after cb are the double 1.0. A float is refused for an integer field even
    // when it has no fraction.
    EXPECT_EQ(decode_error<SessionIdRequest>(hex("91 cb 3f f0 00 00 00 00 00 00")),
              "invalid type: floating point `1.0`, expected u32");

    const Token token{"at", std::nullopt, "rt", -5};
    EXPECT_EQ(to_hex(encode(token)), to_hex(hex("94 a2 'at' c0 a2 'rt' fb")));
    EXPECT_EQ(decode<Token>(encode(token)).value(), token);
    // ce carries an unsigned 2147483648, which is 2^31 and one past the largest i32; it must not
    // turn negative.
    EXPECT_EQ(decode_error<Token>(hex("94 a2 'at' c0 c0 ce 80 00 00 00")),
              "invalid value: integer `2147483648`, expected i32");
}

// A UUID travels as its 16 raw bytes in bin form, in the order of its printed digits, and its text
// form is refused on the wire.
TEST(Records, DocumentUuidsAreSixteenByteBin) {
    const auto uuid = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
    const OutputDocumentRequest request{9, uuid, -2, true};
    // c4 10 announces a bin of 16 bytes, and fe after them is the fixint -2.
    const auto bytes = hex("94 09 c4 10 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33 01 fe c3");
    EXPECT_EQ(to_hex(encode(request)), to_hex(bytes));
    EXPECT_EQ(decode<OutputDocumentRequest>(bytes).value(), request);

    // The header says 0f and 15 bytes follow, so the bin itself is well formed and it is the UUID
    // length check that refuses it.
    EXPECT_EQ(decode_error<DeleteDocumentRequest>(hex("92 09 c4 0f 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33")),
              "UUID parsing failed: invalid length: expected 16 bytes, found 15");
    // Packed through the Writer, which works out the header of the 36-character string. The value
    // returned by array is held in a local, so it lives until both elements are written.
    EXPECT_EQ(decode_error<DeleteDocumentRequest>(pack([](Writer& w) {
                  const auto a = w.array(2);
                  w.uint(9);
                  w.str("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
              })),
              "invalid type: string, expected bytes");
}

TEST(Records, EnumFieldsTakeNameIndexOrOneEntryMap) {
    // Puts the form under test into the third of AuthRequest's five slots, credentials_type, with
    // valid values around it, so that an error can only come from that slot.
    auto auth = [](std::string_view credentials) {
        return hex(std::string("95 a2 'gw' a2 'dm' ") + std::string(credentials) + " a0 a3 'tok'");
    };
    // IdToken is the sixth variant and so has index 5. In the map forms the single key is the name
    // or the index, and its value must be nil.
    for (std::string_view form : {"a7 'IdToken'", "05", "81 a7 'IdToken' c0", "81 05 c0", "c4 07 'IdToken'"}) {
        auto decoded = decode<AuthRequest>(auth(form));
        ASSERT_TRUE(decoded) << form << ": " << decoded.error().message();
        EXPECT_EQ(decoded->credentials_type, CredentialsType::IdToken) << form;
    }
    // Names are compared with case, and 06 is one past the last index. As with field keys, an
    // index in signed form (d0 05) is refused although 05 is accepted. In the one-entry map, 01 in
    // place of nil fails as a wrong marker.
    const struct {
        std::string_view form;
        std::string_view error;
    } refused[] = {
        {"a7 'idtoken'",
         "unknown variant `idtoken`, expected one of `Password`, `CardId`, `ShortId`, `NameOnly`, `Email`, `IdToken`"},
        {"06", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {"d0 05", "invalid type: integer `5`, expected variant identifier"},
        {"c0", "invalid type: unit value, expected variant identifier"},
        {"81 a7 'IdToken' 01", "wrong msgpack marker FixPos(1)"},
        {"82 a7 'IdToken' c0 a8 'Password' c0", "array had incorrect length, expected 2"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(decode_error<AuthRequest>(auth(c.form)), c.error) << c.form;

    // The index is accepted on reading, but writing gives the name, so decoding 91 01 and encoding
    // the result does not give back the same bytes.
    EXPECT_EQ(decode<SyncDriverRequest>(hex("91 01")).value().driver_type, DriverType::Postscript);
    EXPECT_EQ(to_hex(encode(SyncDriverRequest{DriverType::Postscript})), to_hex(hex("91 aa 'Postscript'")));
    EXPECT_EQ(to_hex(encode(SyncDriverRequest{DriverType::Pdf})), to_hex(hex("91 a3 'Pdf'")));
    EXPECT_EQ(decode_error<SyncDriverRequest>(hex("91 02")),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

// The signature is an array of integers, not bin, so its size depends on the values: bytes from
// 0x80 up take a cc prefix and two bytes each, lower ones take one.
TEST(Records, SessionSignatureIsAByteArray) {
    SessionInfo session{"jdoe", "john", 258, 501, 1, "print.example", "acme", Bytes(64, 0xab)};
    const auto bytes = encode(session);
    EXPECT_EQ(decode<SessionInfo>(bytes).value(), session);
    // Covers everything up to the first signature byte: dc 00 40 is an array header for 64
    // elements, and cc ab is the first of them.
    const auto head = hex("98 a4 'jdoe' a4 'john' cd 01 02 cd 01 f5 01 ad 'print.example' a4 'acme' dc 00 40 cc ab");
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // head already holds one of the 64 elements; the other 63 take two bytes each, 126 in all.
    EXPECT_EQ(bytes.size(), head.size() + 63 * 2);

    // The other seven fields are valid, with nil for the provider, which leaves the signature as
    // the only possible cause of an error.
    auto with_signature = [](std::string_view signature) {
        return hex(std::string("98 a4 'jdoe' a4 'john' c0 01 00 a0 a0 ") + std::string(signature));
    };
    EXPECT_EQ(decode_error<SessionInfo>(with_signature("c4 01 00")), "invalid type: byte array, expected a sequence");
    EXPECT_EQ(decode_error<SessionInfo>(with_signature("92 01 cd 01 00")), "invalid value: integer `256`, expected u8");
    // Too short a signature still decodes: refusing it is the service's check.
    Bytes short_signature = with_signature("dc 00 3f");
    // The header dc 00 3f promises 63 elements; 0x01 is a one-byte integer, so 63 such bytes
    // complete the array.
    short_signature.insert(short_signature.end(), 63, 0x01);
    EXPECT_EQ(decode<SessionInfo>(short_signature).value().signature, Bytes(63, 0x01));
}

// A secret that is present prints as ***, while an absent optional prints None, so the log still
// tells whether a token was there.
TEST(Records, LogTextMasksSecrets) {
    const AuthRequest auth{"gw", "acme", CredentialsType::Password, "jdoe", "hunter2"};
    EXPECT_EQ(fmt::format("{}", auth),
              "AuthRequest { gateway_address: \"gw\", account_domain: \"acme\", credentials_type: Password, "
              "user_id: \"jdoe\", password: *** }");
    const Token token{"access-secret", "id-secret", std::nullopt, 600};
    EXPECT_EQ(log_text(token), "Token { access_token: ***, id_token: ***, refresh_token: None, expires_in: 600 }");
    const RefreshTokenRequest refresh{"gw", "acme", "refresh-secret", "jdoe"};
    // Looks only for the secret itself, so this check holds however the rest of the text is laid
    // out.
    EXPECT_EQ(log_text(refresh).find("refresh-secret"), std::string::npos);
    const SessionInfo session{"jdoe", "john", std::nullopt, 501, 0, "gw", "acme", Bytes(64, 0xab)};
    // The signature does not appear at all, not even masked.
    EXPECT_EQ(log_text(session),
              "SessionInfo { session_user: \"jdoe\", user_name: \"john\", provider_id: None, session_id: 501, "
              "storage_type: 0, gateway: \"gw\", account_domain: \"acme\" }");
}

}  // namespace
}  // namespace zepipc::model
