// Which identity provider serves an account domain, with which client settings, and the discovery a sign-in
// needs. Log target morvik::oidc::util.
//
//     ProviderLookup lookup(service, load_provider_settings(data_location), queries);
//     auto finding = lookup.find_provider_config("acme.example", gateway, /*registration=*/false);
//     LookupOutcome outcome = co_await std::move(finding);    // Found, NotFound or AccountLookupError
//
// The REST way (operation mode api, or a registration) asks the print server's identity configuration; the
// channel way asks the server for the account and its authentication providers (AccountQueries). The REST
// way sends the API key, so it goes only to the configured print server: a gateway address that is not a
// bare host naming it is refused (gateway_refusal) before any lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/accounts.h"
#include "domain/model/entities.h"
#include "morvik/oidc/settings.h"
#include "oauth2/connector.h"

namespace morvik::oidc {

inline constexpr std::string_view kUtilLogTarget = "morvik::oidc::util";

// The error of the account and provider queries.
class AccountLookupError {
public:
    enum class Kind : std::uint8_t { AccountError, ChannelError, ApiError };

    static AccountLookupError account_error() { return {Kind::AccountError, {}}; }
    static AccountLookupError channel_error() { return {Kind::ChannelError, {}}; }
    static AccountLookupError api_error(std::string text) { return {Kind::ApiError, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // "Invalid account", "Channel error", or the REST failure's text.
    std::string display_text() const;
    // AccountError, ChannelError, ApiError("...").
    std::string debug_text() const;

    friend bool operator==(const AccountLookupError&, const AccountLookupError&) = default;

private:
    AccountLookupError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The error of the discovery steps, shared with the service's token refresh for the app.
class OidcError {
public:
    enum class Kind : std::uint8_t { OAuth2, Url, Auth, RefreshFailed, OidcConfig, Offline };

    static OidcError oauth2(oauth2::Error error) { return {Kind::OAuth2, std::move(error), {}}; }
    static OidcError url(std::string text) { return {Kind::Url, {}, std::move(text)}; }
    static OidcError auth(const AccountLookupError& error) { return {Kind::Auth, {}, error.display_text()}; }
    static OidcError refresh_failed() { return {Kind::RefreshFailed, {}, {}}; }
    static OidcError oidc_config() { return {Kind::OidcConfig, {}, {}}; }
    static OidcError offline() { return {Kind::Offline, {}, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::optional<oauth2::Error>& oauth2_error() const noexcept { return oauth2_; }
    // The carried error's text; "Refresh failed", "Cannot retrieve OIDC config", "Server is offline".
    std::string display_text() const;

private:
    OidcError(Kind kind, std::optional<oauth2::Error> error, std::string text)
        : kind_(kind), oauth2_(std::move(error)), text_(std::move(text)) {}
    Kind kind_;
    std::optional<oauth2::Error> oauth2_;
    std::string text_;
};

// The server's answers the channel way needs, over the server channel.
class AccountQueries {
public:
    virtual ~AccountQueries() = default;
    // The account of a domain; nothing when the server knows none.
    virtual boost::asio::awaitable<commons::Result<std::optional<domain::Account>, AccountLookupError>>
    account_for_domain(std::string domain) = 0;
    // The account's authentication providers in the server's order.
    virtual boost::asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, AccountLookupError>>
    auth_providers(std::int32_t account_id) = 0;
};

// Until the server queries arrive: every query fails as the channel does when it is down.
class UnavailableAccountQueries final : public AccountQueries {
public:
    boost::asio::awaitable<commons::Result<std::optional<domain::Account>, AccountLookupError>> account_for_domain(
        std::string domain) override;
    boost::asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, AccountLookupError>> auth_providers(
        std::int32_t account_id) override;
};

// What the lookup reads of the service configuration.
struct ServiceSettings {
    bool api_mode = false;
    std::string primary_address;  // the configured print server
    std::string api_key;
    bool accept_invalid_certs = false;
};

struct NotFound {};
using LookupOutcome = std::variant<oauth2::ProviderConfig, NotFound, AccountLookupError>;

class ProviderLookup {
public:
    ProviderLookup(ServiceSettings service, ProviderSettings providers, std::shared_ptr<AccountQueries> queries)
        : service_(std::move(service)), providers_(std::move(providers)), queries_(std::move(queries)) {}

    const ProviderSettings& providers() const noexcept { return providers_; }
    // Whether the lookup asks the REST API, which the gateway address names.
    bool takes_rest_way(bool registration) const noexcept { return service_.api_mode || registration; }
    // Why the gateway address cannot receive the API key: not a bare host, or not the configured server.
    std::optional<std::string> gateway_refusal(std::string_view gateway) const;

    boost::asio::awaitable<LookupOutcome> find_provider_config(std::string domain, std::string gateway,
                                                               bool registration) const;

    // The ProviderConfig an authentication provider of the account yields for the domain, if any.
    std::optional<oauth2::ProviderConfig> config_of(const domain::AuthProvider& provider, std::string_view domain) const;
    // The prompt rule: "select_account" for the built-in Google and Microsoft client ids, "login" otherwise.
    oauth2::ProviderConfig provider_config(std::string discover_url, std::string client_id,
                                           std::optional<std::string> client_secret) const;
    oauth2::ProviderConfig microsoft_default_config() const;

private:
    boost::asio::awaitable<LookupOutcome> rest_way(std::string domain, std::string gateway) const;
    boost::asio::awaitable<LookupOutcome> channel_way(std::string domain) const;

    ServiceSettings service_;
    ProviderSettings providers_;
    std::shared_ptr<AccountQueries> queries_;
};

// Discovery of a sign-in's provider: its settings, PKCE pair, state and login hint, the redirect URI of the
// running web server. A discover URL that is no URL is OidcError Url, a failed discovery OidcError OAuth2.
boost::asio::awaitable<commons::Result<oauth2::OpenidProvider, OidcError>> discover_provider(
    oauth2::ProviderConfig config, oauth2::Pkce pkce, std::string state, std::optional<std::string> login_hint,
    std::string redirect_uri, oauth2::IssuerRules issuers);

// The token client of a provider without PKCE pair, state or login hint (the service's token refresh).
boost::asio::awaitable<commons::Result<oauth2::TokenClient, OidcError>> token_client_for(
    oauth2::ProviderConfig config, std::optional<std::string> redirect_uri, oauth2::IssuerRules issuers);

}  // namespace morvik::oidc
