// The records the print server's REST API answers with, their JSON keys and how they read.
//
// Each record lists its fields once (Boost.Describe) with its FieldRules beside it; read_answer<T> reads an
// answer body by the answers' rules (zepapi/json.h): exactly one JSON value, members in any order, unknown
// members skipped, every member required unless it is optional (missing or null: absent), a member given
// twice refused, integers without fraction or exponent and within their type, texts only strings, nesting
// at most 128 levels. A body that does not read is a ConnectorError JsonError and nothing of it is kept.
//
// Every record formats (fmt "{}") as its debug text, "DocumentInfo { provider_id: 3, uuid: \"...\", ... }",
// with the tokens of TokenInfo and the client secret of OidcConfig masked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <fmt/core.h>

#include "commons/fields.h"
#include "commons/result.h"
#include "wire/debug_text.h"
#include "zepapi/connector.h"

namespace zepapi {

// The answer of the registration: the server's error code, 0 when it accepted. Other members are skipped.
struct ErrorCodeInfo {
    std::int32_t error_code = 0;
    friend bool operator==(const ErrorCodeInfo&, const ErrorCodeInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(ErrorCodeInfo, (), (error_code))

// The server's version (get_version).
struct VersionInfo {
    std::string version;
    std::string build_date;  // as the server writes it
    std::uint64_t build_time_stamp = 0;
    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(VersionInfo, (), (version, build_date, build_time_stamp))

// The tokens issued with a sign-in; keys as declared (access_token ...).
struct TokenInfo {
    std::string access_token;
    std::int32_t expires_in = 0;  // the access token's lifetime as the server states it
    std::string refresh_token;
    friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(TokenInfo, (), (access_token, expires_in, refresh_token))

// The signed-in user (login).
struct UserInfo {
    std::uint32_t id = 0;
    std::uint32_t provider_id = 0;  // the identity provider that authenticated the user
    std::string user_name;
    std::string full_name;
    std::string email;
    std::optional<TokenInfo> token;
    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(UserInfo, (), (id, provider_id, user_name, full_name, email, token))

// An account (get_account_info).
struct AccountInfo {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t account_type = 0;  // the server's account type code
    std::vector<std::string> domain_names;
    friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(AccountInfo, (), (id, name, account_type, domain_names))

// One input port (get_input_ports answers a list of them).
struct InputPortInfo {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t port_type = 0;             // the server's port type code
    std::optional<std::string> output_port;  // the input port's output port, as the server names it
    friend bool operator==(const InputPortInfo&, const InputPortInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(InputPortInfo, (), (id, name, port_type, output_port))

// One location (get_locations answers a list of them).
struct LocationInfo {
    std::uint32_t id = 0;
    friend bool operator==(const LocationInfo&, const LocationInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(LocationInfo, (), (id))

// The server's record of an uploaded document (upload_document); every member required.
struct DocumentInfo {
    std::uint32_t provider_id = 0;
    std::string uuid;
    std::string document_name;
    std::uint32_t document_type = 0;
    std::string user_name;
    std::uint32_t total_pages = 0;
    std::uint32_t color_pages = 0;
    std::uint32_t duplex = 0;
    std::uint32_t copies = 0;
    bool grayscale = false;
    std::string paper_size;
    std::uint64_t date_time = 0;
    friend bool operator==(const DocumentInfo&, const DocumentInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(DocumentInfo, (),
                      (provider_id, uuid, document_name, document_type, user_name, total_pages, color_pages, duplex,
                       copies, grayscale, paper_size, date_time))

// The OpenID Connect settings of a domain. The client secret is a credential: it never prints.
struct OidcConfig {
    std::string discover_url;  // the provider's discovery URL
    std::string client_id;
    std::optional<std::string> client_secret;
    friend bool operator==(const OidcConfig&, const OidcConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(OidcConfig, (), (discover_url, client_id, client_secret))

// The settings of a sign-in method, in one of two forms tried in this order: an OidcConfig object, or None
// (JSON null). Any other value is "data did not match any variant of untagged enum AuthConfigParams".
using AuthConfigParams = std::optional<OidcConfig>;

// How the users of a domain sign in (get_identity_config). `params` must be given, null for None.
struct IdentityAuthConfig {
    std::string method;  // the sign-in method as the server names it
    AuthConfigParams params;
    friend bool operator==(const IdentityAuthConfig&, const IdentityAuthConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(IdentityAuthConfig, (), (method, params))

inline constexpr std::string_view kAuthConfigParamsMismatch =
    "data did not match any variant of untagged enum AuthConfigParams";

// Reads an answer body as one of the records above, or as a list of InputPortInfo or LocationInfo (a JSON
// array, an empty one included). Any other T does not link.
template <class T>
commons::Result<T, ConnectorError> read_answer(std::string_view body);

// The debug forms of the plain values that debug records name: ["storage", "documentoutput"], Some("x"), None.
std::string debug_form(const std::vector<std::string>& list);
std::string debug_form(const std::optional<std::string>& value);

// clang-format off
#define ZEPAPI_RECORDS(X) \
    X(ErrorCodeInfo) X(VersionInfo) X(TokenInfo) X(UserInfo) X(AccountInfo) X(InputPortInfo) X(LocationInfo) \
    X(DocumentInfo) X(OidcConfig) X(IdentityAuthConfig)
// clang-format on

#define ZEPAPI_DEBUG_TEXT_DECLARE(T) void debug_text(wire::debug::Formatter& f, const T& value);
ZEPAPI_RECORDS(ZEPAPI_DEBUG_TEXT_DECLARE)
#undef ZEPAPI_DEBUG_TEXT_DECLARE

template <class T>
concept DebugPrintable = requires(wire::debug::Formatter& f, const T& v) {
    { ::zepapi::debug_text(f, v) } -> std::same_as<void>;
};

struct WriteDebugText {
    template <DebugPrintable T>
    void operator()(wire::debug::Formatter& f, const T& value) const {
        ::zepapi::debug_text(f, value);
    }
};

}  // namespace zepapi

template <>
struct commons::fields::FieldRules<zepapi::ErrorCodeInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::VersionInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::TokenInfo> : commons::fields::Defaults {
    static constexpr Shown shown(const zepapi::TokenInfo&, std::string_view field) {
        return field == "expires_in" ? Shown::Plain : Shown::Masked;
    }
};
template <>
struct commons::fields::FieldRules<zepapi::UserInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::AccountInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::InputPortInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::LocationInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::DocumentInfo> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<zepapi::OidcConfig> : commons::fields::CamelCaseKeys {
    static constexpr Shown shown(const zepapi::OidcConfig&, std::string_view field) {
        return field == "client_secret" ? Shown::Masked : Shown::Plain;
    }
};
template <>
struct commons::fields::FieldRules<zepapi::IdentityAuthConfig> : commons::fields::CamelCaseKeys {
    static constexpr bool must_be_given(std::string_view field) { return field == "params"; }
    static constexpr std::string_view no_match_text(std::string_view field) {
        return field == "params" ? zepapi::kAuthConfigParamsMismatch : "";
    }
};

// Every record above formats as its debug text ({:#} multi-line).
template <zepapi::DebugPrintable T>
struct fmt::formatter<T, char> : wire::debug::TextFormatter<T, zepapi::WriteDebugText> {};
