// The configuration of an account: the JSON text in the `configuration` field of an account.
//
// The service reads it (never writes it) for the storage-encryption flag; the other settings are the print
// server's and only have to be well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commons/json/read_error.h"

namespace domain::json {

// Certificate settings; JSON keys certificatePolicy, trustAllClients, enableOcsp, ocspUrl, all required.
struct PkixConfig {
    std::uint32_t certificate_policy = 0;
    bool trust_all_clients = false;
    bool enable_ocsp = false;
    std::string ocsp_url;

    friend bool operator==(const PkixConfig&, const PkixConfig&) = default;
};

// Document-storage encryption; JSON keys storageEncryption, keyRetentionPeriod, keyRotationPeriod, all
// required. The periods are in the print server's unit.
struct EncryptionConfig {
    bool storage_encryption = false;  // documents of the account are stored encrypted
    std::uint64_t key_retention_period = 0;
    std::uint64_t key_rotation_period = 0;

    friend bool operator==(const EncryptionConfig&, const EncryptionConfig&) = default;
};

// "EncryptionConfig { storage_encryption: true, key_retention_period: 30, key_rotation_period: 7 }"
std::string debug_text(const EncryptionConfig& config);

// JSON keys applicationName, qrCodeText (optional), locale, defaultPaperSize, strictDomain, pkixConfig and
// encryptionConfig, in this order. A malformed nested record fails the whole record.
struct AccountConfig {
    std::string application_name;
    std::optional<std::string> qr_code_text;
    std::string locale;
    std::string default_paper_size;
    bool strict_domain = false;
    PkixConfig pkix_config;
    EncryptionConfig encryption_config;

    static commons::json::ReadResult<AccountConfig> read(std::string_view text);

    friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

}  // namespace domain::json
