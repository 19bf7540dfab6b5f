// The settings of an identity provider: the JSON text in the `configuration` field of an authentication
// provider. The sign-in configuration turns it into a discovery address and client credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/json/read_error.h"

namespace domain::json {

// The identity providers that a provider code can offer for sign-in.
enum class SignInProvider : std::uint8_t {
    Microsoft,  // the built-in Microsoft identity platform settings
    Google,     // the built-in Google settings
    PingOne,    // discovery on the PingOne host of the region; credentials from the record
    Auth0,      // discovery on the Auth0 tenant domain; credentials from the record
};

// JSON keys identityProviderType (code 0 to 7), customApplicationId, and the optional pingRegion, pingEnvId,
// authZeroDomain and clientSecret, in this order: the fields' names in camel case.
struct ClientAuthProviderConfig {
    std::int32_t identity_provider_type = 0;
    std::string custom_application_id;       // client id registered with PingOne or Auth0
    std::optional<std::string> ping_region;  // suffix of the PingOne authentication host
    std::optional<std::string> ping_env_id;
    std::optional<std::string> auth_zero_domain;
    std::optional<std::string> client_secret;  // for PingOne or Auth0

    static commons::json::ReadResult<ClientAuthProviderConfig> read(std::string_view text);

    // Code 0 Microsoft, 2 Google, 3 PingOne when both pingRegion and pingEnvId are present, 4 Auth0 when
    // authZeroDomain is present; none (the provider is not offered) for every other case.
    std::optional<SignInProvider> sign_in_provider() const;

    // The discovery document's address for the providers whose address the record gives, PingOne and Auth0:
    // "https://" + ping_one_host_prefix + pingRegion + "/" + pingEnvId + "/as/.well-known/openid-configuration",
    // or "https://" + authZeroDomain + "/.well-known/openid-configuration". The values go in unchanged. None for
    // the other providers and when the provider is not offered.
    std::optional<std::string> custom_discovery_url(std::string_view ping_one_host_prefix) const;

    friend bool operator==(const ClientAuthProviderConfig&, const ClientAuthProviderConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientAuthProviderConfig, (),
                      (identity_provider_type, custom_application_id, ping_region, ping_env_id, auth_zero_domain,
                       client_secret))

}  // namespace domain::json

template <>
struct commons::fields::FieldRules<domain::json::ClientAuthProviderConfig> : commons::fields::CamelCaseKeys {
    static constexpr std::optional<Codes> codes(std::string_view field) {
        return field == "identity_provider_type" ? std::optional<Codes>(Codes{0, 7}) : std::nullopt;
    }
    static constexpr Shown shown(const domain::json::ClientAuthProviderConfig&, std::string_view field) {
        return field == "client_secret" ? Shown::Masked : Shown::Plain;
    }
};
