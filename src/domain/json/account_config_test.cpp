/*
 * Checks how AccountConfig is read from JSON text and how EncryptionConfig prints for debugging.
 * The small builders assemble an account text from replaceable parts, so a case spells out only
 * what differs from the valid record. The reading tests compare the whole record field by field
 * where reading succeeds, and the exact message where it fails. A fault inside either nested
 * record has to fail the account around it.
 */
#include "domain/json/account_config.h"

#include <gtest/gtest.h>

#include "commons/json/test_support.h"

namespace domain::json {
namespace {

using commons::json::testing::expect_outcome;

// Cases edit this text by its first match. The first "2" is the certificatePolicy value, so
// replacing "2" changes that number and nothing else.
constexpr std::string_view kPkix =
    R"({"certificatePolicy":2,"trustAllClients":false,"enableOcsp":true,"ocspUrl":"http://ocsp.example"})";
// Here the first "30" is the keyRetentionPeriod value and the first "true" the storageEncryption
// value; the cases below rely on both positions.
constexpr std::string_view kEncryption = R"({"storageEncryption":true,"keyRetentionPeriod":30,"keyRotationPeriod":7})";

// The parts are pasted in as raw JSON, so a nested record can be given as an object, an array or
// null. A non-empty extra must end with its own comma, because "locale" follows it directly; an
// empty extra leaves qrCodeText out.
std::string account(std::string_view pkix = kPkix, std::string_view encryption = kEncryption,
                    std::string_view extra = R"("qrCodeText":"qr",)") {
    return std::string(R"({"applicationName":"Vizid",)") + std::string(extra) +
           R"("locale":"de-DE","defaultPaperSize":"A4","strictDomain":true,"pkixConfig":)" + std::string(pkix) +
           R"(,"encryptionConfig":)" + std::string(encryption) + "}";
}

// Changes the first match only. If the searched text is absent, the expectation names it in the
// failure output, and the replace call then throws std::out_of_range because npos lies beyond the
// end.
std::string replaced(std::string text, std::string_view what, std::string_view by) {
    auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.replace(at, what.size(), by);
}

TEST(AccountConfig, ReadsNestedRecordsAsObjectsOrArrays) {
    const AccountConfig expected{"Vizid",
                                 "qr",
                                 "de-DE",
                                 "A4",
                                 true,
                                 PkixConfig{2, false, true, "http://ocsp.example"},
                                 EncryptionConfig{true, 30, 7}};
    // Three spellings of one account: objects throughout, an outer object with both nested records
    // as arrays, and an outer array that mixes a nested array with a nested object. The form is
    // therefore chosen for each record on its own, not inherited from the enclosing one.
    const std::string forms[] = {
        account(),
        account(R"([2,false,true,"http://ocsp.example"])", "[true,30,7]"),
        R"(["Vizid","qr","de-DE","A4",true,[2,false,true,"http://ocsp.example"],)" + std::string(kEncryption) + "]",
    };
    for (const auto& text : forms) {
        auto read = AccountConfig::read(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        EXPECT_EQ(*read, expected) << text;
    }
    auto without_qr = AccountConfig::read(account(kPkix, kEncryption, ""));
    ASSERT_TRUE(without_qr) << without_qr.error().message;
    EXPECT_FALSE(without_qr->qr_code_text.has_value());
    EXPECT_TRUE(without_qr->encryption_config.storage_encryption);
}

TEST(AccountConfig, AnyFaultFailsTheWholeRecord) {
    // Each text is paired with its expected error, or nullptr where it must read. The
    // certificatePolicy pair sits on the edge of 32 bits: 4294967295 is the largest value accepted
    // and 4294967296 is refused. A null is accepted for qrCodeText but not for a nested record,
    // and a repeated key fails even when both values are equal.
    const std::pair<std::string, const char*> cases[] = {
        {replaced(account(), R"(,"pkixConfig":)" + std::string(kPkix), ""), "missing key \"pkixConfig\""},
        {account("null"), "invalid type: null, expected PkixConfig as an object or array"},
        {account(kPkix, "null"), "invalid type: null, expected EncryptionConfig as an object or array"},
        // Well-formed encryption settings do not save an account whose certificate settings are malformed.
        {account(R"({"certificatePolicy":2,"trustAllClients":false,"enableOcsp":true})"), "missing key \"ocspUrl\""},
        {account(R"([2,false,true])"), "wrong number of array values: 3, expected 4"},
        {account(replaced(std::string(kPkix), "2", "4294967296")),
         "integer 4294967296 is out of range for an unsigned 32-bit integer"},
        {account(replaced(std::string(kPkix), "2", "4294967295")), nullptr},
        {account(kPkix, replaced(std::string(kEncryption), "30", "-1")),
         "integer -1 is out of range for an unsigned 64-bit integer"},
        {account(kPkix, replaced(std::string(kEncryption), "30", "1.5")),
         "invalid type: number 1.5, expected an unsigned 64-bit integer"},
        {account(kPkix, replaced(std::string(kEncryption), "true", "\"true\"")),
         "invalid type: string, expected a boolean"},
        {account(kPkix,
                 R"({"storageEncryption":true,"keyRetentionPeriod":30,"keyRotationPeriod":7,"keyRotationPeriod":7})"),
         "duplicate key \"keyRotationPeriod\""},
        {account(kPkix, kEncryption, R"("qrCodeText":null,)"), nullptr},
        {account(kPkix, kEncryption, R"("qrCodeText":5,)"), "invalid type: integer 5, expected a string"},
        {replaced(account(), R"("strictDomain":true)", R"("strictDomain":1)"),
         "invalid type: integer 1, expected a boolean"},
        {R"(["Vizid","qr","de-DE","A4",true,[2,false,true,"u"]])", "wrong number of array values: 6, expected 7"},
        {"{}", "missing key \"applicationName\""},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(AccountConfig::read(text), text, error);
}

TEST(AccountConfig, EncryptionConfigDebugForm) {
    // The debug form uses the C++ field names, not the camel-case JSON keys.
    EXPECT_EQ(debug_text(EncryptionConfig{true, 30, 7}),
              "EncryptionConfig { storage_encryption: true, key_retention_period: 30, key_rotation_period: 7 }");
    // A default-constructed value prints all its fields too: false and zeros are not left out.
    EXPECT_EQ(debug_text(EncryptionConfig{}),
              "EncryptionConfig { storage_encryption: false, key_retention_period: 0, key_rotation_period: 0 }");
}

}  // namespace
}  // namespace domain::json
