/*
 * Takes an OpenID Connect sign-in from discovery to tokens: it finds a provider's endpoints,
 * builds the URL the browser opens, then trades the returned code, or later a refresh token, for a
 * Token. Discovery asks a process-wide memo first and fetches on a miss; the issuer named in the
 * document then decides how the provider's scopes and extra parameters change. Both grants only
 * assemble form pairs and pass them to one coroutine, which posts them and sorts the answer into
 * token, provider error or HTTP error. The readers report plain text, which the coroutines wrap
 * into Error.
 */
#include "oauth2/connector.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "commons/json/described.h"
#include "commons/log.h"
#include "oauth2/internal/http.h"

namespace oauth2 {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlDeleter>;

// The same length whatever it replaces, so a record does not even show how long a secret is.
constexpr std::string_view kMask = "****";

const commons::json::Rules& rules() {
    static const commons::json::Rules r{.array_form = false};
    return r;
}

// The discovery documents fetched so far, by discovery URL. The lock is held for a look-up or a store only,
// never across a fetch: two discoveries of one URL that miss together both fetch, and the last store stays.
class Memo {
public:
    // Returns a copy made under the lock, so a later store for the same URL cannot change the
    // document while a caller reads it.
    std::optional<OpenidConfiguration> find(const std::string& url) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(url);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void store(const std::string& url, OpenidConfiguration configuration) {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(url, std::move(configuration));
    }

private:
    std::mutex mutex_;
    std::map<std::string, OpenidConfiguration> entries_;
};

Memo& memo() {
    static Memo m;
    return m;
}

// The order is the container's own: a provider's scopes are a sorted set, so openid and email come
// out as "email openid". No scopes give an empty text.
std::string joined_scopes(const auto& scopes) {
    std::string out;
    for (const auto& scope : scopes) {
        if (!out.empty()) out.push_back(' ');
        out += scope;
    }
    return out;
}

// Takes the URL by value because the text is still needed after the suspension, for the error
// message and as the memo's key.
Op<OpenidConfiguration> fetch_configuration(std::string url) {
    LOG_DEBUG("Discovering OIDC configuration from {}", url);
    auto exchanging = internal::perform(internal::Exchange{url, std::nullopt});
    internal::Outcome outcome = co_await std::move(exchanging);
    // The status is judged before the body, so a 503 that carries a perfectly good document is
    // still an error and never reaches the memo.
    if (outcome.status >= 400 && outcome.status <= 599)
        co_return commons::Err{Error::http(fmt::format("HTTP status {} for url ({})", outcome.status, url),
                                           static_cast<std::uint16_t>(outcome.status))};
    if (outcome.failure) co_return commons::Err{Error::http(std::move(*outcome.failure))};
    auto configuration = read_openid_configuration(outcome.body);
    if (!configuration)
        co_return commons::Err{Error::http(fmt::format("error decoding response body: {}", configuration.error()))};
    LOG_DEBUG("Found OIDC configuration: {}", configuration->display_text());
    // Stored only after the reader accepted the document, and as a copy, since the next line moves
    // the original out.
    memo().store(url, *configuration);
    co_return std::move(*configuration);
}

}  // namespace

// Parses only to judge: the handle is freed on return and the text is not normalised. With flags 0
// libcurl neither guesses nor adds a scheme, so "/authorize" is refused.
commons::Result<void, std::string> check_absolute_url(const std::string& text) {
    ParsedUrl parsed(curl_url());
    if (!parsed) return commons::Err{std::string("out of memory")};
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return commons::Err{fmt::format("{}: {}", curl_url_strerror(rc), text)};
    return {};
}

commons::Result<OpenidConfiguration, std::string> read_openid_configuration(std::string_view body) {
    auto read = commons::json::read<OpenidConfiguration>(body, rules());
    if (!read) return commons::Err{read.error().message};
    // The first endpoint that fails ends the reading with its own message. The issuer is not in
    // the list, so it may be any text.
    for (const std::string* endpoint : {&read->authorization_endpoint, &read->token_endpoint, &read->userinfo_endpoint,
                                        &read->jwks_uri}) {
        if (auto url = check_absolute_url(*endpoint); !url) return commons::Err{std::move(url).error()};
    }
    return std::move(*read);
}

commons::Result<std::variant<Token, OAuth2Error>, std::string> read_token_response(std::string_view body) {
    // The token shape is tried first, so a body that holds both a full token and an "error" key
    // counts as a token.
    auto token = commons::json::read<Token>(body, rules());
    if (token) return std::variant<Token, OAuth2Error>(std::move(*token));
    auto error = commons::json::read<OAuth2Error>(body, rules());
    if (error) return std::variant<Token, OAuth2Error>(std::move(*error));
    // A text that is no JSON at all fails both alike, with the parser's words.
    if (token.error().message == error.error().message) return commons::Err{token.error().message};
    // Reached by valid JSON that fits neither shape, for example a token whose expires_in is
    // 3600.0 and that has no "error" key.
    return commons::Err{std::string(kTokenResponseMismatch)};
}

// Compares the issuer as exact text, so a trailing slash already means no adjustment. Google's
// offline access is asked for by a parameter in place of the scope, and that parameter overwrites
// an access_type the provider already had.
Provider adjusted_for_issuer(Provider provider, std::string_view issuer, const IssuerRules& issuers) {
    if (issuer == issuers.google) {
        provider.scopes.erase("offline_access");
        provider.extra_params.insert_or_assign("access_type", "offline");
    } else if (issuer == issuers.microsoft_multitenant) {
        provider.scopes.insert("user.read");
    }
    return provider;
}

Op<OpenidProvider> discover(Provider provider, IssuerRules issuers) {
    std::optional<OpenidConfiguration> configuration = memo().find(provider.discover_url);
    if (!configuration) {
        auto fetching = fetch_configuration(provider.discover_url);
        auto fetched = co_await std::move(fetching);
        if (!fetched) co_return commons::Err{std::move(fetched).error()};
        configuration = std::move(*fetched);
    }
    // The issuer is passed as a view into the configuration, so this must finish before the next
    // line moves the configuration away.
    Provider adjusted = adjusted_for_issuer(std::move(provider), configuration->issuer, issuers);
    co_return OpenidProvider{std::move(*configuration), std::move(adjusted)};
}

// Does not apply the issuer's adjustments itself; it expects a provider that discover has already
// adjusted. The pairs are sent in the order they are added here.
commons::Result<std::string, Error> authorize_url(const OpenidProvider& discovered) {
    const Provider& p = discovered.provider;
    commons::FormPairs pairs = {{"client_id", p.client_id},
                                {"response_type", "code"},
                                {"response_mode", "query"},
                                {"scope", joined_scopes(p.scopes)}};
    if (p.redirect_uri) pairs.emplace_back("redirect_uri", *p.redirect_uri);
    if (p.login_hint) pairs.emplace_back("login_hint", *p.login_hint);
    if (p.prompt) pairs.emplace_back("prompt", std::string(wire_value(*p.prompt)));
    if (p.state) pairs.emplace_back("state", *p.state);
    // Only the challenge goes through the browser. The verifier stays behind until exchange_code
    // sends it to the token endpoint.
    if (p.pkce) {
        pairs.emplace_back("code_challenge", p.pkce->code_challenge);
        pairs.emplace_back("code_challenge_method", std::string(kChallengeMethod));
    }
    for (const auto& [name, value] : p.extra_params) pairs.emplace_back(name, value);

    // Checked by the URL parser, but joined as written: the parser would rewrite the endpoint's own escapes.
    const std::string& endpoint = discovered.configuration.authorization_endpoint;
    if (auto checked = check_absolute_url(endpoint); !checked) return commons::Err{Error::url(checked.error())};
    const std::size_t hash = endpoint.find('#');
    std::string url = endpoint.substr(0, hash);
    // "/a" gets '?', "/a?x=1" gets '&', and "/a?" or "/a?x=1&" gets nothing, so no empty parameter
    // arises.
    if (url.find('?') == std::string::npos)
        url.push_back('?');
    else if (url.back() != '?' && url.back() != '&')
        url.push_back('&');
    url += commons::form_body(pairs);
    if (hash != std::string::npos) url += endpoint.substr(hash);
    return url;
}

// Not a coroutine itself: the pairs are built at the call, and the client moves into token_request
// only after its last field has been read.
Op<Token> exchange_code(TokenClient client, std::string code) {
    commons::FormPairs pairs = {{"client_id", client.client_id},
                                {"code", std::move(code)},
                                {"grant_type", "authorization_code"},
                                {"scope", joined_scopes(client.scopes)}};
    if (client.redirect_uri) pairs.emplace_back("redirect_uri", *client.redirect_uri);
    if (client.client_secret) pairs.emplace_back("client_secret", *client.client_secret);
    if (client.pkce) pairs.emplace_back("code_verifier", client.pkce->code_verifier);
    return token_request(std::move(client), std::move(pairs));
}

Op<Token> refresh_token(TokenClient client, std::string refresh_token) {
    // No scope: the refreshed token keeps what the grant gave (RFC 6749, section 6). Asking again for the
    // scopes of the authorization request would name offline_access, which an OpenID provider grants only
    // with the user's consent and refuses in a refresh when it was not granted (invalid_scope).
    commons::FormPairs pairs = {
        {"client_id", client.client_id}, {"refresh_token", std::move(refresh_token)}, {"grant_type", "refresh_token"}};
    if (client.client_secret) pairs.emplace_back("client_secret", *client.client_secret);
    return token_request(std::move(client), std::move(pairs));
}

// Names are matched exactly, so a new secret parameter has to be added to this list or the trace
// shows its value. Values are printed quoted and escaped, which keeps one holding a quote or comma
// readable as one value. No pairs give "[]".
std::string masked_pairs(const commons::FormPairs& pairs) {
    std::string out = "[";
    for (const auto& [name, value] : pairs) {
        if (out.size() > 1) out += ", ";
        const bool secret = name == "client_secret" || name == "code" || name == "code_verifier" ||
                            name == "refresh_token";
        out += secret ? fmt::format("({:?}, {:?})", name, kMask) : fmt::format("({:?}, {:?})", name, value);
    }
    return out + "]";
}

Op<Token> token_request(TokenClient client, commons::FormPairs pairs) {
    // Refers into the client held by the coroutine's own frame, so it stays valid across the
    // suspension below.
    const std::string& endpoint = client.configuration.token_endpoint;
    LOG_TRACE("Token request to {}: {}", endpoint, masked_pairs(pairs));
    auto exchanging = internal::perform(internal::Exchange{endpoint, commons::form_body(pairs)});
    internal::Outcome outcome = co_await std::move(exchanging);
    if (outcome.status == 0 && outcome.failure) co_return commons::Err{Error::http(std::move(*outcome.failure))};
    // Kept aside instead of returned at once: a 400 often carries an OAuth2 error body, which says
    // more than the status does.
    std::optional<Error> status_error;
    if (outcome.status >= 400 && outcome.status <= 599)
        status_error = Error::http(fmt::format("HTTP status {} for url ({})", outcome.status, endpoint),
                                   static_cast<std::uint16_t>(outcome.status));
    // With a body cut off, a 400 is reported by its status, while a 200 is reported by the read
    // failure.
    if (outcome.failure) co_return commons::Err{status_error ? *status_error : Error::http(*outcome.failure)};
    auto answer = read_token_response(outcome.body);
    if (!answer)
        co_return commons::Err{status_error ? *status_error
                                            : Error::http(fmt::format("error decoding response body: {}", answer.error()))};
    // A provider error wins over the status error, and is reported the same way when the status
    // was 200.
    if (auto* error = std::get_if<OAuth2Error>(&*answer)) {
        LOG_ERROR("OAuth2 error: {}", error->display_text());
        co_return commons::Err{Error::provider(std::move(*error))};
    }
    Token token = std::get<Token>(std::move(*answer));
    // The ID token's claims name the user: they stay out of the logs.
    LOG_DEBUG("Has refresh token: {}", token.refresh_token.has_value());
    co_return token;
}

}  // namespace oauth2
