// No secret of a wire message reaches a debug text: the masked fields of the schema, a lint that
// finds unmasked fields named like secrets, and a sentinel written into every masked field.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/pb/schema_walk.h"
#include "wire/codec.h"
#include "wire/debug_text.h"

namespace domain::pb {
namespace {

using wire::Mask;

// One masked field as the tests compare it. The defaulted comparison goes through the members in
// declaration order and takes in all of them, so two entries that differ just in the mask kind or
// in a deciding value count as different fields in the sets below.
struct Masked {
    std::string message;
    std::string field;
    Mask mask;
    // Stays empty for the other mask kinds, as does when_values, so that such entries equal the
    // listed ones written with {}.
    std::string when_field;  // Mask::When
    std::vector<std::int32_t> when_values;
    friend auto operator<=>(const Masked&, const Masked&) = default;
};

// Looks among the plain fields alone. A tag found on none of them gives "?", which matches no
// listed field name and so shows up as a failed comparison rather than a crash.
std::string name_of_tag(const wire::MessageInfo& m, std::uint32_t tag) {
    for (const auto& f : m.fields)
        if (f.tag == tag) return f.name;
    return "?";
}

// Builds the actual side of the comparison from the metadata. The sentinel test also takes its
// size as the number of fields it must have visited.
std::set<Masked> masked_in_schema() {
    std::set<Masked> out;
    test::for_each_field([&](const wire::MessageInfo& m, const wire::FieldInfo& f) {
        if (f.mask == Mask::None) return;
        Masked e{m.name, f.name, f.mask, {}, {}};
        // Reads mask_when for this kind alone. The deciding field is stored there by tag, so it is
        // turned into a name that can be read in the table.
        if (f.mask == Mask::When) {
            e.when_field = name_of_tag(m, f.mask_when->tag);
            e.when_values.assign(f.mask_when->values.begin(), f.mask_when->values.end());
        }
        out.insert(e);
    });
    return out;
}

TEST(WireMasks, TheWalkReachesEveryMessageOfTheSchema) {
    // The proto sources are read at run time, so the environment variable must name the source
    // tree. The assertion ends the test before a null pointer can become a path.
    const char* source = std::getenv("VORTA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::size_t declared = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(source) / "proto/com/kls/trqng/domain")) {
        // Counts lines that begin with "message " in the first column. An indented message, nested
        // in another, would not be counted. The directory is not searched recursively.
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("message ")) ++declared;
    }
    // The equality below would still hold if the sources and the generated metadata shrank
    // together. This floor makes such a loss fail.
    EXPECT_GT(declared, 300u);
    // Equality proves that the walk from REnvelope misses no declared message, which the other
    // tests need because they see fields through that walk alone.
    EXPECT_EQ(test::all_messages().size(), declared);
}

TEST(WireMasks, MaskedFieldsOfTheSchema) {
    const std::set<Masked> expected = {
        // Secrets by their nature.
        {"RTerminalConfigData", "admin_password", Mask::Always, {}, {}},
        {"RSyncGroupsIntent", "auth_token", Mask::Always, {}, {}},
        {"RRegisterCardIntent", "external_token", Mask::Always, {}, {}},
        {"RUserCredentials", "secret", Mask::Always, {}, {}},
        {"RUserCredentials", "user_id", Mask::When, "creds_type", {5}},
        {"RUserDetail", "detail_data", Mask::When, "detail_type", {3, 6, 10, 13, 15}},
        {"ROAuth2AccessToken", "token", Mask::Always, {}, {}},
        {"ROAuth2Token", "token", Mask::Always, {}, {}},
        {"RApiKey", "value", Mask::Always, {}, {}},
        {"REncryptionKey", "key", Mask::Always, {}, {}},
        {"ROcrOutputFormatParameters", "encryption_password", Mask::Always, {}, {}},
        {"RValidateApiKeyRequest", "key", Mask::Always, {}, {}},
        {"RValidateApiKeyRequest2", "key", Mask::Always, {}, {}},
        {"RRawKeyStoreResponse", "password", Mask::Always, {}, {}},
        {"RFindUserByDetailRequest", "secret", Mask::Always, {}, {}},
        // Key stores, enrolment codes and API keys standing in for a user.
        {"RKeystoreData", "data", Mask::Always, {}, {}},
        {"RKeyStoreResponse", "key_store", Mask::Always, {}, {}},
        {"RKeyStoreResponse", "trust_store", Mask::Always, {}, {}},
        {"RRawKeyStoreResponse", "key_stores", Mask::Always, {}, {}},
        {"RRawKeyStoreResponse", "trust_stores", Mask::Always, {}, {}},
        {"REndpoint", "registration_code", Mask::Always, {}, {}},
        {"RRequestingUser", "user_id", Mask::When, "requesting_user_type", {4}},
        // JSON configuration texts.
        {"RAccount", "configuration", Mask::JsonSecrets, {}, {}},
        {"RAuthProvider", "configuration", Mask::JsonSecrets, {}, {}},
        {"RInputPort", "configuration", Mask::JsonSecrets, {}, {}},
        {"RMessagingConfig", "configuration", Mask::JsonSecrets, {}, {}},
        {"RMobilePrintConfig", "configuration", Mask::JsonSecrets, {}, {}},
        {"ROutputPort", "configuration", Mask::JsonSecrets, {}, {}},
        {"RServer", "configuration", Mask::JsonSecrets, {}, {}},
        {"RService", "configuration", Mask::JsonSecrets, {}, {}},
        {"RStorage", "configuration", Mask::JsonSecrets, {}, {}},
        {"RTemplateConfig", "configuration", Mask::JsonSecrets, {}, {}},
        {"RUserProfile", "configuration", Mask::JsonSecrets, {}, {}},
        {"RPrefs", "config", Mask::JsonSecrets, {}, {}},
        {"RConfigUpdateEventMsg", "config_data", Mask::JsonSecrets, {}, {}},
    };
    const std::set<Masked> actual = masked_in_schema();
    // The sets are compared in both directions to give a message for each field. A field that lost
    // its mask fails here, a newly masked one fails in the second loop, and one whose mask kind or
    // values changed fails in both.
    for (const auto& e : expected)
        EXPECT_TRUE(actual.count(e)) << "not masked as expected: " << e.message << "." << e.field;
    for (const auto& a : actual)
        EXPECT_TRUE(expected.count(a)) << "masked, but not listed here: " << a.message << "." << a.field;
}

// A field whose name has one of these words (split at "_") must be masked, or be listed below with
// the reason it holds no secret, so that a secret field added to the schema cannot go unnoticed.
TEST(WireMasks, FieldsNamedLikeSecretsAreMaskedOrHarmless) {
    // Words match whole and in lower case. For example api_keys splits into "api" and "keys" and
    // matches on "keys", while a union member such as EncryptionKey has no underscore, stays one
    // word and does not match. The fields of its payload message are visited on their own.
    const std::set<std::string> words = {"password", "passwords",  "passwd",      "secret", "secrets", "token",
                                         "tokens",   "key",        "keys",        "pin",    "otp",     "store",
                                         "stores",   "credential", "credentials", "apikey"};
    const std::set<std::pair<std::string, std::string>> harmless = {
        {"REndpoint", "key_type"},               // a value list
        {"REndpoint", "public_key"},             // public by its nature
        {"RGetEncryptionKeyRequest", "key_id"},  // an identifier
        {"REncryptionKeyResponse", "keys"},      // REncryptionKey masks its key
        {"RApiKeyResponse", "api_keys"},         // RApiKey masks its value
        {"RKeystoreData", "store_type"},         // a value list
        {"RRefreshToken", "token_id"},           // identifiers of tokens
        {"RRefreshToken", "parent_token_id"},
        {"RSaveAndVerifyRefreshTokenRequest", "prev_token_id"},
        {"RSaveAndVerifyRefreshTokenRequest", "refresh_token"},  // an RRefreshToken: identifiers and a date
        {"ROAuth2Token", "token_owner"},                         // an RTokenOwner: an id and a kind
        {"ROAuth2AccessTokenRequest", "token_owner"},
        {"RTokenOwner", "token_owner_type"},
        {"ROAuth2AccessTokenResponse", "token"},  // an ROAuth2AccessToken, which masks its token
        {"RAuthUserIntent", "credentials"},       // an RUserCredentials, which masks its secrets
        {"RAuthOptions", "allow_otp"},            // flags
        {"RAuthOptions", "allow_password"},
        {"RTerminalConfigData", "login_password"},
        {"ROcrOutputFormatParameters", "encryption_password_type"},  // the kind of password, not the password
    };
    // Collects the entries met during the walk, so that the list can be checked for leftovers
    // afterwards.
    std::set<std::pair<std::string, std::string>> seen_harmless;
    test::for_each_field([&](const wire::MessageInfo& m, const wire::FieldInfo& f) {
        std::istringstream parts{std::string(f.name)};
        bool secret_name = false;
        for (std::string word; std::getline(parts, word, '_');)
            secret_name = secret_name || words.count(word) > 0;
        if (!secret_name) return;
        const std::pair<std::string, std::string> id{m.name, f.name};
        // A harmless field must also be unmasked. Once a field gets a mask, its entry has to leave
        // this list and go into the table of the test above.
        if (harmless.count(id)) {
            seen_harmless.insert(id);
            EXPECT_EQ(f.mask, Mask::None) << m.name << "." << f.name;
            return;
        }
        EXPECT_NE(f.mask, Mask::None) << "named like a secret but printed in the clear: " << m.name << "." << f.name;
    });
    // Fails when a listed field was renamed or removed, and also when an entry has none of the
    // words in its name, since the walk returns before it records such a field.
    EXPECT_EQ(seen_harmless, harmless) << "an entry of the list names no field of the schema";
}

TEST(WireMasks, ConfigurationTextsHideTheirSecretMembers) {
    std::size_t texts = 0;
    test::for_each_field([&](const wire::MessageInfo& m, const wire::FieldInfo& f) {
        const std::string_view name = f.name;
        // Fields of these names that are not strings are passed over, because the JSON mask is
        // about text.
        if (f.type != wire::FieldType::String || (name != "configuration" && name != "config" && name != "config_data"))
            return;
        ++texts;
        EXPECT_EQ(f.mask, Mask::JsonSecrets) << m.name << "." << f.name;
    });
    // Eleven fields named configuration, one config and one config_data make 13. Without the
    // count, a renamed field would drop out of the check above unnoticed.
    EXPECT_EQ(texts, 13u);
}

// ---- Sentinels ------------------------------------------------------------------------------------

constexpr std::string_view kSentinel = "S3CR3T";

// Writes the base-128 form of the wire format, lowest seven bits first, with the top bit set on
// each byte but the last. For 300 the loop writes 0xAC and leaves 2, so the bytes are 0xAC 0x02.
// Zero gives a single zero byte.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Encodes a length-delimited field, wire type 2, which serves strings and bytes alike. Tag 3 gives
// the key 3 * 8 + 2 = 26, so the sentinel becomes 0x1A, 0x06 and its six characters.
std::vector<std::uint8_t> delimited_field(std::uint32_t tag, std::string_view payload) {
    std::vector<std::uint8_t> out;
    put_varint(out, static_cast<std::uint64_t>(tag) << 3 | 2);
    put_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Encodes a varint field, wire type 0, so the key is just the shifted tag. The value is
// sign-extended to 64 bits first, as protobuf does for int32, so -1 takes ten bytes instead of
// five.
std::vector<std::uint8_t> int32_field(std::uint32_t tag, std::int32_t value) {
    std::vector<std::uint8_t> out;
    put_varint(out, static_cast<std::uint64_t>(tag) << 3);
    put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    return out;
}

// A record of the message's type, freed with it.
struct Record {
    // Held by reference, so the metadata must outlive the record: the destructor calls through it.
    const wire::MessageInfo& info;
    void* record;
    explicit Record(const wire::MessageInfo& m) : info(m), record(m.create()) {}
    // Copying is ruled out because both copies would destroy the same record.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { info.destroy(record); }
    // Returns void because a fatal gtest assertion needs that. Repeated calls add to the same
    // record, which lets a test set a field and then change the one that decides its mask.
    void merge(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(wire::merge(info, bytes, record)); }
};

// The forms in which the sentinel could show: as text, and as the byte list of a bytes field.
bool shows_sentinel(const std::string& text) {
    // "S3CR" is 83, 51, 67, 82 in decimal and begins 53, 33, 43 in hex. The alternate form puts
    // each element on its own line, so there the first byte followed by a line break is looked
    // for. That pattern also matches an unrelated 83, so the records under test should hold no
    // such number.
    return text.find(kSentinel) != std::string::npos || text.find("83, 51, 67, 82") != std::string::npos ||
           text.find("83,\n") != std::string::npos || text.find("53, 33, 43") != std::string::npos;
}

std::vector<std::string> texts_of(const Record& r) {
    std::vector<std::string> out;
    // The default flags must stay first, since callers take front() as the plain one-line form.
    for (wire::debug::Flags flags : {wire::debug::Flags{}, wire::debug::Flags{.alternate = true},
                                     wire::debug::Flags{.hex = wire::debug::Hex::Lower}})
        out.push_back(wire::debug::to_string(r.info, r.record, flags));
    return out;
}

TEST(WireMasks, ASentinelInAMaskedFieldNeverShows) {
    // Holds one harmless member and two secret ones, one of them nested, so the mask has to
    // descend into objects and still leave clientId readable.
    const std::string json = R"({"clientId":"app","clientSecret":"S3CR3T","ldap":{"bind_password":"S3CR3T"}})";
    std::size_t checked = 0;
    test::for_each_field([&](const wire::MessageInfo& m, const wire::FieldInfo& f) {
        if (f.mask == Mask::None) return;
        SCOPED_TRACE(std::string(m.name) + "." + f.name);
        Record r(m);
        r.merge(delimited_field(f.tag, f.mask == Mask::JsonSecrets ? json : std::string(kSentinel)));
        // The value is hidden just while the deciding field holds a listed number, so that field
        // has to be set before the texts are made. RUserDetail, for example, gets detail_type 3
        // here.
        if (f.mask == Mask::When) r.merge(int32_field(f.mask_when->tag, f.mask_when->values.front()));
        for (const auto& t : texts_of(r)) {
            EXPECT_FALSE(shows_sentinel(t)) << t;
            // The field must still be printed under its name. Otherwise a text that left the field
            // out would pass the check above.
            EXPECT_NE(t.find(f.display_name), std::string::npos) << t;
        }
        // The number after the last listed one must not be in the list itself. For RUserDetail
        // that is 15 + 1 = 16, for RUserCredentials 5 + 1 = 6.
        if (f.mask == Mask::When) {
            // Any other number of the deciding field shows the value.
            r.merge(int32_field(f.mask_when->tag, f.mask_when->values.back() + 1));
            EXPECT_TRUE(shows_sentinel(texts_of(r).front()));
        }
        if (f.mask == Mask::JsonSecrets) {
            // The text prints the JSON as a quoted string, so its inner quotes appear with a
            // backslash.
            EXPECT_NE(texts_of(r).front().find(R"(\"clientId\":\"app\")"), std::string::npos);
        }
        ++checked;
    });
    // Shows that no masked field was skipped and that no two of them fell together in the set.
    EXPECT_EQ(checked, masked_in_schema().size());
}

// The secrets stay hidden wherever the message is carried: a chain from the envelope down to the
// credentials of a sign-in intent.
TEST(WireMasks, SecretsStayHiddenInsideTheEnvelope) {
    REnvelope envelope;
    // Each set_ call selects a union member and gives a reference to its payload inside the
    // envelope, so envelope must outlive these references and the selections must not be changed
    // while they are in use.
    auto& delivery = envelope.content_type.set_remote_delivery();
    auto& work = delivery.message.message_type.set_work_item_to_service();
    auto& auth = work.work_item.item_type.set_auth_item().intent.intent_type.set_auth_user();
    // 0 is not 5, the number that masks user_id, so "anna" stays readable. Finding it below proves
    // that the text reaches down to the credentials and does not pass by stopping short.
    auth.credentials.creds_type = 0;
    auth.credentials.user_id = "anna";
    auth.credentials.secret = std::string(kSentinel);
    auth.account.emplace().configuration = R"({"smtpPassword":"S3CR3T"})";
    // Goes through the fmt formatter instead of to_string, in the plain and the alternate form, so
    // the path that formatted log lines take is held to the same rule.
    for (const auto& t : {fmt::format("{}", envelope), fmt::format("{:#}", envelope)}) {
        EXPECT_FALSE(shows_sentinel(t)) << t;
        EXPECT_NE(t.find("anna"), std::string::npos);
    }
}

}  // namespace
}  // namespace domain::pb
