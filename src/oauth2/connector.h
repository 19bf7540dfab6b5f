// The OpenID Connect and OAuth 2.0 client's operations: discovery, the authorization request URL and the
// token grants. Values in, values out; each network operation builds its own HTTP client (libcurl) on the
// process-wide blocking pool and holds no connection.
//
//     auto provider = oauth2::Provider::create(config, redirect_uri);       // oauth2/provider.h
//     provider->pkce = oauth2::Pkce::generate();
//     provider->state = state;
//     auto discovering = oauth2::discover(std::move(*provider));
//     auto discovered = co_await std::move(discovering);                    // Result<OpenidProvider, Error>
//     auto url = oauth2::authorize_url(*discovered);                        // the browser goes there
//     // ... the callback brings the code:
//     auto exchanging = oauth2::exchange_code(oauth2::TokenClient::create(*discovered), code);
//     auto token = co_await std::move(exchanging);                          // Result<Token, Error>
//
// Discovery documents are kept per discovery URL for the life of the process (a successful fetch replaces the
// entry; a failed one stores nothing); the issuer's adjustments of the provider run on every discovery. The
// HTTP client: HTTP and HTTPS only, no redirects followed, the platform's trusted roots, connect time-out
// 10 s, whole request 30 s, answers up to 1 MiB. Records carry the target oauth2::connector: the token
// request's pairs are logged at trace level with the client secret, code, code verifier and refresh token
// masked; a token's claims and values are never logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/form.h"
#include "commons/result.h"
#include "oauth2/provider.h"

namespace oauth2 {

inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kRequestTimeoutSeconds = 30;
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

template <class T>
using Op = boost::asio::awaitable<commons::Result<T, Error>>;

// The discovered provider: the document of the provider's discover_url (from the memo, else fetched), and
// the provider adjusted by its issuer.
Op<OpenidProvider> discover(Provider provider, IssuerRules issuers = {});

// The authorization endpoint with client_id, response_type=code, response_mode=query, scope, redirect_uri,
// login_hint, prompt, state, code_challenge and code_challenge_method (with a PKCE pair), then the extra
// parameters, appended to any query the endpoint has; UrlError when the endpoint does not parse.
commons::Result<std::string, Error> authorize_url(const OpenidProvider& provider);

// The authorization-code grant: client_id, code, grant_type, scope, redirect_uri, client_secret, code_verifier.
Op<Token> exchange_code(TokenClient client, std::string code);
// The refresh grant: client_id, refresh_token, grant_type, client_secret; no scope, so the new token has the
// scope the grant gave.
Op<Token> refresh_token(TokenClient client, std::string refresh_token);
// POSTs the pairs form-encoded to the token endpoint and reads the answer as a Token, else as an OAuth2Error
// (whatever the status); neither is HttpError (the status's when it was 400 to 599).
Op<Token> token_request(TokenClient client, commons::FormPairs pairs);

// The readers behind the operations.
// A discovery document: the five keys once each, as texts, the endpoints absolute URLs; others skipped.
commons::Result<OpenidConfiguration, std::string> read_openid_configuration(std::string_view body);
// A token answer: a Token, else an OAuth2Error, else kTokenResponseMismatch (or the JSON parser's text).
commons::Result<std::variant<Token, OAuth2Error>, std::string> read_token_response(std::string_view body);
// The provider after the issuer's adjustments.
Provider adjusted_for_issuer(Provider provider, std::string_view issuer, const IssuerRules& issuers);
// The pairs as the trace record shows them: [("client_id", "app"), ("code", "****"), ...].
std::string masked_pairs(const commons::FormPairs& pairs);
// Whether the text is an absolute URL (a scheme and what the URL parser accepts after it), with the
// parser's text when it is not.
commons::Result<void, std::string> check_absolute_url(const std::string& text);

}  // namespace oauth2
