/*
 * Finds the OAuth2 client settings that serve an account domain, then runs the discovery that a
 * sign-in or token refresh needs. A lookup takes one of two routes: an HTTP request to the
 * gateway, or two successive queries through AccountQueries whose providers are filtered down to
 * one. Both routes end in the same LookupOutcome, so a caller handles a configuration, NotFound or
 * an AccountLookupError alike. The discovery functions are separate from the lookup: they take a
 * ProviderConfig by value, build a provider from it and report failures as OidcError.
 */
#include "morvik/oidc/lookup.h"

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "commons/server_address.h"
#include "domain/json/client_auth_provider_config.h"
#include "zepapi/api.h"

namespace morvik::oidc {
namespace {

constexpr std::string_view kLogTarget = kUtilLogTarget;
// The identity-configuration kinds the sign-in asks for.
const std::vector<std::uint32_t> kIdentityProviderTypes = {4, 5};

}  // namespace

std::string AccountLookupError::display_text() const {
    switch (kind_) {
        case Kind::AccountError: return "Invalid account";
        case Kind::ChannelError: return "Channel error";
        case Kind::ApiError: return text_;
    }
    // Each enumerator returns above, so this is reached only if kind_ holds a value outside the
    // enumeration.
    return {};
}

std::string AccountLookupError::debug_text() const {
    switch (kind_) {
        case Kind::AccountError: return "AccountError";
        case Kind::ChannelError: return "ChannelError";
        // The {:?} format quotes and escapes the text, so timed out becomes ApiError("timed out")
        // and a quote inside it cannot end the string early.
        case Kind::ApiError: return fmt::format("ApiError({:?})", text_);
    }
    return {};
}

std::string OidcError::display_text() const {
    switch (kind_) {
        case Kind::OAuth2: return oauth2_ ? oauth2_->display_text() : std::string();
        case Kind::Url:
        // An Auth error holds only the display text of the lookup error it was made from, so an
        // AccountError reads "Invalid account" here and its kind is gone.
        case Kind::Auth: return text_;
        case Kind::RefreshFailed: return "Refresh failed";
        case Kind::OidcConfig: return "Cannot retrieve OIDC config";
        case Kind::Offline: return "Server is offline";
    }
    return {};
}

// With these queries channel_way ends in ChannelError at its first step, which keeps a failed
// channel distinct from an unknown account.
boost::asio::awaitable<commons::Result<std::optional<domain::Account>, AccountLookupError>>
UnavailableAccountQueries::account_for_domain(std::string) {
    co_return commons::Err{AccountLookupError::channel_error()};
}

boost::asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, AccountLookupError>>
UnavailableAccountQueries::auth_providers(std::int32_t) {
    co_return commons::Err{AccountLookupError::channel_error()};
}

// A value means refusal and carries the reason; nullopt lets the gateway through.
std::optional<std::string> ProviderLookup::gateway_refusal(std::string_view gateway) const {
    return commons::gateway_refusal(service_.primary_address, gateway);
}

oauth2::ProviderConfig ProviderLookup::provider_config(std::string discover_url, std::string client_id,
                                                       std::optional<std::string> client_secret) const {
    // This must be computed before the return below, which moves client_id away.
    const bool built_in = client_id == providers_.google.client_id || client_id == providers_.microsoft.client_id;
    return {std::move(discover_url), std::move(client_id), std::move(client_secret),
            built_in ? oauth2::Prompt::SelectAccount : oauth2::Prompt::Login};
}

oauth2::ProviderConfig ProviderLookup::microsoft_default_config() const {
    return {providers_.microsoft.discover_url, providers_.microsoft.client_id, providers_.microsoft.client_secret,
            oauth2::Prompt::SelectAccount};
}

// Every reason to pass over a provider gives nullopt, unreadable settings included. One broken
// entry therefore does not fail the lookup: beside one usable Google entry, the Google
// configuration is still found.
std::optional<oauth2::ProviderConfig> ProviderLookup::config_of(const domain::AuthProvider& provider,
                                                                std::string_view domain) const {
    if (!provider.active) return std::nullopt;
    if (provider.provider_type != domain::AuthProviderType::Client &&
        provider.provider_type != domain::AuthProviderType::VadidDevovazerez)
        return std::nullopt;
    // Only the asked domain is lowered here, so Acme.Example is matched as acme.example.
    if (!provider.serves_domain(commons::ascii_lower(domain))) return std::nullopt;
    auto settings = domain::json::ClientAuthProviderConfig::read(provider.configuration);
    if (!settings) return std::nullopt;
    const auto kind = settings->sign_in_provider();
    if (!kind) return std::nullopt;
    // Microsoft and Google use the client settings held in providers_, not the application id or
    // secret of the account's entry.
    switch (*kind) {
        case domain::json::SignInProvider::Microsoft: return microsoft_default_config();
        case domain::json::SignInProvider::Google:
            return oauth2::ProviderConfig{providers_.google.discover_url, providers_.google.client_id,
                                          providers_.google.client_secret, oauth2::Prompt::SelectAccount};
        case domain::json::SignInProvider::PingOne:
        case domain::json::SignInProvider::Auth0: {
            auto url = settings->custom_discovery_url(providers_.ping_one_host_prefix);
            if (!url) return std::nullopt;
            // These kinds bring their own application id and secret. Going through provider_config
            // gives them the Login prompt unless the id equals a built-in one.
            return provider_config(std::move(*url), settings->custom_application_id, settings->client_secret);
        }
    }
    return std::nullopt;
}

// The strings are taken by value so that the coroutine owns them across suspensions. The members
// are read through this, so the ProviderLookup must outlive the awaited lookup.
boost::asio::awaitable<LookupOutcome> ProviderLookup::find_provider_config(std::string domain, std::string gateway,
                                                                          bool registration) const {
    if (takes_rest_way(registration)) {
        auto asking = rest_way(std::move(domain), std::move(gateway));
        co_return co_await std::move(asking);
    }
    auto asking = channel_way(std::move(domain));
    co_return co_await std::move(asking);
}

boost::asio::awaitable<LookupOutcome> ProviderLookup::rest_way(std::string domain, std::string gateway) const {
    LOG_DEBUG("Getting OIDC config for {} via API", domain);
    // The callers refuse another host first; this keeps the key with the configured server whatever they do.
    if (gateway_refusal(gateway)) co_return AccountLookupError::api_error("The gateway address was refused");
    zepapi::Connector connector = zepapi::set_account_domain(
        zepapi::set_api_key(zepapi::connector_for_host(gateway), service_.api_key), domain);
    connector.log_errors = true;
    connector.accept_invalid_certs = service_.accept_invalid_certs;
    auto asking = zepapi::get_identity_config(std::move(connector), kIdentityProviderTypes, domain);
    auto answer = co_await std::move(asking);
    if (!answer) {
        // A not-found answer means that no provider is configured, which is an outcome and not an
        // error; other failures keep their text.
        if (answer.error().kind() == zepapi::ConnectorError::Kind::NotFound) co_return NotFound{};
        co_return AccountLookupError::api_error(answer.error().display_text());
    }
    if (answer->method != "oidc" || !answer->params) co_return NotFound{};
    // This refers into answer, which stays in the coroutine frame while the strings are moved out.
    zepapi::OidcConfig& params = *answer->params;
    co_return provider_config(std::move(params.discover_url), std::move(params.client_id),
                              std::move(params.client_secret));
}

// Needs a non-null queries_, which rest_way never touches.
boost::asio::awaitable<LookupOutcome> ProviderLookup::channel_way(std::string domain) const {
    LOG_DEBUG("Getting OIDC config for {} via channel", domain);
    auto finding = queries_->account_for_domain(domain);
    auto account = co_await std::move(finding);
    if (!account) co_return std::move(account).error();
    // There are two layers to check: the query may fail, or succeed with no account. An unknown
    // domain gives AccountError, while a known account without a matching provider ends in
    // NotFound.
    if (!*account) co_return AccountLookupError::account_error();
    auto listing = queries_->auth_providers((*account)->id.value);
    auto providers = co_await std::move(listing);
    if (!providers) co_return std::move(providers).error();
    std::vector<oauth2::ProviderConfig> configs;
    for (const auto& provider : *providers) {
        // With three providers, one inactive and one for another domain, a single configuration
        // remains and is returned. If none qualifies, the size is 0 and the result is NotFound.
        if (auto config = config_of(provider, domain)) configs.push_back(std::move(*config));
    }
    // Two qualifying providers are as none: the lookup does not choose between them.
    if (configs.size() != 1) co_return NotFound{};
    co_return std::move(configs.front());
}

boost::asio::awaitable<commons::Result<oauth2::OpenidProvider, OidcError>> discover_provider(
    oauth2::ProviderConfig config, oauth2::Pkce pkce, std::string state, std::optional<std::string> login_hint,
    std::string redirect_uri, oauth2::IssuerRules issuers) {
    auto provider = oauth2::Provider::create(config, std::move(redirect_uri));
    if (!provider) co_return commons::Err{OidcError::url(std::move(provider).error())};
    // The PKCE pair, state and login hint must be set before the provider is moved into discover.
    provider->pkce = std::move(pkce);
    provider->state = std::move(state);
    provider->login_hint = std::move(login_hint);
    auto discovering = oauth2::discover(std::move(*provider), std::move(issuers));
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return commons::Err{OidcError::oauth2(std::move(discovered).error())};
    co_return std::move(*discovered);
}

// Follows the same steps as discover_provider, but leaves the sign-in fields unset, accepts a
// missing redirect URI and turns the discovered provider into a TokenClient.
boost::asio::awaitable<commons::Result<oauth2::TokenClient, OidcError>> token_client_for(
    oauth2::ProviderConfig config, std::optional<std::string> redirect_uri, oauth2::IssuerRules issuers) {
    auto provider = oauth2::Provider::create(config, std::move(redirect_uri));
    if (!provider) co_return commons::Err{OidcError::url(std::move(provider).error())};
    auto discovering = oauth2::discover(std::move(*provider), std::move(issuers));
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return commons::Err{OidcError::oauth2(std::move(discovered).error())};
    co_return oauth2::TokenClient::create(*discovered);
}

}  // namespace morvik::oidc
