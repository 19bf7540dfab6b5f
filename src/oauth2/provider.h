// What an identity provider is made from, the PKCE pair of one sign-in, and the values the client's operations
// (oauth2/connector.h) take and give: the provider of one sign-in, the discovery document, the token client,
// the provider's answers and the package's error.
//
//     ProviderConfig config{.discover_url = "https://login.example/.well-known/openid-configuration",
//                           .client_id = "vorta", .client_secret = std::nullopt, .prompt = Prompt::Login};
//     LOG_TRACE("Found OIDC config: {}", config);   // ProviderConfig { ..., client_secret: None, prompt: Some(Login) }
//     auto provider = Provider::create(config, "http://127.0.0.1:7311/oidc/callback");
//     provider->pkce = Pkce::generate();
//
// Debug texts never show a client secret, a PKCE code verifier or a token.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/fields.h"
#include "commons/result.h"
#include "wire/debug_text.h"

namespace oauth2 {

inline constexpr std::string_view kLogTarget = "oauth2::connector";

// The prompt parameter of an authorization request ("none", "login", "consent", "select_account"); absent:
// no parameter.
enum class Prompt : std::uint8_t { None, Login, Consent, SelectAccount };
BOOST_DESCRIBE_ENUM(Prompt, None, Login, Consent, SelectAccount)

std::string_view wire_value(Prompt prompt) noexcept;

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

    // A new pair: 32 bytes of the operating system's random source as the verifier (43 characters of unpadded
    // base64url), its challenge by S256. A system whose random source fails ends the process rather than
    // sign anyone in with a guessable verifier.
    static Pkce generate();
    // The pair of a given verifier: the challenge is the unpadded base64url SHA-256 of its ASCII text.
    static Pkce from_verifier(std::string code_verifier);

    friend bool operator==(const Pkce&, const Pkce&) = default;
};
BOOST_DESCRIBE_STRUCT(Pkce, (), (code_verifier, code_challenge))

// The method sent with every code challenge.
inline constexpr std::string_view kChallengeMethod = "S256";

// The issuers whose discovery documents change a provider, compared as exact text: they are outside parties'
// identifiers, settings of ours.
struct IssuerRules {
    // Google's: no offline_access scope, access_type=offline instead.
    std::string google = "https://accounts.google.com";
    // The Microsoft identity platform's multi-tenant issuer: user.read added to the scopes.
    std::string microsoft_multitenant = "https://login.microsoftonline.com/{tenantid}/v2.0";

    friend bool operator==(const IssuerRules&, const IssuerRules&) = default;
};

// The settings of one sign-in: made by Provider::create, then the caller sets pkce, state and login_hint, and
// discovery adjusts scopes and extra_params.
struct Provider {
    std::optional<Pkce> pkce;
    std::set<std::string> scopes;                     // openid, profile, email, offline_access
    std::map<std::string, std::string> extra_params;  // empty until discovery adds one
    std::optional<std::string> client_secret;
    std::optional<std::string> state;
    std::optional<std::string> login_hint;
    std::optional<std::string> redirect_uri;
    std::string client_id;
    std::string discover_url;  // an absolute URL
    std::optional<Prompt> prompt;

    // The provider of the configuration, or the URL parser's text when discover_url is no absolute URL.
    static commons::Result<Provider, std::string> create(const ProviderConfig& config,
                                                         std::optional<std::string> redirect_uri);
};

// The discovery document as kept: the four endpoints are absolute URLs.
struct OpenidConfiguration {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string userinfo_endpoint;
    std::string jwks_uri;

    // "OpenidConfiguration { issuer: '...', authorization_endpoint: '...', token_endpoint: '...' }"
    std::string display_text() const;

    friend bool operator==(const OpenidConfiguration&, const OpenidConfiguration&) = default;
};
BOOST_DESCRIBE_STRUCT(OpenidConfiguration, (), (issuer, authorization_endpoint, token_endpoint, userinfo_endpoint,
                                                jwks_uri))

// What discovery gives: the document and the provider after its adjustments.
struct OpenidProvider {
    OpenidConfiguration configuration;
    Provider provider;
};

// What the token grants need, copied from a discovered provider.
struct TokenClient {
    std::optional<Pkce> pkce;
    std::optional<std::string> redirect_uri;
    std::optional<std::string> client_secret;
    std::string client_id;
    std::vector<std::string> scopes;  // in the provider's set order
    OpenidConfiguration configuration;

    static TokenClient create(const OpenidProvider& provider);
};

// The token endpoint's answer.
struct Token {
    std::string access_token;
    std::string token_type;
    std::int32_t expires_in = 0;  // seconds
    std::optional<std::string> scope;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;

    friend bool operator==(const Token&, const Token&) = default;
};
BOOST_DESCRIBE_STRUCT(Token, (), (access_token, token_type, expires_in, scope, refresh_token, id_token))

// An error answer of the identity provider.
struct OAuth2Error {
    std::string error;
    std::optional<std::string> error_subcode;
    std::optional<std::string> error_description;

    // The error code, and ": " with the description when there is one; the subcode never shows.
    std::string display_text() const;

    friend bool operator==(const OAuth2Error&, const OAuth2Error&) = default;
};
BOOST_DESCRIBE_STRUCT(OAuth2Error, (), (error, error_subcode, error_description))

// The code answer of an authorization response.
struct AuthCode {
    std::string code;
    std::optional<std::string> state;

    friend bool operator==(const AuthCode&, const AuthCode&) = default;
};

// The authorization response (the callback's query): a code answer or, failing that, an error answer.
using AuthResponse = std::variant<AuthCode, OAuth2Error>;

inline constexpr std::string_view kAuthResponseMismatch = "data did not match any variant of untagged enum AuthResponse";
inline constexpr std::string_view kTokenResponseMismatch =
    "data did not match any variant of untagged enum TokenResponse";

// Reads decoded query pairs: a code answer when "code" is there once and "state" at most once; else an error
// answer when "error" is there once and each of "error_subcode" and "error_description" at most once; other
// keys are ignored. Neither: kAuthResponseMismatch.
commons::Result<AuthResponse, std::string> read_auth_response(const std::vector<std::pair<std::string, std::string>>& pairs);

class Error {
public:
    enum class Kind : std::uint8_t { HttpError, UrlError, JsonError, OAuth2Error, UnsupportedIssuer };

    // A transport failure, an error status (with the status), or a body that does not read.
    static Error http(std::string text, std::optional<std::uint16_t> status = std::nullopt) {
        return {Kind::HttpError, std::move(text), status, {}};
    }
    static Error url(std::string text) { return {Kind::UrlError, std::move(text), {}, {}}; }
    static Error json(std::string text) { return {Kind::JsonError, std::move(text), {}, {}}; }
    static Error provider(OAuth2Error error) { return {Kind::OAuth2Error, {}, {}, std::move(error)}; }
    static Error unsupported_issuer() { return {Kind::UnsupportedIssuer, {}, {}, {}}; }

    Kind kind() const noexcept { return kind_; }
    std::optional<std::uint16_t> status() const noexcept { return status_; }
    const std::optional<OAuth2Error>& provider_error() const noexcept { return provider_error_; }
    // The HTTP client's, URL parser's or JSON reader's text; the OAuth2Error's display text;
    // "Unsupported OpenID Connect issuer".
    std::string display_text() const;
    // The variant name with its payload: HttpError("..."), OAuth2Error(OAuth2Error { ... }).
    std::string debug_text() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::string text, std::optional<std::uint16_t> status, std::optional<OAuth2Error> provider_error)
        : kind_(kind), text_(std::move(text)), status_(status), provider_error_(std::move(provider_error)) {}
    Kind kind_;
    std::string text_;
    std::optional<std::uint16_t> status_;
    std::optional<OAuth2Error> provider_error_;
};

void debug_text(wire::debug::Formatter& f, const ProviderConfig& config);
void debug_text(wire::debug::Formatter& f, const Pkce& pkce);
void debug_text(wire::debug::Formatter& f, const Token& token);
void debug_text(wire::debug::Formatter& f, const OAuth2Error& error);
std::string debug_string(const ProviderConfig& config);
std::string debug_string(const Pkce& pkce);
std::string debug_string(const Token& token);
std::string debug_string(const OAuth2Error& error);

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
struct commons::fields::FieldRules<oauth2::Token> : commons::fields::Defaults {
    static constexpr Shown shown(const oauth2::Token&, std::string_view field) {
        return field == "access_token" || field == "refresh_token" || field == "id_token" ? Shown::Masked
                                                                                         : Shown::Plain;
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
