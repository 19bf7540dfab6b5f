// What an identity provider is made from, and the PKCE pair of one sign-in: the records the sign-in pages
// build and the session cache keeps between the authorize step and the callback.
//
//     ProviderConfig config{.discover_url = "https://login.example/.well-known/openid-configuration",
//                           .client_id = "vorta", .client_secret = std::nullopt, .prompt = Prompt::Login};
//     LOG_TRACE("Found OIDC config: {}", config);   // ProviderConfig { ..., client_secret: None, prompt: Some(Login) }
//
// Debug texts never show a client secret or a PKCE code verifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/fields.h"
#include "wire/debug_text.h"

namespace oauth2 {

// The prompt parameter of an authorization request ("none", "login", "consent", "select_account"); absent:
// no parameter.
enum class Prompt : std::uint8_t { None, Login, Consent, SelectAccount };
BOOST_DESCRIBE_ENUM(Prompt, None, Login, Consent, SelectAccount)

struct ProviderConfig {
    std::string discover_url;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::optional<Prompt> prompt;

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderConfig, (), (discover_url, client_id, client_secret, prompt))

// The PKCE pair (RFC 7636) of one sign-in: the verifier stays with the service, the challenge goes to the
// provider.
struct Pkce {
    std::string code_verifier;
    std::string code_challenge;

    friend bool operator==(const Pkce&, const Pkce&) = default;
};
BOOST_DESCRIBE_STRUCT(Pkce, (), (code_verifier, code_challenge))

void debug_text(wire::debug::Formatter& f, const ProviderConfig& config);
void debug_text(wire::debug::Formatter& f, const Pkce& pkce);
std::string debug_string(const ProviderConfig& config);
std::string debug_string(const Pkce& pkce);

}  // namespace oauth2

template <>
struct commons::fields::FieldRules<oauth2::ProviderConfig> : commons::fields::Defaults {
    static constexpr Shown shown(const oauth2::ProviderConfig&, std::string_view field) {
        return field == "client_secret" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<oauth2::Pkce> : commons::fields::Defaults {
    static constexpr Shown shown(const oauth2::Pkce&, std::string_view field) {
        return field == "code_verifier" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct fmt::formatter<oauth2::ProviderConfig> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const oauth2::ProviderConfig& config, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(oauth2::debug_string(config), ctx);
    }
};

template <>
struct fmt::formatter<oauth2::Pkce> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const oauth2::Pkce& pkce, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(oauth2::debug_string(pkce), ctx);
    }
};
