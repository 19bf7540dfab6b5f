// The configuration of an account: the JSON text in the `configuration` field of an account.
//
// The service reads it (never writes it) for the storage-encryption flag; the other settings are the print
// server's and only have to be well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/json/read_error.h"

namespace domain::json {

// Certificate settings, all required. JSON keys are the fields' names in camel case (certificatePolicy, ...),
// here and in the records below.
struct PkixConfig {
    std::uint32_t certificate_policy = 0;
    bool trust_all_clients = false;
    bool enable_ocsp = false;
    std::string ocsp_url;

    friend bool operator==(const PkixConfig&, const PkixConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(PkixConfig, (), (certificate_policy, trust_all_clients, enable_ocsp, ocsp_url))

// Document-storage encryption, all required. The periods are in the print server's unit.
struct EncryptionConfig {
    bool storage_encryption = false;  // documents of the account are stored encrypted
    std::uint64_t key_retention_period = 0;
    std::uint64_t key_rotation_period = 0;

    friend bool operator==(const EncryptionConfig&, const EncryptionConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(EncryptionConfig, (), (storage_encryption, key_retention_period, key_rotation_period))

// "EncryptionConfig { storage_encryption: true, key_retention_period: 30, key_rotation_period: 7 }", the
// domain's debug text (domain/model/debug_text.h), on one line.
std::string debug_text(const EncryptionConfig& config);

// Every field required but qrCodeText, in this order. A malformed nested record fails the whole record.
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
BOOST_DESCRIBE_STRUCT(AccountConfig, (),
                      (application_name, qr_code_text, locale, default_paper_size, strict_domain, pkix_config,
                       encryption_config))

}  // namespace domain::json

template <>
struct commons::fields::FieldRules<domain::json::PkixConfig> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::EncryptionConfig> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::AccountConfig> : commons::fields::CamelCaseKeys {};
