#include "domain/json/account_config.h"

#include "domain/json/debug_text.h"
#include "commons/json/strict_reader.h"

namespace domain::json {

using commons::json::FieldDef;
using commons::json::RecordSchema;
using commons::json::read_record_as;
using commons::json::field;
using commons::json::record_field;
namespace {

constexpr FieldDef kPkixFields[] = {
    field<&PkixConfig::certificate_policy>("certificatePolicy"),
    field<&PkixConfig::trust_all_clients>("trustAllClients"),
    field<&PkixConfig::enable_ocsp>("enableOcsp"),
    field<&PkixConfig::ocsp_url>("ocspUrl"),
};
constexpr RecordSchema kPkixSchema{"PkixConfig", kPkixFields};

constexpr FieldDef kEncryptionFields[] = {
    field<&EncryptionConfig::storage_encryption>("storageEncryption"),
    field<&EncryptionConfig::key_retention_period>("keyRetentionPeriod"),
    field<&EncryptionConfig::key_rotation_period>("keyRotationPeriod"),
};
constexpr RecordSchema kEncryptionSchema{"EncryptionConfig", kEncryptionFields};

constexpr FieldDef kAccountFields[] = {
    field<&AccountConfig::application_name>("applicationName"),
    field<&AccountConfig::qr_code_text>("qrCodeText"),
    field<&AccountConfig::locale>("locale"),
    field<&AccountConfig::default_paper_size>("defaultPaperSize"),
    field<&AccountConfig::strict_domain>("strictDomain"),
    record_field<&AccountConfig::pkix_config>("pkixConfig", kPkixSchema),
    record_field<&AccountConfig::encryption_config>("encryptionConfig", kEncryptionSchema),
};
constexpr RecordSchema kAccountSchema{"AccountConfig", kAccountFields};

}  // namespace

std::string debug_text(const EncryptionConfig& config) {
    return DebugStruct("EncryptionConfig")
        .field("storage_encryption", config.storage_encryption)
        .field("key_retention_period", config.key_retention_period)
        .field("key_rotation_period", config.key_rotation_period)
        .finish();
}

commons::json::ReadResult<AccountConfig> AccountConfig::read(std::string_view text) {
    return read_record_as<AccountConfig>(text, kAccountSchema);
}

}  // namespace domain::json
