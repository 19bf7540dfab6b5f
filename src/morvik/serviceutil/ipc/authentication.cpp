// Authenticate, RefreshToken and GetAccount: the sign-in of an app's user, its token refresh at the identity
// provider, and the account of a domain.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "commons/escape.h"
#include "commons/log.h"
#include "morvik/serviceutil/ipc/handler.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;
using domain::LoginCredentials;

// The sign-in's request as logged: no password or token shows.
struct AuthenticateRequest {
    std::string gateway_address;
    std::string account_domain;
    // Stays empty: authenticate() fills it with nullopt, which is why debug_text can write None as
    // fixed text.
    std::optional<std::int32_t> provider_id;
    LoginCredentials credentials;

    // The credentials go in through their own display_text and never field by field. A new field
    // that holds a secret must be left out here or masked as well.
    std::string debug_text() const {
        return fmt::format("AuthenticateRequest {{ gateway_address: {}, account_domain: {}, provider_id: None, "
                           "credentials: {} }}",
                           quoted(gateway_address), quoted(account_domain), credentials.display_text());
    }

    // Control characters are escaped first, so a line break in a value the app sent cannot split
    // the log record. Then each quote gets a backslash: a"b is written as "a\"b".
    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (const char c : commons::escape_control(text)) {
            if (c == '"') out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    }
};

// Maps the wire's credential type to the domain's. The switch has no default, so a compiler that
// warns about unhandled enumerators points at a newly added type; a value outside the enumeration
// falls through to Unknown with the user id kept.
LoginCredentials login_credentials(const model::AuthRequest& request) {
    using Type = model::CredentialsType;
    switch (request.credentials_type) {
        case Type::Password: return LoginCredentials::Password{request.user_id, request.password};
        // The user id carries the card's id. The request's password is not passed on as a pin; the
        // pin stays empty.
        case Type::CardId: return LoginCredentials::CardId{std::nullopt, request.user_id};
        case Type::ShortId: return LoginCredentials::ShortId{request.user_id};
        case Type::NameOnly: return LoginCredentials::UserName{request.user_id};
        case Type::Email: return LoginCredentials::Email{request.user_id};
        // The app's token sign-in sends the token as the password with an empty user id; a token in the
        // user id is taken too. Reading the user id alone would sign in with an empty token.
        case Type::IdToken:
            // With both filled the password wins: password "t1" and user id "ann" give the token
            // "t1". Only an empty password makes the user id count.
            return LoginCredentials::IDToken{request.password.empty() ? request.user_id : request.password};
    }
    return LoginCredentials::Unknown{request.user_id};
}

// Carries the domain's credentials over to the REST client's type. The visitor has one overload
// for each alternative, so adding one to LoginCredentials does not compile until it is handled
// here too.
zepapi::Credentials rest_credentials(const LoginCredentials& credentials) {
    struct Visit {
        zepapi::Credentials operator()(const LoginCredentials::Password& c) const {
            return zepapi::Credentials::UsernamePassword{c.user_name, c.password};
        }
        zepapi::Credentials operator()(const LoginCredentials::CardId& c) const {
            // The order matters here: the REST type takes the card id first and the pin second,
            // the reverse of how login_credentials fills the domain's CardId.
            return zepapi::Credentials::CardId{c.card_id, c.pin};
        }
        zepapi::Credentials operator()(const LoginCredentials::ShortId& c) const {
            return zepapi::Credentials::ShortId{c.short_id};
        }
        zepapi::Credentials operator()(const LoginCredentials::UserName& c) const {
            return zepapi::Credentials::Username{c.user_name};
        }
        zepapi::Credentials operator()(const LoginCredentials::Email& c) const {
            return zepapi::Credentials::Email{c.address};
        }
        zepapi::Credentials operator()(const LoginCredentials::IDToken& c) const {
            return zepapi::Credentials::IDToken{c.token};
        }
        // The user id kept in Unknown is dropped, so the sign-in goes out with no credentials.
        zepapi::Credentials operator()(const LoginCredentials::Unknown&) const { return zepapi::Credentials::None{}; }
    };
    // LoginCredentials builds on its variant, and the cast hands std::visit that base itself.
    return std::visit(Visit{}, static_cast<const domain::credentials_detail::Variant&>(credentials));
}

// The connector it returns carries the API key, and the gateway comes from the app's request. It
// does no check of its own: both paths that lead here ask gateway_refusal first, and a new caller
// must do the same.
zepapi::Connector connector_for(const HandlerSettings& settings, std::string_view gateway,
                                std::string_view account_domain) {
    auto connector = zepapi::set_account_domain(zepapi::connector_for_host(gateway), account_domain);
    connector = zepapi::set_api_key(std::move(connector), settings.api_key);
    connector.accept_invalid_certs = settings.accept_invalid_certs;
    return connector;
}

// The values are the reply codes themselves: authenticate() casts them straight into failure(), so
// changing a number changes what the app receives.
enum class SignInFailure : std::uint16_t {
    Rejected = 401,
    NotFound = 404,
    Internal = 500,
    Server = 502,
};

using SignIn = commons::Result<model::UserInfo, SignInFailure>;

// The id token is left empty, since the domain's token information is not asked for one. No token
// at all stays no token, not an empty one.
std::optional<model::Token> user_token(const std::optional<domain::TokenInfo>& token) {
    if (!token) return std::nullopt;
    return model::Token{token->access_token, std::nullopt, token->refresh_token, token->expires_in};
}

// Signs in at the gateway's REST API. Rejected credentials become 401, NotAllowed becomes 404, and
// any other connector error counts as the server's fault with 502.
asio::awaitable<SignIn> sign_in_by_api(HandlerServices& services, const HandlerSettings& settings,
                                       const AuthenticateRequest& request) {
    constexpr std::string_view kLogTarget = kAuthLogTarget;
    auto connector = connector_for(settings, request.gateway_address, request.account_domain);
    auto logging_in = services.rest_login(std::move(connector), rest_credentials(request.credentials));
    auto user = co_await std::move(logging_in);
    if (!user) {
        LOG_ERROR("{}", user.error().display_text());
        switch (user.error().kind()) {
            case zepapi::ConnectorError::Kind::AuthError: co_return commons::Err{SignInFailure::Rejected};
            case zepapi::ConnectorError::Kind::NotAllowed: co_return commons::Err{SignInFailure::NotFound};
            default: co_return commons::Err{SignInFailure::Server};
        }
    }
    std::optional<model::Token> token;
    if (user->token)
        token = model::Token{user->token->access_token, std::nullopt, user->token->refresh_token,
                             user->token->expires_in};
    // The account id is 0 on this path; only the sign-in by channel fills in the real one. Code
    // that reads the reply must not take 0 for an account.
    co_return model::UserInfo{static_cast<std::int32_t>(user->id), 0, static_cast<std::int32_t>(user->provider_id),
                              user->user_name, std::move(token)};
}

// Two steps: find the account by its domain, then check the credentials against it. The look-up
// has two layers: a failed look-up is 500, while one that succeeded but found no account is 404.
asio::awaitable<SignIn> sign_in_by_channel(HandlerServices& services, const AuthenticateRequest& request) {
    auto finding = services.account_by_domain(request.account_domain);
    auto account = co_await std::move(finding);
    if (!account) co_return commons::Err{SignInFailure::Internal};
    if (!*account) co_return commons::Err{SignInFailure::NotFound};
    // The account is moved out of the look-up's result, so `account` must not be read after this.
    auto checking = services.authenticate(std::move(**account), request.credentials);
    auto checked = co_await std::move(checking);
    if (!checked) co_return commons::Err{SignInFailure::Internal};
    if (checked->outcome == ChannelAuthOutcome::Rejected) co_return commons::Err{SignInFailure::Rejected};
    const domain::User& user = checked->user;
    co_return model::UserInfo{user.id.value, user.account_id.value, user.provider_id.value, user.user_name,
                              user_token(user.token)};
}

}  // namespace

// Picks the way to sign in, registers the client if it is new, records who signed in and then
// replies. Each failure returns at once, so an identity is recorded only after all steps before it
// have succeeded.
asio::awaitable<Outcome> authenticate(HandlerServices& services, Peer peer, model::AuthRequest auth) {
    HandlerSettings settings = services.settings();
    auto asking = services.is_online();
    const bool online = co_await std::move(asking);
    // Read once and used three times. The first registration happens further down, and asking
    // again there could give another answer than the one that chose the path.
    const bool registered = is_registered(settings.data_location);
    // Only a registered service is turned away while offline. An unregistered one goes on, because
    // this sign-in is what brings the token it registers with.
    if (!online && registered) {
        LOG_WARN("The service is offline");
        co_return failure(502);
    }
    AuthenticateRequest request{auth.gateway_address, auth.account_domain, std::nullopt, login_credentials(auth)};

    SignIn signed_in = commons::Err{SignInFailure::Internal};
    // The channel needs a registered service, so an unregistered one uses the API even when
    // api_mode is off. Registered with api_mode on also means the API.
    if (!settings.api_mode && registered) {
        {
            // The extra braces limit this log target to the record inside them; the other records
            // of this function keep the usual one.
            constexpr std::string_view kLogTarget = kAuthLogTarget;
            LOG_DEBUG("Authenticating via channel: {}", request.debug_text());
        }
        auto channel = sign_in_by_channel(services, request);
        signed_in = co_await std::move(channel);
    } else {
        {
            constexpr std::string_view kLogTarget = kAuthLogTarget;
            LOG_DEBUG("Authenticating via API: {}", request.debug_text());
            // The API key and the user's credentials go to the configured print server only.
            if (auto refusal = gateway_refusal(settings, request.gateway_address)) {
                LOG_WARN("Sign-in refused: {}", *refusal);
                co_return failure(403);
            }
        }
        auto api = sign_in_by_api(services, settings, request);
        signed_in = co_await std::move(api);
    }
    if (!signed_in) co_return failure(static_cast<std::uint16_t>(signed_in.error()));

    model::UserInfo user = std::move(signed_in).value();
    // A sign-in without a token still succeeds, but the service stays unregistered, since
    // registering needs the access token. If registration fails the app gets 500 although its
    // credentials were right.
    if (!registered && user.token) {
        auto registering = services.register_client(user.token->access_token);
        auto registration = co_await std::move(registering);
        if (!registration) {
            LOG_ERROR("Client registration failed: {}", registration.error());
            co_return failure(500);
        }
    }
    // Who this account signed in as: the only cloud identity its app may register a session for. Recorded
    // before the reply, so the app's SyncSession that follows finds it. Root (uid 0) may register any session.
    if (peer.uid != 0) {
        // may_register_session compares both values for equality with those of the session the app
        // sends later, so they are stored just as the reply gives them.
        auto recording = services.record_sign_in(peer.uid, SignInIdentity{user.provider_id, user.user_name});
        co_await std::move(recording);
    }
    co_return success(user);
}

// Finds the identity provider's configuration, then trades the refresh token there for a new one.
// Whether the peer may refresh for this user name is settled by dispatch before the call.
asio::awaitable<Outcome> refresh_token(HandlerServices& services, model::RefreshTokenRequest request) {
    constexpr std::string_view kLogTarget = kOidcLogTarget;
    auto finding = services.find_provider_config(request.gateway_address, request.account_domain,
                                                 user_domain(request.user_name));
    oidc::LookupOutcome found = co_await std::move(finding);
    if (std::holds_alternative<oidc::AccountLookupError>(found)) co_return failure(502);
    if (std::holds_alternative<oidc::NotFound>(found)) {
        // Nothing found means different things: online it is a real answer and gives 403, offline
        // it may only be that the provider could not be looked up, so the app gets 502.
        auto asking = services.is_online();
        const bool online = co_await std::move(asking);
        co_return failure(online ? 403 : 502);
    }
    LOG_DEBUG("OAuth2 refresh token request");
    // The two checks above have returned for the other outcomes, so the configuration can be taken
    // out here; std::get would throw on either of them.
    auto refreshing = services.refresh_token(std::get<oauth2::ProviderConfig>(std::move(found)), request.refresh_token);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) {
        const oidc::OidcError& error = refreshed.error();
        // Null when the failure was not an OAuth2 one, for instance in the connection. Only an
        // error the provider itself answered with leads to 403; the rest is 502.
        const auto* provider_error = error.oauth2_error() ? &*error.oauth2_error() : nullptr;
        if (provider_error && provider_error->kind() == oauth2::Error::Kind::OAuth2Error) {
            LOG_WARN("Token refresh failed: {}", error.display_text());
            co_return failure(403);
        }
        LOG_WARN("Token refresh failed, connector error: {}", error.display_text());
        co_return failure(502);
    }
    oauth2::Token& token = *refreshed;
    // A provider may answer without a new refresh token, and the old one then stays in use. It is
    // sent back in that case, so the app can store the reply as a whole and still refresh next
    // time.
    co_return success(model::Token{std::move(token.access_token), std::move(token.id_token),
                                   token.refresh_token ? std::move(token.refresh_token) : request.refresh_token,
                                   token.expires_in});
}

// Here api_mode alone chooses the way, unlike in authenticate(), where a missing registration also
// leads to the API. On the channel way the request's gateway is not used.
asio::awaitable<Outcome> get_account(HandlerServices& services, model::GetAccountRequest request) {
    constexpr std::string_view kLogTarget = kAuthLogTarget;
    const HandlerSettings settings = services.settings();
    enum class Failed : std::uint8_t { NoAccount, Server };
    // Both branches set this; it starts as a failure because a Result needs a value from the
    // outset.
    commons::Result<model::AccountInfo, Failed> account = commons::Err{Failed::Server};
    if (settings.api_mode) {
        LOG_DEBUG("Looking for account {} on {} via API", request.account_domain, request.gateway_address);
        // Must come before connector_for, whose connector would take the API key to the gateway
        // named in the request.
        if (auto refusal = gateway_refusal(settings, request.gateway_address)) {
            LOG_WARN("Account look-up refused: {}", *refusal);
            co_return failure(403);
        }
        auto asking = services.rest_account(connector_for(settings, request.gateway_address, request.account_domain),
                                            request.account_domain);
        auto found = co_await std::move(asking);
        if (found) {
            // The REST API's type codes: the domain's own numbers stay, any other is a customer.
            const auto type = found->account_type;
            // So 256 stays 256, while 2 and an unlisted code such as 7 both come out as 2.
            const bool known = type == 0 || type == 1 || type == 3 || type == 256;
            account = model::AccountInfo{static_cast<std::int32_t>(found->id), found->name,
                                         known ? static_cast<std::int32_t>(type) : 2, found->domain_names};
        } else {
            LOG_ERROR("{}", found.error().display_text());
            account = commons::Err{found.error().kind() == zepapi::ConnectorError::Kind::NotAllowed ? Failed::NoAccount
                                                                                                     : Failed::Server};
        }
    } else {
        LOG_DEBUG("Looking for account {} on {} via channel", request.account_domain, settings.primary_address);
        auto asking = services.account_by_domain(request.account_domain);
        auto found = co_await std::move(asking);
        // The outer result tells whether the look-up worked, the inner optional whether there is
        // such an account. Joining the two checks would report an outage as a missing account.
        if (!found) {
            account = commons::Err{Failed::Server};
        } else if (!*found) {
            account = commons::Err{Failed::NoAccount};
        } else {
            const domain::Account& a = **found;
            account = model::AccountInfo{a.id.value, a.name, static_cast<std::int32_t>(a.account_type),
                                         a.domain_names};
        }
    }
    // A failed look-up by channel is 502 here, whereas the same failure during a sign-in is
    // answered with 500.
    if (!account) co_return failure(account.error() == Failed::NoAccount ? 404 : 502);
    co_return success(*account);
}

}  // namespace morvik::serviceutil::ipc
