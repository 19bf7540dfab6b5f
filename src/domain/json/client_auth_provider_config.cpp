/*
 * Reads an identity provider's settings, decides which sign-in provider they offer, and builds the
 * discovery address where the record supplies one. The address builder starts from the provider
 * decision, so both follow the same rules on required optional fields.
 */
#include "domain/json/client_auth_provider_config.h"

#include "commons/json/described.h"

namespace domain::json {

commons::json::ReadResult<ClientAuthProviderConfig> ClientAuthProviderConfig::read(std::string_view text) {
    return commons::json::read<ClientAuthProviderConfig>(text);
}

std::optional<SignInProvider> ClientAuthProviderConfig::sign_in_provider() const {
    switch (identity_provider_type) {
        case 0: return SignInProvider::Microsoft;
        case 2: return SignInProvider::Google;
        case 3:
            // Presence is all that is tested: an empty string counts as present.
            if (ping_region && ping_env_id) return SignInProvider::PingOne;
            return std::nullopt;
        case 4:
            if (auth_zero_domain) return SignInProvider::Auth0;
            return std::nullopt;
        default: return std::nullopt;  // 1, 5, 6, 7: not offered
    }
}

std::optional<std::string> ClientAuthProviderConfig::custom_discovery_url(std::string_view ping_one_host_prefix) const {
    const auto provider = sign_in_provider();
    if (provider == SignInProvider::PingOne)
        return "https://" + std::string(ping_one_host_prefix) + *ping_region + "/" + *ping_env_id +
               "/as/.well-known/openid-configuration";
    if (provider == SignInProvider::Auth0) return "https://" + *auth_zero_domain + "/.well-known/openid-configuration";
    return std::nullopt;
}

}  // namespace domain::json
