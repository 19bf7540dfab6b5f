// The built-in identity-provider settings of the sign-in: the Microsoft identity platform's and Google's
// discovery documents and client registrations, their issuers, and PingOne's host. They are the deployment's
// registrations with outside parties, so each is a setting: a build setting gives the default, and the file
// "identity-providers.toml" in the data location, when present, overrides any of them (an administrator's
// file, as the service's data location is; tests point the settings at a provider of their own).
//
//     [microsoft]
//     discover-url = "https://login.microsoftonline.com/common/v2.0/.well-known/openid-configuration"
//     client-id = "<application id>"
//     issuer = "https://login.microsoftonline.com/{tenantid}/v2.0"    # the multi-tenant issuer
//     [google]
//     discover-url = "https://accounts.google.com/.well-known/openid-configuration"
//     client-id = "<client id>"
//     client-secret = "<client secret>"                                 # never built in
//     issuer = "https://accounts.google.com"
//     [pingone]
//     host-prefix = "auth.pingone."                                     # + the region: auth.pingone.eu
//
// Every key is optional; an unknown table or key, or a value that is not a text, makes the file unreadable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result.h"
#include "oauth2/provider.h"

namespace morvik::oidc {

inline constexpr std::string_view kSettingsFileName = "identity-providers.toml";

struct BuiltInProvider {
    std::string discover_url;
    std::string client_id;
    std::optional<std::string> client_secret;

    friend bool operator==(const BuiltInProvider&, const BuiltInProvider&) = default;
};

struct ProviderSettings {
    BuiltInProvider microsoft;
    BuiltInProvider google;
    oauth2::IssuerRules issuers;
    std::string ping_one_host_prefix;

    // The build's defaults.
    static ProviderSettings built_in();
    // The defaults with what the file's text sets; the error names the file's fault.
    static commons::Result<ProviderSettings, std::string> with_overrides(std::string_view toml_text,
                                                                         std::string_view source);

    friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

// The settings of a data location: the defaults when the file is missing; the defaults and an error record
// when it cannot be read.
ProviderSettings load_provider_settings(const std::filesystem::path& data_location);

}  // namespace morvik::oidc
